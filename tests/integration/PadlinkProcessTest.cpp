// SPDX-License-Identifier: GPL-3.0-or-later
// The real Padlink process on a temporary station and port folder, driven as a client drives it:
// requests by broadcast, replies seen before the broadcast returns, the close message and the
// termination signals, and the message boxes it would have shown, read from its TASTRA_UI_LOG
// file or, without a display, from its standard error.
#include <Command.h>
#include <TempFolder.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>
#include <Station.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif
#ifndef TASTRA_PATH
#error "TASTRA_PATH must name the tastra tool"
#endif

namespace {

using namespace tastra;
using harness::RecordLines;
using Reply = std::pair<station::WParam, station::LParam>;

// Bounded waits against a live process: generous limits that only a hung or dead service meets.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr int kAnswerLimitMs = 20000;
constexpr auto kExitLimit = std::chrono::seconds(20);
// A full read of a 72-key keypad takes some 15 seconds of keypad traffic.
constexpr auto kRunLimit = std::chrono::seconds(90);

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class PadlinkProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(temp / "station");
        std::filesystem::permissions(temp / "station", std::filesystem::perms::owner_all);
        // A broadcast waits this long for Padlink's answer: its first driver load writes the
        // keypad images with a sync to disk each, which a machine busy with other tests'
        // writes can hold up for seconds. The clients wait for the reply, not for the answer.
        client.emplace(temp / "station", kAnswerLimitMs);
        controlMessage = station::RegisterWindowMessage(protocol::kControlMessageName);
        client->CreateWindow("client",
                             [this](station::MessageId msg, station::WParam w,
                                    station::LParam l) -> station::LResult {
                                 if (msg == controlMessage && w >= protocol::kFinished)
                                     replies.emplace_back(w, l);
                                 return 0;
                             });
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // With `inProgramFolder`, Padlink runs as the clients start it: a copy of the program with
    // the installed read script beside it in a program folder of its own, which is also its
    // working folder, so that its result files stay apart from every other test's. With
    // `headless`, it runs as in a session without a display and without a UI log. Its standard
    // error goes to a file of the test.
    void Start(bool inProgramFolder = false, bool headless = false) {
        std::string program = PADLINK_PATH;
        if (inProgramFolder) {
            namespace fs = std::filesystem;
            const fs::path built(PADLINK_PATH);
            fs::create_directory(programFolder());
            fs::copy_file(built, programFolder() / "Padlink");
            fs::copy_file(built.parent_path() / protocol::kReadScriptFile,
                          programFolder() / protocol::kReadScriptFile);
            program = (programFolder() / "Padlink").string();
        }
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (inProgramFolder && ::chdir(programFolder().c_str()) != 0)
                ::_exit(126);
            const int err = ::open((temp / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(err, STDERR_FILENO) < 0)
                ::_exit(126);
            ::setenv("TASTRA_STATION", (temp / "station").c_str(), 1);
            ::setenv("TASTRA_PORT", (temp / "port").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
            if (headless) {
                for (const char* name :
                     {"TASTRA_UI_LOG", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                    ::unsetenv(name);
            } else {
                ::setenv("TASTRA_UI_LOG", (temp / "ui.log").c_str(), 1);
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto limit = std::chrono::steady_clock::now() + kStartLimit;
        while (!(window = client->FindWindow(protocol::kServiceTitle))) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "Padlink never registered";
            ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "Padlink ended at start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The exit status once the process has ended, or nothing when it is still running at the
    // limit.
    std::optional<int> WaitForExit() {
        const auto limit = std::chrono::steady_clock::now() + kExitLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            client->ServePending(10);
        }
        return std::nullopt;
    }

    std::vector<Reply> Broadcast(station::WParam request) {
        replies.clear();
        client->BroadcastMessage(controlMessage, request, 0);
        return replies; // whatever arrived before the broadcast returned
    }

    // A broadcast to a service that may hang in its handler: the replies that came before it
    // returned, or nothing when it did not return within `limit` (the service is then killed,
    // so that the broadcast and the test can end).
    std::optional<std::vector<Reply>> BroadcastWithin(station::WParam request,
                                                      std::chrono::seconds limit) {
        replies.clear();
        auto sent = std::async(std::launch::async,
                               [&] { client->BroadcastMessage(controlMessage, request, 0); });
        if (sent.wait_for(limit) == std::future_status::ready)
            return replies;
        ::kill(pid, SIGKILL);
        sent.wait();
        return std::nullopt;
    }

    // Serves the station until the completion reply (10, value) arrives, for up to `limit`.
    std::optional<station::LParam> WaitForFinished(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const Reply& r : replies)
                if (r.first == protocol::kFinished)
                    return r.second;
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            client->ServePending(10);
        }
    }

    // Serves the station until `done` holds, for up to `limit`.
    bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            client->ServePending(10);
        }
        return true;
    }

    std::filesystem::path programFolder() const { return temp / "bin"; }

    // Sends a request and serves the station until its completion reply (10, value) arrives.
    std::optional<station::LParam> RunJob(station::WParam request) {
        replies.clear();
        client->BroadcastMessage(controlMessage, request, 0);
        const auto limit = std::chrono::steady_clock::now() + kRunLimit;
        for (;;) {
            for (const Reply& r : replies)
                if (r.first == protocol::kFinished)
                    return r.second;
            if (std::chrono::steady_clock::now() >= limit)
                return std::nullopt;
            client->ServePending(10);
        }
    }

    // What `tastra keypad show NAME` prints for this test's port folder.
    std::vector<std::string> Show(const std::string& name) {
        const std::string command = "TASTRA_PORT='" + (temp / "port").string() + "' '" +
                                    TASTRA_PATH + "' keypad show " + name;
        std::vector<std::string> lines;
        FILE* out = ::popen(command.c_str(), "r");
        if (!out)
            return lines;
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        EXPECT_EQ(::pclose(out), 0) << command;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string ControllerRecord() const {
        return ReadFile(temp / "port" / portgate::kControllerFile);
    }

    std::string UiLog() const { return ReadFile(temp / "ui.log"); }
    // For a request that got no reply: whether the Padlink process still runs, and what the
    // station folder holds (a live window has its title and its socket there).
    std::string Whereabouts() const {
        // "pid (name) state ...": an ended process that nobody has waited for yet is a zombie.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const auto close = fields.rfind(')');
        const bool running = pid > 0 && close != std::string::npos && fields.size() > close + 2 &&
                             fields[close + 2] != 'Z';
        std::string text = "\nPadlink process " + std::to_string(pid) +
                           (running ? " runs" : " has ended") + "; the station holds:";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(temp / "station", ec))
            text += " " + entry.path().filename().string();
        return text;
    }
    std::string Stderr() const { return ReadFile(temp / "stderr"); }

    void SetFault(portgate::FaultKind fault, int value) {
        portgate::PortFolder folder(temp / "port");
        folder.EnsureReady();
        auto image = portgate::LoadImage(folder.ImagePath("demo"));
        image.faults[fault] = value;
        portgate::SaveImage(folder.ImagePath("demo"), image);
    }

    harness::TempFolder temp{"padlink-process"};
    std::optional<station::Station> client;
    station::MessageId controlMessage = 0;
    std::vector<Reply> replies;
    pid_t pid = -1;
    std::optional<std::string> window;
};

TEST_F(PadlinkProcess, AnswersLoadVxdAndLoadUsbBeforeTheBroadcastReturnsAndEndsOnClose) {
    Start();
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}));
    EXPECT_EQ(Broadcast(protocol::kLoadUsb), (std::vector<Reply>{{10, 1}}));
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}));
    // No keypad announced itself on this port since Padlink started.
    EXPECT_EQ(Broadcast(protocol::kAskAnnouncements), (std::vector<Reply>{{13, 0}}));
    EXPECT_EQ(Broadcast(8), (std::vector<Reply>{})) << "not a request";

    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_FALSE(client->FindWindow(protocol::kServiceTitle));
    EXPECT_EQ(UiLog(), "") << "no message box on the way";
}

TEST_F(PadlinkProcess, RefusesRunsWithoutTheDriverAndClosesWithoutAnUnloadBox) {
    Start();
    EXPECT_EQ(Broadcast(protocol::kRunScript), (std::vector<Reply>{{10, 0}}));
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(UiLog(), "box|DirAZ|Invalid handle value |OK\n") << "nothing to unload failed";
}

TEST_F(PadlinkProcess, DriverThatWillNotOpenGetsNoReply) {
    SetFault(portgate::FaultKind::kOpenFails, 1);
    Start();
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{}));
    EXPECT_EQ(Broadcast(protocol::kLoadUsb), (std::vector<Reply>{{10, 1}}));
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(UiLog(), "box|DirAZ|Can't load Portgate.VXD|OK\n") << "nothing to unload failed";
}

TEST_F(PadlinkProcess, IdentificationScriptWritesTheStatusFile) {
    Start(true);
    ASSERT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}))
        << "what Padlink said: " << UiLog() << Stderr() << Whereabouts();
    WriteFile(programFolder() / protocol::kJobScriptFile, "StartDev\r\nClearBuffer\r\nGetGen");
    EXPECT_EQ(RunJob(protocol::kRunScript), std::optional<station::LParam>(0));
    const std::string status = ReadFile(programFolder() / protocol::kStatusFile);
    EXPECT_EQ(status.rfind("\r\nStartDev fa aa", 0), 0u) << status;
    EXPECT_NE(status.find("\r\nGetGen b8 00 05 04 00 01 0a b8\r\n-1"), std::string::npos) << status;
    EXPECT_EQ(std::count(replies.begin(), replies.end(), Reply{12, 0}), 1);
    EXPECT_EQ(ControllerRecord(), "47\n");
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    // The first status file had no old one to replace.
    EXPECT_EQ(UiLog(), "beep\n");
}

// On a footpedal with a few of the demo keypad's keys: a read of a few seconds.
TEST_F(PadlinkProcess, ReadAndCopyMoveAKeypadsProgrammingIntoABlankOne) {
    portgate::PortFolder port(temp / "port");
    port.EnsureReady();
    const portgate::KeypadImage full = portgate::LoadImage(port.ImagePath("demo"));
    portgate::KeypadImage source = portgate::BlankImage(1);
    for (const std::uint8_t index : {0x01, 0x08, 0x09}) {
        source.layers[0][index] = full.layers[0].at(index);
        if (full.layers[1].count(index))
            source.layers[1][index] = full.layers[1].at(index);
    }
    portgate::SaveImage(port.ImagePath("source"), source);
    portgate::SaveImage(port.ImagePath("target"), portgate::BlankImage(1));
    port.Plug("source");
    Start(true);
    ASSERT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}))
        << "what Padlink said: " << UiLog() << Stderr() << Whereabouts();
    ASSERT_EQ(RunJob(protocol::kReadTs), std::optional<station::LParam>(0));
    const std::string data = ReadFile(programFolder() / protocol::kDataFile);
    EXPECT_EQ(data.rfind("PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen", 0), 0u);
    const std::vector<std::string> demo = Show("source");
    ASSERT_FALSE(demo.empty());
    EXPECT_EQ(RecordLines(data), demo);

    port.Plug("target");
    ASSERT_NE(Show("target"), demo);
    ASSERT_EQ(RunJob(protocol::kCopy), std::optional<station::LParam>(0));
    EXPECT_EQ(Show("target"), demo);
    EXPECT_EQ(ReadFile(programFolder() / protocol::kDataFile), data) << "a copy writes no file";

    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(UiLog(), "") << "no message box, no beep";
}

TEST_F(PadlinkProcess, CloseDuringARunHandsThePortBackFirstThenEnds) {
    Start(true);
    ASSERT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}))
        << "what Padlink said: " << UiLog() << Stderr() << Whereabouts();
    // The script starts the keypad and then waits some thirty seconds.
    WriteFile(programFolder() / protocol::kJobScriptFile, "StartDev W1000 End");
    Broadcast(protocol::kRunScript);
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (ControllerRecord() != "07\n") {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the start sequence never went out";
        client->ServePending(10);
    }
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0)) << "it ended by itself";
    EXPECT_EQ(ControllerRecord(), "47\n") << "the close sequence went out before the end";
    for (const Reply& r : replies)
        EXPECT_NE(r.first, protocol::kFinished) << "the run did not finish";
    EXPECT_EQ(UiLog(), "");
}

// In a session without a display and without a UI log nobody could answer a message box: the
// box goes to standard error at once and the request returns, so the client is never held.
TEST_F(PadlinkProcess, WithoutADisplayItsBoxesGoToStandardErrorAndItGoesOnServing) {
    SetFault(portgate::FaultKind::kOpenFails, 1);
    Start(false, true);
    EXPECT_EQ(BroadcastWithin(protocol::kLoadVxd, std::chrono::seconds(10)),
              std::optional<std::vector<Reply>>(std::vector<Reply>{}))
        << "the broadcast returned, without a reply";
    EXPECT_NE(Stderr().find("Padlink: DirAZ: Can't load Portgate.VXD\n"), std::string::npos)
        << Stderr() << Whereabouts();
    EXPECT_EQ(Broadcast(protocol::kLoadUsb), (std::vector<Reply>{{10, 1}}));
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(Stderr().find("Unload VxD Failed"), std::string::npos) << Stderr();
    EXPECT_FALSE(std::filesystem::exists(temp / "ui.log"));
}

// A close message, or a logout's SIGTERM or SIGHUP (twice: a second signal while the close is
// under way must not end it half-way), in the middle of a full read: the read stops, the close
// sequence hands the port back, the station entry goes and the process ends.
TEST_F(PadlinkProcess, CloseOrTerminationSignalDuringAReadHandsThePortBackAndEnds) {
    struct Case {
        const char* name;
        int signal; // 0: the close message
    };
    for (const Case& c :
         {Case{"close message", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(programFolder());
        Start(true);
        ASSERT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}))
            << "what Padlink said: " << UiLog() << Stderr() << Whereabouts();
        replies.clear();
        client->BroadcastMessage(controlMessage, protocol::kReadTs, 0);
        // Well into the keys: the controller in programming state, then a progress reply for
        // each of several keys.
        ASSERT_TRUE(ServeUntil([&] { return ControllerRecord() == "07\n"; }, kStartLimit));
        replies.clear();
        ASSERT_TRUE(ServeUntil(
            [&] {
                return std::count_if(replies.begin(), replies.end(), [](const Reply& r) {
                           return r.first == protocol::kProgress;
                       }) >= 10;
            },
            kRunLimit));
        replies.clear();
        if (c.signal == 0) {
            ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
        } else {
            ASSERT_EQ(::kill(pid, c.signal), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(pid, c.signal);
        }
        EXPECT_EQ(WaitForExit(), std::optional<int>(0)) << "it ended by itself";
        EXPECT_EQ(ControllerRecord(), "47\n") << "the close sequence went out whole";
        EXPECT_FALSE(client->FindWindow(protocol::kServiceTitle));
        for (const Reply& r : replies)
            EXPECT_NE(r.first, protocol::kFinished) << "the read did not claim to be finished";
        EXPECT_EQ(UiLog(), "");
    }
}

// A script or data file that is no regular file: a FIFO (which would block an ordinary open) or
// a link to an endless device. The run ends at once as for an unreadable script.
TEST_F(PadlinkProcess, ScriptThatIsNoRegularFileIsRefusedAtOnce) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        station::WParam request;
        const char* file;
        bool fifo; // else a link to /dev/zero
    };
    Start(true);
    ASSERT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}))
        << "what Padlink said: " << UiLog() << Stderr() << Whereabouts();
    for (const Case& c :
         {Case{"job script FIFO", protocol::kRunScript, protocol::kJobScriptFile, true},
          Case{"data file FIFO", protocol::kCopy, protocol::kDataFile, true},
          Case{"data file /dev/zero", protocol::kCopy, protocol::kDataFile, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = programFolder() / c.file;
        fs::remove(file);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", file);
        fs::remove(temp / "ui.log");
        ASSERT_TRUE(BroadcastWithin(c.request, std::chrono::seconds(10))) << "Padlink hung";
        EXPECT_EQ(WaitForFinished(std::chrono::seconds(20)), std::optional<station::LParam>(0));
        EXPECT_NE(UiLog().find("box|DirAZ|Failed in FileOpen|OK\n"), std::string::npos) << UiLog();
        fs::remove(file);
    }
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
}

// Like the other programs, Padlink answers --help and --version (with no display and no station
// needed) and names an option it does not know.
TEST(PadlinkCommandLine, AnswersHelpAndVersionAndNamesAnUnknownOption) {
    harness::TempFolder temp{"padlink-cli"};
    const struct {
        const char* arguments;
        int exitCode;
        const char* out; // the start of standard output
        const char* err; // a part of standard error
    } cases[] = {
        {"--help", 0, "Usage: Padlink [--console]\n", ""},
        {"-h", 0, "Usage: Padlink [--console]\n", ""},
        {"--version", 0, "Padlink 2.0.1\nCopyright (C) 2026 the Tastra developers\n", ""},
        {"--bogus", 2, "", "Padlink: Unknown option '--bogus'.\nTry 'Padlink --help'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const harness::Outcome run =
            harness::Run("env -i PATH=/usr/bin:/bin HOME=" + harness::Quoted(temp.Path().string()) +
                             " XDG_RUNTIME_DIR=" + harness::Quoted(temp.Path().string()) +
                             " timeout 20 " + PADLINK_PATH + " " + c.arguments,
                         temp / "err");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

} // namespace
