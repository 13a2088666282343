// SPDX-License-Identifier: GPL-3.0-or-later
// Real processes end to end through the serio backend: keypads served on pseudo-terminals by
// `tastra keypad serve`, and the client's jobs run by the real Padlink with
// TASTRA_PORT=serio:<terminal>, in real time and without a display. Each test has a program
// folder of its own (the client, Padlink and the read script copied into it).
#include <Command.h>
#include <ServedKeypad.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef PROGRAM_DIR
#error "PROGRAM_DIR must name the folder of the built programs"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tastra;
using harness::Lines;
using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;
using harness::RecordLines;
using harness::ServedKeypad;

// Whether process `pid` has exited within `limit`: it is gone or a zombie.
bool ExitedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        // "pid (name) state ...": the state follows the name's closing parenthesis.
        const auto close = fields.rfind(')');
        if (!stat || close == std::string::npos || fields.substr(close + 2, 1) == "Z")
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class SerioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(temp / "bin");
        for (const char* file : {"tastra", "Padlink", "ReadTS.txt"})
            fs::copy_file(fs::path(PROGRAM_DIR) / file, temp / "bin" / file);
        // The bridge's firmware, which the simulated board runs, is a companion of the programs.
        if (fs::exists(fs::path(PROGRAM_DIR) / "bridge"))
            fs::copy(fs::path(PROGRAM_DIR) / "bridge", temp / "bin" / "bridge");
        fs::create_directory(temp / "station");
        fs::permissions(temp / "station", fs::perms::owner_all);
    }

    // The environment of a user's shell without a display, with TASTRA_PORT as given, and the
    // UI log when a test asks for one.
    std::string Env(const std::string& port) const {
        const std::string log =
            uiLog ? "TASTRA_UI_LOG=" + Quoted(uiLog->string()) : "-u TASTRA_UI_LOG";
        return "env " + log + " TASTRA_STATION=" + Quoted((temp / "station").string()) +
               " TASTRA_PORT=" + Quoted(port) + " XDG_RUNTIME_DIR=" + Quoted(temp.Path().string()) +
               " QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= ";
    }
    std::string Tastra() const { return Quoted((temp / "bin" / "tastra").string()); }
    Outcome Run(const std::string& port, const std::string& args) {
        return harness::Run(Env(port) + Tastra() + " " + args, temp / "stderr");
    }
    // The simulated keypads' own commands, on the port folder.
    Outcome Keypads(const std::string& args) { return Run(Folder(), "keypad " + args); }
    std::string Folder() const { return (temp / "port").string(); }
    std::string File(const std::string& name) const { return (temp / name).string(); }
    ServedKeypad Serve(const std::string& name) {
        return ServedKeypad(temp / "bin" / "tastra", temp / "port", name);
    }

    void CopyThrough(const std::string& serve, const std::string& prefix,
                     const std::string& portCheck);

    harness::TempFolder temp{"serio-e2e"};
    std::optional<fs::path> uiLog;
};

// A footpedal, the smallest keypad: a few seconds a read, with a key of each kind, copied into a
// blank one through two terminals that `tastra SERVE NAME` serves, with TASTRA_PORT=PREFIX<path>.
void SerioEndToEnd::CopyThrough(const std::string& serve, const std::string& prefix,
                                const std::string& portCheck) {
    uiLog = temp / "ui.log"; // every message box Padlink would have shown, for the failure text
    std::ofstream(File("twenty.TSP"), std::ios::binary)
        << "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 00 05 01 00 01 0a b8\r\n"
           "SetLayer 01\r\nSetKey 01 00 00 01 02 32 f0 32 b5\r\n"
           "SetKey 09 08 00 01 02 22 f0 22 b5\r\nSetLayer 02\r\n"
           "SetKey 09 00 00 01 02 35 f0 35 b5\r\nSetLayer 01\r\nSetKey 0a 00 b9";
    ASSERT_EQ(Keypads("create source --model 1 --from " + Quoted(File("twenty.TSP"))).exitCode, 0);
    ASSERT_EQ(Keypads("create target --model 1").exitCode, 0);
    const auto command = [&](const std::string& name) {
        std::vector<std::string> args;
        std::istringstream words(serve);
        for (std::string word; words >> word;)
            args.push_back(word);
        args.push_back(name);
        return args;
    };
    ServedKeypad demo(temp / "bin" / "tastra", temp / "port", command("source"));
    ServedKeypad blank(temp / "bin" / "tastra", temp / "port", command("target"));
    const std::string source = prefix + demo.Path();
    const std::string destination = prefix + blank.Path();

    const Outcome check = Run(source, "port check");
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out, std::regex_replace(portCheck, std::regex("PATH"), demo.Path()));

    const Outcome identify = Run(source, "identify");
    ASSERT_EQ(identify.exitCode, 0) << identify.out << identify.err << ReadFile(*uiLog);
    EXPECT_EQ(identify.out, "footpedal, rev 01.0A\n");

    const Outcome read = Run(source, "read " + Quoted(File("demo")));
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err << ReadFile(*uiLog);
    const std::vector<std::string> demoLines = Lines(Keypads("show source").out);
    EXPECT_EQ(RecordLines(ReadFile(File("demo.TSP"))), demoLines);

    const Outcome write = Run(destination, "write " + Quoted(File("demo.TSP")));
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err << ReadFile(*uiLog);
    EXPECT_NE(write.out.find("compare: Pass"), std::string::npos) << write.out;
    EXPECT_EQ(Lines(Keypads("show target").out), demoLines);

    const Outcome compare = Run(destination, "compare " + Quoted(File("demo.TSP")));
    EXPECT_EQ(compare.exitCode, 0) << compare.out << ReadFile(*uiLog);
    EXPECT_NE(compare.out.find("compare: Pass"), std::string::npos) << compare.out;

    EXPECT_EQ(ReadFile(*uiLog), "") << "no message box";
    const int status = demo.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by SIGTERM, cleanly";
}

TEST_F(SerioEndToEnd, CopiesAKeypadIntoABlankOneThroughTerminals) {
    CopyThrough("keypad serve", "serio:", "serio device PATH: ready\n");
}

#ifdef TASTRA_BRIDGE_SIMULATED
// The same through the bridge's real firmware on a simulated board, in real time.
TEST_F(SerioEndToEnd, CopiesAKeypadIntoABlankOneThroughTheSimulatedBridge) {
    CopyThrough("bridge simulate", "serial:",
                "serial bridge PATH at 115200 baud: ready\n"
                "  Tastra bridge firmware 2.0; a keypad answers\n"
                "  reset cause: reset pin (its button, or the serial port's opening)\n"
                "  clock: 16 MHz\n"
                "  clock line: high, data line: high\n"
                "  clock and data are high at rest: the pull-ups and the power are there\n"
                "  a keypad answers its reset\n");
}
#endif

// The kernel closes the device of a killed Padlink: nothing stays held, and the keypad's next
// job starts with a reset as every job does.
TEST_F(SerioEndToEnd, APadlinkKilledMidJobLeavesThePortFree) {
    ASSERT_EQ(Keypads("create pedal --model 1").exitCode, 0);
    ServedKeypad pedal = Serve("pedal");
    const std::string port = "serio:" + pedal.Path();

    const pid_t client = ::fork();
    if (client == 0) {
        ::execl("/bin/sh", "sh", "-c",
                ("exec " + Env(port) + Tastra() + " read " + Quoted(File("killed")) +
                 " >/dev/null 2>&1")
                    .c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Padlink is the client's child; once the job has had time to start, it is killed.
    std::optional<pid_t> padlink;
    for (int i = 0; i < 200 && !padlink; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::istringstream list(Run(port, "station list").out);
        for (std::string id, pid, title; list >> id >> pid && std::getline(list, title);)
            if (title.find("Padlink") != std::string::npos)
                padlink = std::stoi(pid);
    }
    ASSERT_TRUE(padlink.has_value());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Run(port, "port check").exitCode, 1) << "Padlink holds the device mid-job";
    ::kill(*padlink, SIGKILL);
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    // The kill only starts Padlink's end: its device is closed once it has exited (gone, or a
    // zombie that nobody has reaped yet, since its parent was killed too).
    ASSERT_TRUE(ExitedWithin(*padlink, std::chrono::seconds(5)));

    const Outcome check = Run(port, "port check");
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const Outcome read = Run(port, "read " + Quoted(File("pedal")));
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("identity: footpedal, rev 01.0A"), std::string::npos) << read.out;
    EXPECT_EQ(RecordLines(ReadFile(File("pedal.TSP"))), Lines(Keypads("show pedal").out));
}

} // namespace
