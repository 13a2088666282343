// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client against the real Padlink and the simulated keypads, in real time and
// without a display. Each test has a program folder of its own (the client, Padlink and the read
// script copied into it), so that parallel tests never share working files.
#include <Command.h>
#include <ServiceLink.h>
#include <Station.h>
#include <SystemEnvironment.h>
#include <TempFolder.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <regex>
#include <sys/stat.h>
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

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A footpedal's data file (the model that `keypad create --model 1` makes) with FlagG 0a, whose
// letter digit the protection step rewrites in upper case.
const std::string kPedalData = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n"
                               "SetGen 0a 05 01 00 01 0a b8\r\nSetLayer 01\r\n"
                               "SetKey 03 00 00 02 00 1c 32 b5";

// A footpedal's data file (model 1) with FlagG 00 and two keys: the source of the copies, on
// the smallest keypad, whose real-time read takes a few seconds.
const std::string kSourceData = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n"
                                "SetGen 00 05 01 00 01 0a b8\r\nSetLayer 01\r\n"
                                "SetKey 01 00 00 01 02 32 f0 32 b5\r\n"
                                "SetKey 03 00 00 02 00 1c 32 b5";

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(temp / "bin");
        for (const char* file : {"tastra", "Padlink", "ReadTS.txt"})
            fs::copy_file(fs::path(PROGRAM_DIR) / file, temp / "bin" / file);
        fs::create_directory(temp / "station");
        fs::permissions(temp / "station", fs::perms::owner_all);
        env = "env TASTRA_STATION=" + Quoted((temp / "station").string()) +
              " TASTRA_PORT=" + Quoted((temp / "port").string()) +
              " TASTRA_UI_LOG=" + Quoted((temp / "ui.log").string()) +
              " XDG_RUNTIME_DIR=" + Quoted(temp.Path().string()) +
              " QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= ";
    }

    void TearDown() override {
        // A test that failed must not leave its Padlink running.
        for (pid_t pid : Padlinks())
            ::kill(pid, SIGKILL);
    }

    // `timeout` turns a hang into a failure of the test instead of a test that never ends; the
    // output goes through a file, so that a Padlink left running cannot hold the test's pipe.
    // `more` sets further variables ("TASTRA_HOME=... ") for this command alone.
    Outcome Tastra(const std::string& args, const std::string& name = "tastra",
                   const std::string& more = "") {
        const fs::path out = temp / (name + ".out");
        Outcome run =
            harness::Run(env + more + "timeout 120 " + Quoted((temp / "bin" / "tastra").string()) +
                             " " + args + " >" + Quoted(out.string()),
                         temp / (name + ".err"));
        run.out = ReadFile(out);
        return run;
    }
    // Starts tastra in the background, its output and error in files named after `name`, and
    // returns its process id.
    pid_t StartTastra(const std::string& args, const std::string& name,
                      const std::string& more = "") {
        const std::string command =
            "exec " + env + more + Quoted((temp / "bin" / "tastra").string()) + " " + args + " >" +
            Quoted(File(name + ".out")) + " 2>" + Quoted(File(name + ".err"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Plugs `keypads` into a running `tastra line` one after another, each in the place of the one
    // done a second after that one's result was logged, as an operator swaps them: no
    // identification sees the port empty in between, and only the keypad's announcement tells it
    // is new. The line already waits for the first; `out` is its output, shown on a failure.
    void PlugOneAfterAnother(const std::vector<std::string>& keypads, const fs::path& out) {
        for (std::size_t i = 0; i < keypads.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            ASSERT_EQ(Tastra("keypad plug " + keypads[i]).exitCode, 0);
            for (int wait = 0; wait < 1200 && Lines(ReadFile(File("line.log"))).size() <= i; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(Lines(ReadFile(File("line.log"))).size(), i + 1) << ReadFile(out);
            ASSERT_EQ(Tastra("keypad unplug").exitCode, 0);
        }
    }
    // The exit status of a process started by StartTastra, 128 + the signal that ended it.
    static int ExitStatus(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Whether `file` came to hold `text` within a minute.
    static bool Shows(const fs::path& file, const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (Contains(ReadFile(file), text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The files in the station folder that are neither a window's nor the job lock.
    std::vector<std::string> StationLeftovers() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp / "station"))
            if (entry.path().filename() != "CfgTSjob.lck")
                left.push_back(entry.path().filename().string());
        return left;
    }
    std::string File(const std::string& name) const { return (temp / name).string(); }
    // Plugs in `source`, a footpedal programmed from kSourceData, with `target`, a blank
    // footpedal, beside it.
    void MakeSourceAndTarget() {
        Write("source.TSP", kSourceData);
        ASSERT_EQ(
            Tastra("keypad create source --model 1 --from " + Quoted(File("source.TSP"))).exitCode,
            0);
        ASSERT_EQ(Tastra("keypad create target --model 1").exitCode, 0);
        ASSERT_EQ(Tastra("keypad plug source").exitCode, 0);
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }

    // The Padlink processes started from this test's own program folder.
    std::vector<pid_t> Padlinks() const {
        std::vector<pid_t> pids;
        const fs::path padlink = temp / "bin" / "Padlink";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (fs::read_symlink(entry.path() / "exe", ec) == padlink)
                pids.push_back(std::stoi(name));
        }
        return pids;
    }
    // A Padlink that was told to close may still be on its way out; the next command must not
    // find its window.
    bool PadlinkEnded() const {
        for (int i = 0; i < 200 && !Padlinks().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Padlinks().empty();
    }

    harness::TempFolder temp{"tastra-client"};
    std::string env;
};

TEST_F(Client, CopiesAKeypadIntoABlankOneAndComparesIt) {
    MakeSourceAndTarget();
    const Outcome identify = Tastra("identify");
    ASSERT_EQ(identify.exitCode, 0) << identify.out << identify.err;
    EXPECT_EQ(identify.out, "footpedal, rev 01.0A\n");

    const Outcome read = Tastra("read " + Quoted(File("demo")));
    ASSERT_EQ(read.exitCode, 0) << read.out;
    EXPECT_NE(read.out.find("read: Loaded at "), std::string::npos) << read.out;
    const std::string data = ReadFile(File("demo.TSP")); // the extension was added
    EXPECT_EQ(Lines(data).at(0), "PS2");
    EXPECT_EQ(data.substr(data.size() - 2) == "\r\n", false) << "no line break after the last";
    const Outcome showDemo = Tastra("keypad show source");
    EXPECT_EQ(RecordLines(data), Lines(showDemo.out));

    ASSERT_EQ(Tastra("keypad plug target").exitCode, 0);
    const Outcome write = Tastra("write " + Quoted(File("demo.TSP")));
    ASSERT_EQ(write.exitCode, 0) << write.out;
    EXPECT_NE(write.out.find("compare: Pass"), std::string::npos) << write.out;
    EXPECT_EQ(Lines(Tastra("keypad show target").out), Lines(showDemo.out));

    const Outcome compare = Tastra("compare " + Quoted(File("demo.TSP")) + " --json");
    EXPECT_EQ(compare.exitCode, 0) << compare.out;
    EXPECT_NE(compare.out.find("\"compare\": \"Pass\""), std::string::npos) << compare.out;

    // One key of the destination changed: the comparison runs and does not match.
    std::string changed = data;
    const auto key = changed.find("SetKey 01 00 00 01 02 32");
    ASSERT_NE(key, std::string::npos);
    changed.replace(key, 24, "SetKey 01 00 00 01 02 33");
    std::ofstream(File("changed.TSP"), std::ios::binary) << changed;
    ASSERT_EQ(
        Tastra("keypad create changed --model 1 --from " + Quoted(File("changed.TSP"))).exitCode,
        0);
    ASSERT_EQ(Tastra("keypad plug changed").exitCode, 0);
    const Outcome mismatch = Tastra("compare " + Quoted(File("demo.TSP")));
    EXPECT_EQ(mismatch.exitCode, 3) << mismatch.out;
    EXPECT_NE(mismatch.out.find("compare: Fail"), std::string::npos) << mismatch.out;
    // The key that differs, in key names, in the text and in the JSON.
    const std::string differs = "key 1 (column 0, row 1), layer 1: the file has B, the keypad "
                                "has press H down; release B up";
    EXPECT_TRUE(Contains(Lines(mismatch.out), "differs: " + differs)) << mismatch.out;
    const Outcome json = Tastra("compare " + Quoted(File("demo.TSP")) + " --json");
    EXPECT_EQ(json.exitCode, 3) << json.out;
    const auto result = nlohmann::json::parse(json.out);
    EXPECT_EQ(result["compare"]["compare"], "Fail");
    EXPECT_EQ(result["compare"]["differences"], nlohmann::json::array({differs}));
    EXPECT_EQ(result["exit"], 3);
}

TEST_F(Client, WritesFromAReadOnlyFileAndSavesABackupFirst) {
    MakeSourceAndTarget();
    ASSERT_EQ(Tastra("read " + Quoted(File("demo.TSP"))).exitCode, 0);
    fs::permissions(File("demo.TSP"), fs::perms::owner_read | fs::perms::group_read);
    const std::string blankBefore = Tastra("keypad show target").out;

    ASSERT_EQ(Tastra("keypad plug target").exitCode, 0);
    // Run from the test's folder with relative names: the JSON gives them absolute.
    const Outcome json = harness::Run(
        "cd " + Quoted(temp.Path().string()) + " && " + env + "timeout 120 " +
            Quoted((temp / "bin" / "tastra").string()) +
            " write demo.TSP --protect --backup undo --json >" + Quoted(File("write.json")),
        temp / "write.err");
    ASSERT_EQ(json.exitCode, 0) << ReadFile(File("write.json")) << json.err;
    const auto result = nlohmann::json::parse(ReadFile(File("write.json")));
    // Each step has its own object: the backup's identity and read are not overwritten by the
    // destination's.
    EXPECT_EQ(result["command"], "write");
    EXPECT_EQ(result["exit"], 0);
    EXPECT_EQ(result["file"], File("demo.TSP"));
    EXPECT_EQ(result["backup"]["identity"], "footpedal, rev 01.0A");
    EXPECT_TRUE(result["backup"]["read"].get<std::string>().starts_with("Loaded at "));
    EXPECT_EQ(result["backup"]["saved"], File("undo.TSP"));
    EXPECT_EQ(result["identify"]["identity"], "footpedal, rev 01.0A");
    EXPECT_EQ(result["write"]["written"], "Keyboard Protect On");
    EXPECT_TRUE(result["verify"]["read"].get<std::string>().starts_with("Loaded at "));
    EXPECT_EQ(result["verify"]["compare"], "Pass");
    for (const char* step : {"backup", "identify", "write", "verify"})
        EXPECT_EQ(result[step]["ok"], true) << step;
    EXPECT_EQ(RecordLines(ReadFile(File("undo.TSP"))), Lines(blankBefore));
    // Protection on: FlagG 00 of the source keypad went out as 60.
    EXPECT_EQ(Lines(Tastra("keypad show target").out).at(0).substr(0, 9), "SetGen 60");

    // The backup puts the blank keypad back.
    const Outcome undo = Tastra("write " + Quoted(File("undo.TSP")));
    ASSERT_EQ(undo.exitCode, 0) << undo.out;
    EXPECT_EQ(Tastra("keypad show target").out, blankBefore);
}

// Nothing is written into a keypad from a file that does not pass the model check.
TEST_F(Client, RefusesFilesForAnotherModelOrWithoutIdentity) {
    // A 58-key keypad's data file, as a read of the demo keypad gives it.
    Write("demo.TSP", "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n"
                      "SetGen 00 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                      "SetKey 03 00 00 02 00 1c 32 b5");
    ASSERT_EQ(Tastra("keypad create small --model 1").exitCode, 0);
    std::ofstream(File("empty.TSP"), std::ios::binary);
    std::ofstream(File("binary.TSP"), std::ios::binary) << std::string("\0\xff\x01SetGen\0", 10);
    std::ofstream(File("long.TSP"), std::ios::binary) << std::string(100000, 'S') << "\r\n";
    struct Case {
        const char* keypad;
        const char* file;
        const char* message;
    } cases[] = {
        {"small", "demo.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "empty.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "binary.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "long.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Tastra(std::string("keypad plug ") + c.keypad).exitCode, 0);
        const std::string before = Tastra(std::string("keypad show ") + c.keypad).out;
        const Outcome write = Tastra("write " + Quoted(File(c.file)));
        EXPECT_EQ(write.exitCode, 1) << c.file << ": " << write.err;
        EXPECT_NE(write.err.find(c.message), std::string::npos) << c.file << ": " << write.err;
        EXPECT_EQ(Tastra(std::string("keypad show ") + c.keypad).out, before) << c.file;
    }
}

TEST_F(Client, ReportsAMissingKeypadAndUsageErrors) {
    ASSERT_EQ(Tastra("keypad unplug").exitCode, 0);
    const Outcome identify = Tastra("identify --json");
    EXPECT_EQ(identify.exitCode, 1);
    EXPECT_NE(identify.out.find("\"error\": \"Cannot identify Tastra\""), std::string::npos)
        << identify.out;
    EXPECT_EQ(Tastra("write").exitCode, 2);
    EXPECT_EQ(Tastra("write x.TSP --protect --unprotect").exitCode, 2);
}

// Standard output carries what a command was asked for, standard error why it failed: a script
// that keeps the output gets the result alone, and the user still sees every reason.
TEST_F(Client, FailuresGoToStandardErrorAndResultsToStandardOutput) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    Write("source.TSP", kSourceData);
    const struct {
        const char* fault;
        std::string args;
        int exitCode;
        std::vector<std::string> out; // parts of standard output, none of them on standard error
        std::vector<std::string> err; // parts of standard error, none of them on standard output
    } cases[] = {
        {"clear",
         "write " + Quoted(File("nosuch.TSP")),
         1,
         {},
         {"Cannot open " + File("nosuch.TSP") + "\n",
          "detail: Error opening file. Code: 2 (No such file or directory)\n"}},
        // The differences are the comparison's result, printed even with --quiet.
        {"clear",
         "compare -q " + Quoted(File("source.TSP")),
         3,
         {"compare: Fail\n", "differs: "},
         {}},
        {"absent", "identify", 1, {}, {"Cannot identify Tastra\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Tastra(std::string("keypad fault pedal ") + c.fault).exitCode, 0);
        const Outcome run = Tastra(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (c.out.empty())
            EXPECT_EQ(run.out, "");
        for (const std::string& part : c.out) {
            EXPECT_TRUE(Contains(run.out, part)) << part << " in: " << run.out;
            EXPECT_FALSE(Contains(run.err, part)) << part << " in: " << run.err;
        }
        for (const std::string& part : c.err) {
            EXPECT_TRUE(Contains(run.err, part)) << part << " in: " << run.err;
            EXPECT_FALSE(Contains(run.out, part)) << part << " in: " << run.out;
        }
        ASSERT_TRUE(PadlinkEnded());
    }
    // With --json the JSON alone, which says what failed.
    const Outcome json = Tastra("identify --json");
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"], "Cannot identify Tastra") << json.out;
}

// A working folder too full for the working files is named as the cause, not the file that
// could not be written: the working copy of a data file to write, the identification's script
// that every job of the keypad starts with. The full folder is a small file system of the
// command's own.
TEST_F(Client, AFullWorkingFolderIsNamedAsTheCause) {
    if (harness::Run("unshare -m true", temp / "unshare.err").exitCode != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a full folder";
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    Write("flag.TSP", kPedalData);
    const std::string home = File("home");
    fs::create_directory(home);
    const struct {
        std::string args;
        std::string detail;
    } cases[] = {
        {"write " + Quoted(File("flag.TSP")),
         "The working folder " + home + "/ is full: the data file cannot be copied into it"},
        {"identify", "Can't open file cfgTSaa.txt: the working folder " + home + "/ is full"},
        {"read " + Quoted(File("out")),
         "Can't open file cfgTSaa.txt: the working folder " + home + "/ is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string inside =
            "mount -t tmpfs -o size=64k,mode=0700 tmpfs " + Quoted(home) +
            " && { dd if=/dev/zero of=" + Quoted(home + "/fill") + " bs=4k 2>/dev/null; exec " +
            env + "TASTRA_HOME=" + Quoted(home) + " timeout 120 " +
            Quoted((temp / "bin" / "tastra").string()) + " " + c.args + "; }";
        const Outcome run = harness::Run("unshare -m sh -c " + Quoted(inside), temp / "full.err");
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Contains(Lines(run.err), "detail: " + c.detail + " (No space left on device)"))
            << run.err;
        EXPECT_TRUE(PadlinkEnded());
    }
    EXPECT_FALSE(fs::exists(File("out.TSP")));
}

// A usage error names the word that was wrong and what there is; the job options are taken
// before the command's name too; and output that could not be written fails the command.
TEST_F(Client, UsageErrorsNameWhatWasWrongAndLostOutputIsAFailure) {
    struct Usage {
        const char* args;
        int exitCode;
        const char* err;
    };
    const Usage usages[] = {
        {"--bogus", 2, "tastra: unknown option '--bogus'\nThe commands are: station, identify,"},
        {"nosuchcmd", 2, "tastra: unknown command 'nosuchcmd'\nThe commands are: "},
        {"-q nosuchcmd", 2, "tastra: unknown command 'nosuchcmd'"},
        {"", 2, "tastra: a command is required\n"},
        {"read --bogus", 2, "tastra: The following argument was not expected: --bogus"},
        {"-q --bogus identify", 2, "tastra: The following argument was not expected: --bogus"},
        {"read", 2, "tastra: FILE is required\n"},
        {"write --protect --unprotect x.TSP", 2, "tastra: --protect excludes --unprotect\n"},
        {"line --count 0 x.TSP", 2, "tastra: --count must be 1 or more\n"},
    };
    for (const Usage& u : usages) {
        SCOPED_TRACE(u.args);
        const Outcome run = Tastra(u.args);
        EXPECT_EQ(run.exitCode, u.exitCode) << run.err;
        EXPECT_NE(run.err.find(u.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "usage errors go to standard error";
    }

    const Outcome version = Tastra("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos)
        << version.out;

    ASSERT_EQ(Tastra("keypad create pad --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pad").exitCode, 0);
    // The identity is what identify is asked for: --quiet leaves it out no more than -v does.
    for (const char* args : {"-q identify", "-v identify", "identify -q"}) {
        SCOPED_TRACE(args);
        const Outcome identify = Tastra(args);
        EXPECT_EQ(identify.exitCode, 0) << identify.err;
        EXPECT_EQ(identify.out, "footpedal, rev 01.0A\n");
    }
    EXPECT_NE(Tastra("-v identify").err.find("link: working folder"), std::string::npos);

    const fs::path file = temp / "pad.TSP";
    ASSERT_EQ(Tastra("read " + Quoted(file.string())).exitCode, 0);
    for (const std::string& args :
         {"show " + Quoted(file.string()), std::string("identify --json"), std::string("--help")}) {
        SCOPED_TRACE(args);
        const Outcome full =
            harness::Run(env + "timeout 120 " + Quoted((temp / "bin" / "tastra").string()) + " " +
                             args + " >/dev/full",
                         temp / "full.err");
        EXPECT_EQ(full.exitCode, 1) << full.err;
        EXPECT_NE(full.err.find("tastra: cannot write to standard output: No space left on device"),
                  std::string::npos)
            << full.err;
    }
}

// A keypad that did not answer the whole read gives no data file: tastra says why (Padlink's own
// messages included) and exits 1, as do a compare and a backup of a keypad that does not answer.
// The other faults of the keypad run on the real core in virtual time
// (CoreReadTest.AKeypadThatDidNotAnswerLeavesNoData); one shows the client's report here.
TEST_F(Client, AReadOfAKeypadThatDidNotAnswerSavesNothing) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    struct Case {
        const char* fault;
        std::vector<std::string> expect;
    } cases[] = {
        {"dead-key 8",
         {"Padlink: DirAZ: Failed reading key data", "Read failed",
          "detail: Incomplete read: 1 key could not be read: key 8 (column 1, row 0), layer 1"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Tastra("keypad fault pedal clear").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault pedal ") + c.fault).exitCode, 0);
        const Outcome read = Tastra("read " + Quoted(File("out")));
        EXPECT_EQ(read.exitCode, 1) << c.fault << ": " << read.err;
        for (const std::string& line : c.expect)
            EXPECT_TRUE(Contains(read.err, line)) << c.fault << ": " << read.err;
        EXPECT_FALSE(fs::exists(File("out.TSP"))) << c.fault;
        EXPECT_FALSE(Contains(read.out, "Loaded at")) << c.fault;
        ASSERT_TRUE(PadlinkEnded()) << c.fault;
    }

    // An absent keypad: a compare does not pass for a mismatch, a backup saves nothing.
    ASSERT_EQ(Tastra("keypad fault pedal clear").exitCode, 0);
    Write("pedal.TSP", kPedalData);
    const std::string before = Tastra("keypad show pedal").out;
    ASSERT_EQ(Tastra("keypad fault pedal absent").exitCode, 0);
    const Outcome compare = Tastra("compare " + Quoted(File("pedal.TSP")));
    EXPECT_EQ(compare.exitCode, 1) << compare.err;
    ASSERT_TRUE(PadlinkEnded());
    const Outcome backup =
        Tastra("write " + Quoted(File("pedal.TSP")) + " --backup " + Quoted(File("undo.TSP")));
    EXPECT_EQ(backup.exitCode, 1) << backup.err;
    EXPECT_FALSE(fs::exists(File("undo.TSP")));
    EXPECT_EQ(Tastra("keypad show pedal").out, before);
}

// A read that could not read every key names them (column, row and layer), in its text and its
// JSON; with --partial it saves what it read, the unread keys at the head of the file, and exits
// 4. That file shows, compares and writes as the keys that were read.
TEST_F(Client, AReadThatMissedKeysNamesThemAndPartialSavesTheRest) {
    MakeSourceAndTarget();
    ASSERT_EQ(Tastra("keypad fault source dead-key 3").exitCode, 0);
    const std::string named = "key 3 (column 0, row 3), layer 1";
    const Outcome json = Tastra("read " + Quoted(File("out")) + " --json");
    EXPECT_EQ(json.exitCode, 1) << json.out;
    const auto result = nlohmann::json::parse(json.out);
    EXPECT_EQ(result["read"]["detail"], "Incomplete read: 1 key could not be read: " + named);
    EXPECT_EQ(result["read"]["unreadKeys"],
              nlohmann::json::parse(R"([{"column": 0, "row": 3, "layer": 1}])"));
    EXPECT_FALSE(fs::exists(File("out.TSP"))) << "nothing is saved without --partial";

    const Outcome partial = Tastra("read --partial " + Quoted(File("out")));
    EXPECT_EQ(partial.exitCode, 4) << partial.out << partial.err;
    EXPECT_TRUE(
        Contains(Lines(partial.err), "detail: Incomplete read: 1 key could not be read: " + named))
        << partial.err;
    EXPECT_TRUE(Contains(Lines(partial.out), "saved: " + File("out.TSP"))) << partial.out;
    const std::string saved = ReadFile(File("out.TSP"));
    EXPECT_EQ(Lines(saved).at(0), "; Partial read: 1 key could not be read: " + named);
    const Outcome shown = Tastra("show " + Quoted(File("out.TSP")));
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "key 1 (column 0, row 1), layer 1: ")) << shown.out;
    EXPECT_FALSE(Contains(shown.out, named)) << shown.out;

    // Against the whole keypad the comparison names the key the file lacks.
    ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
    const Outcome compare = Tastra("compare " + Quoted(File("out.TSP")));
    EXPECT_EQ(compare.exitCode, 3) << compare.out << compare.err;
    EXPECT_TRUE(Contains(compare.out, "differs: " + named + ": the file has no record"))
        << compare.out;

    // Written into a blank keypad, it verifies, and the keypad holds the keys that were read.
    ASSERT_EQ(Tastra("keypad plug target").exitCode, 0);
    const Outcome write = Tastra("write " + Quoted(File("out.TSP")));
    EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_TRUE(Contains(write.out, "compare: Pass")) << write.out;
    EXPECT_EQ(Lines(Tastra("keypad show target").out),
              RecordLines(saved.substr(saved.find("PS2"))));
}

// A port that fails a fetch (the device went away) makes Padlink give the job up and say so at
// once: tastra ends the job with Padlink's reason, instead of waiting for the link's time limit
// and blaming the keypad ("Timed Out....").
TEST_F(Client, APortThatGoesAwayEndsTheJobWithItsReason) {
    const struct {
        const char* command;
        const char* fault; // early: during the identification; late: during the read itself
    } cases[] = {
        {"identify", "fetch-fails 3"}, {"read", "fetch-fails 3"}, {"read", "fetch-fails 300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", " + c.fault);
        ASSERT_EQ(Tastra("keypad fault demo clear").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault demo ") + c.fault).exitCode, 0);
        const std::string command = c.command;
        const Outcome run = Tastra(command == "read" ? "read " + Quoted(File("out")) : command);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        EXPECT_TRUE(Contains(lines, "detail: Disconnect or Error in service 6")) << run.err;
        EXPECT_TRUE(Contains(lines, "Padlink: DirAZ: Disconnect or Error in service 6")) << run.err;
        EXPECT_FALSE(Contains(run.err, "Timed Out")) << run.err;
        EXPECT_FALSE(fs::exists(File("out.TSP")));
        ASSERT_TRUE(PadlinkEnded());
    }
}

// A byte the keypad sends changed on the way (the demo keypad, as a user would try it): a change
// that breaks the order of a full read, or that makes the read's general record disagree with
// the keypad's identification, fails the read by itself.
TEST_F(Client, AReadThatCameBackDamagedIsNotSaved) {
    const struct {
        const char* fault;
        std::string detail;
    } cases[] = {
        {"corrupt 82", // key 9's index, sent as 8
         "key 9, layer 1 comes after key 9, not in ascending order"},
        {"corrupt 25", // the model code of the read's general record, 4 sent as 5
         "its general record gives \"development board, rev 01.0A\", the keypad identified as "
         "\"58-keys, rev 01.0A\""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Tastra("keypad fault demo clear").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault demo ") + c.fault).exitCode, 0);
        const Outcome read = Tastra("read " + Quoted(File("out")));
        EXPECT_EQ(read.exitCode, 1) << c.fault << ": " << read.err;
        EXPECT_TRUE(
            Contains(read.err, "detail: Incomplete read: the data read is damaged: " + c.detail))
            << c.fault << ": " << read.err;
        EXPECT_FALSE(fs::exists(File("out.TSP"))) << c.fault;
        ASSERT_TRUE(PadlinkEnded()) << c.fault;
    }
}

// A changed macro byte shows only against a second read, which read --confirm and every backup
// make: a plain read saves it and succeeds, as its help says next to --confirm.
TEST_F(Client, ReadConfirmAndABackupReadTheKeypadTwice) {
    const std::string demo = Tastra("keypad show demo").out;
    ASSERT_EQ(Tastra("keypad fault demo corrupt 100").exitCode, 0); // a macro byte of key 9
    const Outcome single = Tastra("read " + Quoted(File("single")));
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_NE(ReadFile(File("single.TSP")), "");
    const Outcome help = Tastra("read --help");
    EXPECT_TRUE(Contains(help.out, "A single read cannot see a byte that changed on the way"))
        << help.out;
    ASSERT_TRUE(PadlinkEnded());
    const Outcome confirm = Tastra("read --confirm " + Quoted(File("out")));
    EXPECT_EQ(confirm.exitCode, 1) << confirm.err;
    const std::vector<std::string> lines = Lines(confirm.err);
    EXPECT_TRUE(Contains(lines, "The two reads of the keypad differ")) << confirm.err;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("differs: key 9 (column 1, row 1), layer 1: the first read has ") &&
               Contains(line, ", the second read has ");
    })) << confirm.err;
    EXPECT_FALSE(fs::exists(File("out.TSP")));
    EXPECT_FALSE(fs::exists(temp / "bin" / "CfgTSbb.txt")) << "nothing left to write from";
    ASSERT_TRUE(PadlinkEnded());

    // The backup of a write is read twice: it fails before anything is written.
    ASSERT_EQ(Tastra("keypad fault demo clear").exitCode, 0);
    ASSERT_EQ(Tastra("keypad fault demo corrupt 150").exitCode, 0); // a macro byte of key 16
    Write("pedal.TSP", kPedalData);
    const Outcome backup =
        Tastra("write " + Quoted(File("pedal.TSP")) + " --backup " + Quoted(File("undo.TSP")));
    EXPECT_EQ(backup.exitCode, 1) << backup.err;
    EXPECT_TRUE(Contains(backup.err, "The two reads of the keypad differ")) << backup.err;
    EXPECT_TRUE(Contains(backup.err, "differs: key 16 (column 2, row 0), layer 1: the first read "
                                     "has "))
        << backup.err;
    EXPECT_FALSE(fs::exists(File("undo.TSP")));
    EXPECT_EQ(Tastra("keypad show demo").out, demo);

    // Without a fault both reads agree and the file is saved (a smaller keypad: a shorter read).
    ASSERT_EQ(Tastra("keypad create pedal --model 1 --from " + Quoted(File("pedal.TSP"))).exitCode,
              0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    const Outcome clean = Tastra("read --confirm " + Quoted(File("out")) + " --json");
    ASSERT_EQ(clean.exitCode, 0) << clean.out;
    const auto result = nlohmann::json::parse(clean.out);
    EXPECT_EQ(result["read"]["confirm"], "both reads match");
    // The file saved is the first read, as a single read gives it.
    EXPECT_EQ(ReadFile(File("out.TSP")), kPedalData);
}

// A quick read is two quick reads that must agree: it saves exactly what a paced read saves, and
// says in its JSON which pace the saved read kept. A keypad that adds a byte after a record, or a
// byte changed on the way in one read, makes it read twice at the keypad's pace, say so and save
// the keypad's data all the same; a slow keypad still reads right. A keypad that cannot be read
// fails it as it fails a paced read: exit 1, nothing saved. (A read at the keypad's pace after
// others in one Padlink selects layer 1 only where it changes, so the reads that fell back are
// compared without their first layer selection.)
// A data file's records without the layer selection right after its general record, which a
// read omits when it follows another read in one Padlink with layer 1 still selected.
std::vector<std::string> RecordsAfterLayer1(const std::string& data) {
    std::vector<std::string> records = RecordLines(data);
    if (records.size() > 1 && records[1] == "SetLayer 01")
        records.erase(records.begin() + 1);
    return records;
}

TEST_F(Client, AQuickReadSavesWhatAPacedReadSavesOrSaysWhyItReadAtTheKeypadsPace) {
    MakeSourceAndTarget();
    const Outcome paced = Tastra("read " + Quoted(File("paced")) + " --json");
    ASSERT_EQ(paced.exitCode, 0) << paced.out;
    EXPECT_EQ(nlohmann::json::parse(paced.out)["read"]["mode"], "paced");
    const std::string expected = ReadFile(File("paced.TSP"));
    ASSERT_EQ(RecordLines(expected), Lines(Tastra("keypad show source").out));
    ASSERT_TRUE(PadlinkEnded());

    const struct {
        const char* fault;
        const char* mode; // nullptr: either pace may read a slow keypad
    } saved[] = {{"clear", "quick"}, {"trailing 1", "paced"}, {"slow 20", nullptr}};
    for (const auto& c : saved) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault source ") + c.fault).exitCode, 0);
        fs::remove(File("quick.TSP"));
        const Outcome json = Tastra("read --quick " + Quoted(File("quick")) + " --json");
        ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
        const auto read = nlohmann::json::parse(json.out)["read"];
        if (read["mode"] == "quick")
            EXPECT_EQ(ReadFile(File("quick.TSP")), expected);
        else
            EXPECT_EQ(RecordsAfterLayer1(ReadFile(File("quick.TSP"))),
                      RecordsAfterLayer1(expected));
        EXPECT_EQ(read["confirm"], "both reads match") << json.out;
        if (c.mode)
            EXPECT_EQ(read["mode"], c.mode) << json.out;
        EXPECT_EQ(read.contains("fellBack"), read["mode"] == "paced") << json.out;
        ASSERT_TRUE(PadlinkEnded());
    }
    // The text says why the keypad was read at its pace.
    ASSERT_EQ(Tastra("keypad fault source trailing 1").exitCode, 0);
    const Outcome text = Tastra("read --quick " + Quoted(File("text")));
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_TRUE(Contains(text.out, "quick reads not trusted, read again at the keypad's pace: "))
        << text.out;
    EXPECT_EQ(RecordsAfterLayer1(ReadFile(File("text.TSP"))), RecordsAfterLayer1(expected));
    ASSERT_TRUE(PadlinkEnded());

    const struct {
        const char* fault;
        const char* error; // on standard error
    } failed[] = {
        {"dead-key 3", "key 3 (column 0, row 3), layer 1"},
        {"absent", "Cannot identify Tastra"},
        {"unplug-after 40", "Read failed"},
        {"fetch-fails 300", "detail: Disconnect or Error in service 6"},
    };
    for (const auto& c : failed) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
        ASSERT_EQ(Tastra("keypad plug source").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault source ") + c.fault).exitCode, 0);
        const Outcome read = Tastra("read --quick " + Quoted(File("out")));
        EXPECT_EQ(read.exitCode, 1) << read.out << read.err;
        EXPECT_TRUE(Contains(read.err, c.error)) << read.err;
        EXPECT_FALSE(fs::exists(File("out.TSP")));
        ASSERT_TRUE(PadlinkEnded());
    }

    // A macro byte changed in the first read (of the demo keypad) shows only against the second:
    // the keypad is read again at its pace, and its own data is saved.
    ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug demo").exitCode, 0);
    const Outcome demoPaced = Tastra("read " + Quoted(File("demo")));
    ASSERT_EQ(demoPaced.exitCode, 0) << demoPaced.err;
    ASSERT_TRUE(PadlinkEnded());
    ASSERT_EQ(Tastra("keypad fault demo corrupt 100").exitCode, 0);
    const Outcome corrupt = Tastra("read --quick " + Quoted(File("corrupt")) + " --json");
    ASSERT_EQ(corrupt.exitCode, 0) << corrupt.out;
    const auto read = nlohmann::json::parse(corrupt.out)["read"];
    EXPECT_EQ(read["mode"], "paced");
    EXPECT_TRUE(read["fellBack"].get<std::string>().starts_with(
        "the two quick reads differ: key 9 (column 1, row 1), layer 1: the first read has "))
        << corrupt.out;
    EXPECT_EQ(RecordsAfterLayer1(ReadFile(File("corrupt.TSP"))),
              RecordsAfterLayer1(ReadFile(File("demo.TSP"))));
}

// compare --quick passes and fails as compare does, with the mode in its JSON; the backup and the
// verify of write --quick are quick, and a keypad that adds a byte makes them keep its pace.
TEST_F(Client, QuickCompareAndWriteMatchWhatThePacedOnesFind) {
    MakeSourceAndTarget();
    Write("other.TSP", kPedalData);
    const struct {
        const char* file;
        const char* fault;
        int exit;
        const char* mode;
    } cases[] = {
        {"source.TSP", "clear", 0, "quick"},
        {"other.TSP", "clear", 3, "quick"},
        {"source.TSP", "trailing 1", 0, "paced"},
        {"other.TSP", "trailing 3", 3, "paced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.fault);
        ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
        ASSERT_EQ(Tastra(std::string("keypad fault source ") + c.fault).exitCode, 0);
        const Outcome paced = Tastra("compare " + Quoted(File(c.file)) + " --json", "paced");
        const Outcome quick = Tastra("compare --quick " + Quoted(File(c.file)) + " --json");
        ASSERT_EQ(paced.exitCode, c.exit) << paced.out;
        ASSERT_EQ(quick.exitCode, c.exit) << quick.out;
        const auto pacedResult = nlohmann::json::parse(paced.out)["compare"];
        const auto quickResult = nlohmann::json::parse(quick.out)["compare"];
        EXPECT_EQ(quickResult["compare"], pacedResult["compare"]);
        EXPECT_EQ(quickResult.value("differences", nlohmann::json()),
                  pacedResult.value("differences", nlohmann::json()));
        EXPECT_EQ(pacedResult["mode"], "paced");
        EXPECT_EQ(quickResult["mode"], c.mode) << quick.out;
        ASSERT_TRUE(PadlinkEnded());
    }

    // The target is written from the source file, its own programming saved first.
    ASSERT_EQ(Tastra("keypad fault source clear").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug target").exitCode, 0);
    const std::string blank = Tastra("keypad show target").out;
    ASSERT_EQ(Tastra("keypad fault target trailing 1").exitCode, 0);
    const Outcome write = Tastra("write --quick " + Quoted(File("source.TSP")) + " --backup " +
                                 Quoted(File("undo.TSP")) + " --json");
    ASSERT_EQ(write.exitCode, 0) << write.out;
    const auto result = nlohmann::json::parse(write.out);
    // Both reads of the keypad that repeats a byte fell back; the write between kept its pace.
    EXPECT_EQ(result["backup"]["mode"], "paced");
    EXPECT_TRUE(result["backup"].contains("fellBack")) << write.out;
    EXPECT_FALSE(result["write"].contains("mode")) << write.out;
    EXPECT_EQ(result["verify"]["mode"], "paced");
    EXPECT_TRUE(result["verify"].contains("fellBack")) << write.out;
    EXPECT_EQ(result["verify"]["compare"], "Pass");
    std::vector<std::string> shown = Lines(blank); // the blank keypad as `keypad show` lists it
    if (shown.size() > 1 && shown[1] == "SetLayer 01")
        shown.erase(shown.begin() + 1);
    EXPECT_EQ(RecordsAfterLayer1(ReadFile(File("undo.TSP"))), shown);
    EXPECT_EQ(Lines(Tastra("keypad show target").out), RecordLines(kSourceData));
}

// One rule for a data file's line ends: a file with CR CR LF is shown, written and verified as
// the same file with CR LF; one with a carriage return inside a line is refused by all three
// before the keypad is touched, with its line.
TEST_F(Client, LineEndsAreOneRuleForWriteVerifyAndShow) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    Write("crlf.TSP", kPedalData);
    Write("crcrlf.TSP", replaced(kPedalData, "\r\n", "\r\r\n"));
    const Outcome shown = Tastra("show " + Quoted(File("crcrlf.TSP")));
    EXPECT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    EXPECT_EQ(shown.out, Tastra("show " + Quoted(File("crlf.TSP"))).out);
    const Outcome write = Tastra("write " + Quoted(File("crcrlf.TSP")));
    EXPECT_EQ(write.exitCode, 0) << write.out;
    EXPECT_TRUE(Contains(write.out, "compare: Pass")) << write.out;
    const std::string programmed = Tastra("keypad show pedal").out;
    EXPECT_EQ(Lines(programmed), RecordLines(kPedalData));

    // SetLayer 01 after a lone carriage return: Padlink would take it as a line of its own.
    Write("stray.TSP", replaced(kPedalData, "\r\nSetLayer", "\rSetLayer"));
    const std::string reason = "line 5 holds a carriage return without a line feed";
    for (const char* command : {"write ", "compare "}) {
        const Outcome run = Tastra(command + Quoted(File("stray.TSP")));
        EXPECT_EQ(run.exitCode, 1) << command << run.err;
        EXPECT_TRUE(
            Contains(run.err, "detail: Error opening file. " + File("stray.TSP") + ": " + reason))
            << command << run.err;
    }
    const Outcome refused = Tastra("show " + Quoted(File("stray.TSP")));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(Contains(refused.err, "line 5: a carriage return without a line feed"))
        << refused.err;
    EXPECT_EQ(Tastra("keypad show pedal").out, programmed);
}

// A command right after one whose run was still going when it closed Padlink (Padlink then hands
// the port back before it ends) gets a Padlink of its own, not the one that is ending.
TEST_F(Client, ACommandRightAfterAnotherGetsAPadlinkThatServesIt) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    ASSERT_EQ(Tastra("keypad fault pedal absent").exitCode, 0);
    EXPECT_EQ(Tastra("identify").exitCode, 1); // the general read ends on silence
    ASSERT_EQ(Tastra("keypad fault pedal clear").exitCode, 0);
    const Outcome identify = Tastra("identify");
    EXPECT_EQ(identify.exitCode, 0) << identify.out;
    EXPECT_EQ(identify.out, "footpedal, rev 01.0A\n");
    EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n");
}

// A keypad written with a letter digit in FlagG reads back in lower case, and after the
// protection step FlagG was sent in upper case: the keypad holds the data all the same.
TEST_F(Client, VerifiesLetterDigitsAndRefusesAFilePadlinkWouldStopPartWay) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    Write("flag.TSP", kPedalData);
    for (const char* protect : {"", " --protect"}) {
        const Outcome write = Tastra("write " + Quoted(File("flag.TSP")) + protect);
        EXPECT_EQ(write.exitCode, 0) << protect << write.out;
        EXPECT_TRUE(Contains(write.out, "compare: Pass")) << protect << write.out;
    }
    EXPECT_EQ(Lines(Tastra("keypad show pedal").out).at(0), "SetGen 6a 05 01 00 01 0a b8");

    const Outcome sent = Tastra("write " + Quoted(File("flag.TSP")) + " --no-verify");
    EXPECT_EQ(sent.exitCode, 0) << sent.out;
    EXPECT_TRUE(Contains(sent.out, "sent, not verified: Keyboard Protect Off")) << sent.out;
    EXPECT_FALSE(Contains(sent.out, "written")) << sent.out;
    const std::string programmed = Tastra("keypad show pedal").out;

    // Key 05 announces five macro bytes and holds one: replayed, it would take its values from
    // whatever follows, after the keypad had been erased.
    Write("bad.TSP", kPedalData + "\r\nSetKey 05 00 00 05 00 01 b5");
    const Outcome refused = Tastra("write " + Quoted(File("bad.TSP")) + " --no-verify");
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "Line 8: SetKey has too few values: the file ends first"))
        << refused.err;
    EXPECT_EQ(Tastra("keypad show pedal").out, programmed);
}

// A compare takes the protection step as a write does, so that it checks what the write left:
// after write --protect, compare --protect passes. Without the option, protection differing
// alone is named with the option that would match; among other differences it is one of them.
TEST_F(Client, ACompareTakesTheProtectionStepOfTheWriteItChecks) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    const std::string flag = Quoted(File("flag.TSP"));
    Write("flag.TSP", kPedalData);   // protection off
    Write("other.TSP", kSourceData); // protection off, other flags and keys
    std::string locked = kPedalData; // protection on
    locked.replace(locked.find("SetGen 0a"), 9, "SetGen 6a");
    Write("locked.TSP", locked);
    ASSERT_EQ(Tastra("write --protect " + flag).exitCode, 0);
    const std::string alone = "differs: protection: the file has off, the keypad has on (compare "
                              "--protect compares as a protected write left it)";
    const struct {
        std::string args;
        int exitCode;
        std::string line;
    } cases[] = {
        {"compare " + flag, 3, alone},
        {"compare --protect " + flag, 0, "compare: Pass"},
        {"compare --unprotect " + flag, 3, alone},
        {"compare " + Quoted(File("other.TSP")), 3,
         "differs: protection: the file has off, the keypad has on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = Tastra(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(Contains(Lines(run.out), c.line)) << run.out;
    }

    // The other way round: a protected file, the keypad written without protection.
    ASSERT_EQ(Tastra("write " + flag).exitCode, 0);
    const Outcome json = Tastra("compare " + Quoted(File("locked.TSP")) + " --json");
    EXPECT_EQ(json.exitCode, 3) << json.out;
    const auto result = nlohmann::json::parse(json.out);
    EXPECT_EQ(result["compare"]["differences"],
              nlohmann::json::array({"protection: the file has on, the keypad has off"}));
    EXPECT_EQ(result["compare"]["hint"],
              "compare --unprotect compares as an unprotected write left it");
}

// A keypad pulled out part-way through a write: the write fails with the reason, verified or
// not, nothing says "written" or "sent", and the port is handed back.
TEST_F(Client, AWriteIntoAKeypadThatGoesSilentFailsAndSaysWhy) {
    Write("source.TSP", kSourceData);
    for (const std::string verify : {" --no-verify", ""}) {
        const std::string pedal = verify.empty() ? "verified" : "unverified";
        ASSERT_EQ(Tastra("keypad create " + pedal + " --model 1").exitCode, 0);
        ASSERT_EQ(Tastra("keypad fault " + pedal + " unplug-after 40").exitCode, 0);
        ASSERT_EQ(Tastra("keypad plug " + pedal).exitCode, 0);
        const Outcome write = Tastra("write " + Quoted(File("source.TSP")) + verify);
        EXPECT_EQ(write.exitCode, 1) << verify << write.err;
        EXPECT_TRUE(Contains(write.err, "Padlink: DirAZ: Failed loading keypad data")) << write.err;
        EXPECT_TRUE(Contains(write.err, "detail: The keypad did not take all of the data"))
            << write.err;
        EXPECT_FALSE(Contains(write.out, "written")) << write.out;
        EXPECT_FALSE(Contains(write.out, "sent, not verified")) << write.out;
        EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n");
    }
}

// The check before a write takes the file as Padlink replays it: what would stop the replay after
// the keypad was erased is refused with the keypad untouched; what Padlink replays whole goes in.
TEST_F(Client, AWriteRefusesWhatPadlinkWouldStopAtAndTakesWhatItReplaysWhole) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    Write("source.TSP", kSourceData);
    ASSERT_EQ(Tastra("write " + Quoted(File("source.TSP"))).exitCode, 0);
    const std::string programmed = Tastra("keypad show pedal").out;
    const std::string header = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";
    const std::string records = "SetGen 00 05 01 00 01 0a b8\r\nSetLayer 01\r\n";
    for (const char* word : {"End", "-1", "USB", "T5 01"}) {
        Write("bad.TSP", header + records + word + "\r\nSetKey 03 00 00 02 00 1c 32 b5");
        const Outcome refused = Tastra("write " + Quoted(File("bad.TSP")) + " --no-verify");
        EXPECT_EQ(refused.exitCode, 1) << word << refused.err;
        EXPECT_TRUE(Contains(refused.err, "detail: Line 7: ")) << word << refused.err;
        EXPECT_EQ(Tastra("keypad show pedal").out, programmed) << word;
    }
    // A record split over two lines, a "?" value (sent as 0), a wait of 6 s (which the write's
    // wait allows for) and a stray word after the records.
    Write("odd.TSP", header + records + "SetKey 03 ? 00 02\r\n00 1c 32 b5\r\nW200\r\nthanks");
    // Its verify compares what the replay loaded with what the keypad holds.
    const Outcome taken = Tastra("write " + Quoted(File("odd.TSP")));
    EXPECT_EQ(taken.exitCode, 0) << taken.out;
    EXPECT_TRUE(Contains(taken.out, "compare: Pass")) << taken.out;
    EXPECT_EQ(Lines(Tastra("keypad show pedal").out),
              (std::vector<std::string>{"SetGen 00 05 01 00 01 0a b8", "SetLayer 01",
                                        "SetKey 03 00 00 02 00 1c 32 b5"}));
}

// Two commands at once: one gets the keypad, the other says so and leaves it alone.
TEST_F(Client, TwoJobsAtOnceNeverMix) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    auto first =
        std::async(std::launch::async, [&] { return Tastra("read " + Quoted(File("a")), "a"); });
    auto second =
        std::async(std::launch::async, [&] { return Tastra("read " + Quoted(File("b")), "b"); });
    const Outcome a = first.get();
    const Outcome b = second.get();
    const Outcome& done = a.exitCode == 0 ? a : b;
    const Outcome& refused = a.exitCode == 0 ? b : a;
    EXPECT_EQ(done.exitCode, 0) << a.out << b.out;
    EXPECT_TRUE(Contains(done.out, "read: Loaded at")) << done.out;
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "Another program is using the keypad")) << refused.err;
    EXPECT_NE(fs::exists(File("a.TSP")), fs::exists(File("b.TSP")));
    ASSERT_TRUE(PadlinkEnded());
    EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n") << "the port was handed back";
}

// Files that are not data: refused at once, not read for ever.
TEST_F(Client, RefusesAFifoAndADeviceAsDataFiles) {
    ASSERT_EQ(::mkfifo(File("f.TSP").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", File("z.TSP"));
    for (const char* name : {"f.TSP", "z.TSP"}) {
        for (const char* command : {"write ", "compare "}) {
            const Outcome run = Tastra(command + Quoted(File(name)));
            EXPECT_EQ(run.exitCode, 1) << command << name << ": " << run.err;
            EXPECT_TRUE(Contains(run.err, "detail: Error opening file. " + File(name) +
                                              " is not a regular file"))
                << command << name << ": " << run.err;
        }
    }
    EXPECT_TRUE(PadlinkEnded());
    EXPECT_FALSE(fs::exists(temp / "bin" / "CfgTSbb.txt"));
}

// No display and no UI log: Padlink's box must neither hold the command nor go unseen.
TEST_F(Client, WithoutADisplayPadlinksMessageIsPrintedAndNothingHangs) {
    ASSERT_EQ(Tastra("keypad fault demo open-fails").exitCode, 0);
    Outcome identify = harness::Run(
        "env -u TASTRA_UI_LOG -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY TASTRA_STATION=" +
            Quoted((temp / "station").string()) +
            " TASTRA_PORT=" + Quoted((temp / "port").string()) + " timeout 60 " +
            Quoted((temp / "bin" / "tastra").string()) + " identify >" + Quoted(File("out")),
        temp / "stderr");
    identify.out = ReadFile(File("out"));
    EXPECT_EQ(identify.exitCode, 1) << identify.out << identify.err;
    EXPECT_EQ(identify.out, "");
    EXPECT_TRUE(Contains(identify.err, "Padlink: DirAZ: Can't load Portgate.VXD\n"))
        << identify.err;
    EXPECT_TRUE(Contains(identify.err, "Device Not Found")) << identify.err;
    EXPECT_TRUE(PadlinkEnded());
    EXPECT_EQ(StationLeftovers(), std::vector<std::string>{})
        << "no window and no log are left behind";
}

// Two shells with different working folders meet one Padlink on their station: the second job
// waits for the first, then says the keypad is in use; nothing of it comes between the first's
// requests.
TEST_F(Client, JobsFromTwoWorkingFoldersOnOneStationNeverMix) {
    ASSERT_EQ(Tastra("keypad create pedal --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad plug pedal").exitCode, 0);
    const pid_t first = StartTastra("read -v " + Quoted(File("a")), "first",
                                    "TASTRA_HOME=" + Quoted(File("home-a")) + " ");
    ASSERT_TRUE(Shows(temp / "first.err", "request 3 to Padlink"));
    const Outcome second = Tastra("read " + Quoted(File("b")), "second",
                                  "TASTRA_HOME=" + Quoted(File("home-b")) + " ");
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_TRUE(Contains(second.err, "Another program is using the keypad")) << second.err;
    EXPECT_EQ(ExitStatus(first), 0) << ReadFile(temp / "first.out");
    EXPECT_TRUE(Contains(ReadFile(temp / "first.out"), "read: Loaded at"));
    EXPECT_TRUE(fs::exists(File("a.TSP")));
    EXPECT_FALSE(fs::exists(File("b.TSP")));
    ASSERT_TRUE(PadlinkEnded());
    EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n");
}

// Two stations on one port folder: the second Padlink finds the port busy, as with a real
// device, so that only one of them writes into the keypad.
TEST_F(Client, ASecondPadlinkOnTheSamePortFindsItBusy) {
    MakeSourceAndTarget();
    ASSERT_EQ(Tastra("keypad plug target").exitCode, 0);
    Write("pedal.TSP", kPedalData);
    const pid_t first = StartTastra("write -v --no-verify " + Quoted(File("source.TSP")), "first");
    ASSERT_TRUE(Shows(temp / "first.err", "request 4 to Padlink"));
    const Outcome second = Tastra("write --no-verify " + Quoted(File("pedal.TSP")), "second",
                                  "TASTRA_STATION=" + Quoted(File("other-station")) +
                                      " TASTRA_HOME=" + Quoted(File("home-b")) + " ");
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_TRUE(Contains(second.err, "device busy: another program has it open")) << second.err;
    EXPECT_TRUE(Contains(second.err, "Device Not Found")) << second.err;
    EXPECT_EQ(ExitStatus(first), 0) << ReadFile(temp / "first.out");
    ASSERT_TRUE(PadlinkEnded());
    const Outcome compare = Tastra("compare " + Quoted(File("source.TSP")));
    EXPECT_EQ(compare.exitCode, 0) << "the keypad holds the first's data: " << compare.out;
}

// A Padlink that ends during a read or a write (killed, or terminated, which closes it) is the
// reason the job failed, given at once instead of a bare failure at the end of the wait.
TEST_F(Client, APadlinkThatEndsDuringAJobIsTheReasonGiven) {
    // The demo keypad's own data, for a write about as long as its read.
    std::string demo = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";
    for (const std::string& line : Lines(Tastra("keypad show demo").out))
        demo += "\r\n" + line;
    Write("demo.TSP", demo);
    const struct {
        const char* job;
        std::string args;
        const char* request;
        int signal;
    } cases[] = {
        {"read", "read -v " + Quoted(File("out")), "request 3 to Padlink", SIGKILL},
        {"write", "write -v --no-verify " + Quoted(File("demo.TSP")), "request 4 to Padlink",
         SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = std::string("ended-") + c.job;
        const pid_t client = StartTastra(c.args, name);
        ASSERT_TRUE(Shows(temp / (name + ".err"), c.request));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (pid_t pid : Padlinks())
            ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_EQ(ExitStatus(client), 1);
        const std::string err = ReadFile(temp / (name + ".err"));
        EXPECT_TRUE(Contains(Lines(err), std::string("detail: Padlink ended during the ") + c.job +
                                             " (closed or killed)"))
            << err;
        EXPECT_FALSE(fs::exists(File("out.TSP")));
        ASSERT_TRUE(PadlinkEnded());
    }
}

// A client killed in the middle of a read: Padlink gives its run up by itself and hands the
// port back, long before the read would have ended, so the next command is served at once.
TEST_F(Client, AKilledClientsReadIsGivenUpAndTheNextCommandIsServed) {
    const pid_t reader = StartTastra("read -v " + Quoted(File("a")), "killed");
    ASSERT_TRUE(Shows(temp / "killed.err", "request 3 to Padlink"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(ReadFile(temp / "port" / "controller"), "07\n") << "the read runs";
    ASSERT_EQ(::kill(reader, SIGKILL), 0);
    EXPECT_EQ(ExitStatus(reader), 128 + SIGKILL);
    // The demo keypad's read takes some fifteen seconds.
    bool handedBack = false;
    for (int i = 0; i < 50 && !handedBack; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handedBack = ReadFile(temp / "port" / "controller") == "47\n";
    }
    EXPECT_TRUE(handedBack) << "the read for nobody was given up";
    const Outcome identify = Tastra("identify");
    EXPECT_EQ(identify.exitCode, 0) << identify.out;
    EXPECT_EQ(identify.out, "58-keys, rev 01.0A\n");
    ASSERT_TRUE(PadlinkEnded());
    EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n");
    EXPECT_FALSE(fs::exists(temp / "bin" / "CfgTSbb.txt")) << "no result of the given-up read";
    EXPECT_EQ(StationLeftovers(), std::vector<std::string>{}) << "not even the killed one's log";
}

// An interrupt or a termination in the middle of a read: the command stops its job, closes the
// Padlink it started (which hands the port back) and leaves no log behind.
TEST_F(Client, AnInterruptOrTerminationStopsTheJobAndHandsThePortBack) {
    MakeSourceAndTarget();
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        const std::string name = "stopped-" + std::to_string(signal);
        const pid_t reader = StartTastra("read -v " + Quoted(File("a")), name);
        ASSERT_TRUE(Shows(temp / (name + ".err"), "request 3 to Padlink"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(::kill(reader, signal), 0);
        EXPECT_EQ(ExitStatus(reader), status) << ReadFile(temp / (name + ".out"));
        EXPECT_TRUE(PadlinkEnded());
        EXPECT_EQ(ReadFile(temp / "port" / "controller"), "47\n");
        EXPECT_EQ(StationLeftovers(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(File("a.TSP")));
    }
}

// A write stopped by a signal after its request went out has erased the keypad and written only
// part of the file: the command says so, and how to restore the keypad (the backup it took, or
// the file written again). A stop before the write began says nothing of the kind.
TEST_F(Client, AWriteStoppedPartWaySaysHowToRestoreTheKeypad) {
    // The demo keypad's own data, for a write that lasts some seconds.
    std::string demo = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";
    for (const std::string& line : Lines(Tastra("keypad show demo").out))
        demo += "\r\n" + line;
    Write("demo.TSP", demo);
    const std::string partWritten =
        "The write was stopped part-way: the keypad may be left erased or part-written. ";
    const struct {
        int signal;
        std::string args;
        const char* stopAt;
        std::string told; // "" for nothing
    } cases[] = {
        // First, while the keypad still holds its own programming for the backup.
        {SIGTERM, "write -v --backup " + Quoted(File("undo")) + " " + Quoted(File("demo.TSP")),
         "request 4 to Padlink",
         partWritten + "Write the backup " + File("undo.TSP") +
             " into it to restore its own programming, or write " + File("demo.TSP") + " again."},
        {SIGINT, "write -v " + Quoted(File("demo.TSP")), "request 4 to Padlink",
         partWritten + "Write " + File("demo.TSP") + " into it again."},
        {SIGINT, "write -v --backup " + Quoted(File("early")) + " " + Quoted(File("demo.TSP")),
         "request 3 to Padlink", ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = "stopped-write-" + std::to_string(++run);
        const pid_t writer = StartTastra(c.args, name);
        ASSERT_TRUE(Shows(temp / (name + ".err"), c.stopAt));
        ASSERT_EQ(::kill(writer, c.signal), 0);
        EXPECT_EQ(ExitStatus(writer), 128 + c.signal);
        const std::string err = ReadFile(temp / (name + ".err"));
        if (c.told.empty())
            EXPECT_FALSE(Contains(err, "part-written")) << err;
        else
            EXPECT_TRUE(Contains(Lines(err), c.told)) << err;
        ASSERT_TRUE(PadlinkEnded());
    }
    // The backup named restores the keypad's own programming.
    const Outcome restore = Tastra("write " + Quoted(File("undo.TSP")));
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_EQ(Tastra("compare " + Quoted(File("demo.TSP"))).exitCode, 0);
}

// A name that cannot be saved fails the command before anything is asked of the keypad, with the
// system's reason where the save's own texts have none.
TEST_F(Client, ANameThatCannotBeSavedFailsBeforeTheKeypadIsRead) {
    Write("source.TSP", kSourceData);
    const std::string tooLong = File(std::string(300, 'a'));
    const std::string missing = File("nofolder/keys");
    const struct {
        std::string args;
        std::string error;
        std::string detail;
    } cases[] = {
        {"read -v " + Quoted(tooLong), "Cannot save " + tooLong,
         "detail: Error saving file. File name too long"},
        {"read -v --confirm " + Quoted(missing), "Cannot save " + missing,
         "detail: Error saving file. Path Not Found."},
        {"write -v --backup " + Quoted(tooLong) + " " + Quoted(File("source.TSP")),
         "Cannot save " + tooLong, "detail: Error saving file. File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = Tastra(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> err = Lines(run.err);
        EXPECT_TRUE(Contains(err, c.error)) << run.err;
        EXPECT_TRUE(Contains(err, c.detail)) << run.err;
        EXPECT_FALSE(Contains(run.err, "to Padlink")) << "nothing was asked of Padlink";
    }
    EXPECT_TRUE(PadlinkEnded());
}

// Padlink does not open a port folder of another user's: in it, that user plugs in the keypads
// and sees what is written into them. It says why, as for a port another program holds.
TEST_F(Client, APortFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    const fs::path theirs = temp / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const Outcome identify =
        Tastra("identify", "tastra", "TASTRA_PORT=" + Quoted(theirs.string()) + " ");
    EXPECT_EQ(identify.exitCode, 1) << identify.out;
    const std::vector<std::string> err = Lines(identify.err);
    EXPECT_TRUE(Contains(err, "Padlink: port: The port folder " + theirs.string() +
                                  " belongs to another user. Set TASTRA_PORT (or --port) to a "
                                  "folder of your own."))
        << identify.err;
    EXPECT_TRUE(Contains(err, "Device Not Found")) << identify.err;
    EXPECT_TRUE(fs::is_empty(theirs)) << "nothing was made in it";
    EXPECT_TRUE(PadlinkEnded());
}

// A window program's link, bound once to a Padlink it started, as Mirrorpad's is for its whole
// run: a command of the client in between leaves that Padlink running.
TEST_F(Client, ACommandLeavesRunningThePadlinkAWindowProgramUses) {
    class WindowProgram final : public link::SystemEnvironment {
    public:
        using SystemEnvironment::SystemEnvironment;
    };
    station::Station station(temp / "station");
    WindowProgram program(station, (temp / "bin" / "Mirrorpad").string());
    program.SetStartVariable("TASTRA_STATION", File("station"));
    program.SetStartVariable("TASTRA_PORT", File("port"));
    program.SetStartVariable("TASTRA_UI_LOG", File("ui.log"));
    program.SetStartVariable("QT_QPA_PLATFORM", "offscreen");
    link::ServiceLink link(program);
    station.CreateWindow("Tastra Copy Program for PS/2",
                         [&](station::MessageId msg, station::WParam w, station::LParam l) {
                             if (msg == link.Status().ControlMessage)
                                 link.HandleServiceReply(w, l);
                             return station::LResult{0};
                         });
    ASSERT_TRUE(link.BindService(nullptr)) << link.Status().LastFailure;

    // The window program's event loop answers the messages meanwhile.
    auto command = std::async(std::launch::async, [&] { return Tastra("identify"); });
    while (command.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        station.ServePending(10);
    const Outcome identify = command.get();
    EXPECT_EQ(identify.exitCode, 0) << identify.out;
    EXPECT_FALSE(link.ServiceGone()) << "the window program's Padlink still runs";

    // A command of another working folder cannot use that Padlink: it would read its scripts
    // and write its results elsewhere than the command looks.
    fs::create_directory(File("home-b"));
    ::chmod(File("home-b").c_str(), 0700);
    auto other = std::async(std::launch::async, [&] {
        return Tastra("identify", "other", "TASTRA_HOME=" + Quoted(File("home-b")) + " ");
    });
    while (other.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        station.ServePending(10);
    const Outcome refused = other.get();
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "Another program is using the keypad")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "Padlink is running for the working folder")) << refused.err;
    EXPECT_FALSE(fs::exists(File("home-b") + "/cfgTSaa.txt"));
    ASSERT_TRUE(link.LoadPortDriver()) << link.Status().LastFailure;
    std::optional<tastra::protocol::KeypadIdentity> identity;
    EXPECT_TRUE(link.IdentifyKeypad(identity)) << link.Status().LastFailure;
    EXPECT_EQ(tastra::protocol::IdentityText(identity), "58-keys, rev 01.0A");
    link.CloseService();
    EXPECT_TRUE(PadlinkEnded()) << "the last program that used it closed it";
}

} // namespace

namespace {

// Runs `command` through the shell with its standard error on a new pseudo-terminal, as in a
// terminal window, and returns what appeared there.
std::string StandardErrorOnATerminal(const std::string& command) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return {};
    if (pid == 0) {
        // Only standard error stays on the terminal; the output goes where the command says.
        ::execl("/bin/sh", "sh", "-c", (command + " </dev/null").c_str(), nullptr);
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seen;
}

// The lines of a step's end: "read done, 7.9 s".
bool StepEnds(const std::vector<std::string>& lines, const std::vector<std::string>& steps) {
    if (lines.size() != steps.size())
        return false;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (!std::regex_match(lines[i], std::regex(steps[i] + " done, [0-9]+\\.[0-9] s")))
            return false;
    return true;
}

} // namespace

TEST_F(Client, ShowsOneProgressLinePerStepAndKeepsPadlinksOwnOutputOut) {
    MakeSourceAndTarget();
    const std::string tastra = env + "timeout 120 " + Quoted((temp / "bin" / "tastra").string());

    // Into a pipe: one line per step at its end, no percent.
    const Outcome piped = harness::Run("{ " + tastra + " read " + Quoted(File("piped")) +
                                           " 2>&1 >" + Quoted(File("piped.out")) + "; } | cat",
                                       temp / "piped.err");
    EXPECT_TRUE(StepEnds(Lines(piped.out), {"identify", "read"})) << piped.out;
    EXPECT_TRUE(Contains(ReadFile(File("piped.out")), "read: Loaded at "));
    ASSERT_TRUE(PadlinkEnded());

    // On a terminal: the read's line is rewritten in place with its percent, then ended.
    const std::string terminal =
        StandardErrorOnATerminal(tastra + " read " + Quoted(File("tty")) + " >/dev/null");
    std::vector<std::string> ended;
    for (const std::string& line : Lines(terminal))
        ended.push_back(line.substr(line.find_last_of('\r') + 1));
    EXPECT_TRUE(StepEnds(ended, {"identify", "read"})) << terminal;
    EXPECT_TRUE(std::regex_search(terminal, std::regex("\rread [0-9]+% [0-9]+\\.[0-9] s")))
        << terminal;
    ASSERT_TRUE(PadlinkEnded());

    // --quiet: errors only, and a good read has none; --verbose names Padlink's log.
    const Outcome quiet = Tastra("read -q " + Quoted(File("quiet")), "quiet");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    ASSERT_TRUE(PadlinkEnded());
    ASSERT_TRUE(PadlinkEnded());

    // What Padlink prints itself (here why its port does not open) goes to its log, which
    // --verbose names; the user sees the reason once, as Padlink's message.
    const Outcome verbose =
        harness::Run(env + "TASTRA_PORT=serio:" + Quoted(File("no-device")) + " timeout 120 " +
                         Quoted((temp / "bin" / "tastra").string()) + " identify -v >" +
                         Quoted(File("verbose.out")),
                     temp / "verbose.err");
    const std::string out = ReadFile(File("verbose.out"));
    EXPECT_EQ(verbose.exitCode, 1) << out;
    EXPECT_FALSE(Contains(out, "Padlink: port: ")) << "a failure, not a result: " << out;
    const auto reason = verbose.err.find("Padlink: port: ");
    EXPECT_NE(reason, std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.err.find("Padlink: port: ", reason + 1), std::string::npos)
        << "once: " << verbose.err;
    std::smatch log;
    ASSERT_TRUE(std::regex_search(verbose.err, log, std::regex("its output goes to (/[^\n]*)")))
        << verbose.err;
    EXPECT_TRUE(Contains(ReadFile(log[1].str()), "Padlink: port: ")) << log[1].str();
}

// Two lines on two ports at once: each command starts a Padlink of its own, which runs in the
// port's own working folder and meets its command in the port's own station; each keypad holds
// the file afterwards. TASTRA_PORT's station is not used by either.
TEST_F(Client, WritesOnTwoPortsAtOnceEachWithAPadlinkOfItsOwn) {
    Write("source.TSP", kSourceData);
    const std::string ports[] = {File("line-a"), File("line-b")};
    for (const std::string& port : ports) {
        ASSERT_EQ(Tastra("keypad create target --model 1 --port " + Quoted(port)).exitCode, 0);
        ASSERT_EQ(Tastra("--port " + Quoted(port) + " keypad plug target").exitCode, 0);
    }
    const std::string file = Quoted(File("source.TSP"));
    const pid_t writers[] = {StartTastra("write --port " + Quoted(ports[0]) + " " + file, "a"),
                             StartTastra("--port " + Quoted(ports[1]) + " write " + file, "b")};

    // The folders the Padlinks run in, and whether two ran at one moment, until both end.
    std::set<fs::path> padlinkFolders;
    std::size_t together = 0;
    int statuses[2] = {-1, -1};
    for (int poll = 0; poll < 1200 && (statuses[0] < 0 || statuses[1] < 0); ++poll) {
        const std::vector<pid_t> running = Padlinks();
        together = std::max(together, running.size());
        for (pid_t pid : running) {
            std::error_code ec;
            const fs::path folder = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
            if (!ec)
                padlinkFolders.insert(folder);
        }
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            if (statuses[i] < 0 && ::waitpid(writers[i], &status, WNOHANG) == writers[i])
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(statuses[0], 0) << ReadFile(File("a.out")) << ReadFile(File("a.err"));
    EXPECT_EQ(statuses[1], 0) << ReadFile(File("b.out")) << ReadFile(File("b.err"));
    EXPECT_EQ(together, 2u) << "the two writes ran side by side, each with its Padlink";

    // Each Padlink ran in a working folder of its port's, below the default one, and its port's
    // station, of the same name, held the job lock.
    ASSERT_EQ(padlinkFolders.size(), 2u);
    std::set<std::string> keys;
    for (const fs::path& folder : padlinkFolders) {
        EXPECT_EQ(folder.parent_path(), temp / "bin" / "ports");
        keys.insert(folder.filename().string());
        EXPECT_TRUE(fs::exists(temp / "station" / "ports" / folder.filename() / "CfgTSjob.lck"))
            << folder;
    }
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                            [](const std::string& key) { return Contains(key, "line-a-"); }));
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                            [](const std::string& key) { return Contains(key, "line-b-"); }));
    EXPECT_FALSE(fs::exists(temp / "station" / "CfgTSjob.lck"))
        << "no job ran in TASTRA_PORT's station";

    ASSERT_TRUE(PadlinkEnded());
    for (const std::string& port : ports) {
        SCOPED_TRACE(port);
        EXPECT_EQ(Lines(Tastra("keypad show target --port " + Quoted(port)).out),
                  RecordLines(kSourceData));
        const Outcome compare = Tastra("compare --port " + Quoted(port) + " " + file);
        EXPECT_EQ(compare.exitCode, 0) << compare.out << compare.err;
    }
}

// How many times `text` stands as a whole line of `file`.
int LinesEqual(const fs::path& file, const std::string& text) {
    const std::vector<std::string> lines = Lines(ReadFile(file));
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// A production line of five footpedals plugged in one after another, each once the line waits
// for it: one of another model, one that goes silent in the middle of its write. The line writes
// and verifies the others through one Padlink and records every keypad in its log.
TEST_F(Client, LineWritesEachKeypadPluggedAndRecordsIt) {
    Write("source.TSP", kSourceData);
    const std::string sha =
        Lines(harness::Run("sha256sum " + Quoted(File("source.TSP")) + " | cut -d' ' -f1",
                           temp / "sha.err")
                  .out)
            .at(0);
    for (const char* name : {"p1", "p3", "p4", "cut"})
        ASSERT_EQ(Tastra(std::string("keypad create ") + name + " --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad fault cut unplug-after 60").exitCode, 0);
    ASSERT_EQ(Tastra("keypad unplug").exitCode, 0);
    const pid_t line = StartTastra("line " + Quoted(File("source.TSP")) + " --count 5 --log " +
                                       Quoted(File("line.log")),
                                   "line");
    const fs::path out = File("line.out");
    // The first is plugged once the line waits.
    for (int wait = 0; wait < 600 && LinesEqual(out, "waiting for a keypad") == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(LinesEqual(out, "waiting for a keypad"), 1) << ReadFile(out);
    PlugOneAfterAnother({"p1", "blank", "cut", "p3", "p4"}, out);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ExitStatus(line), 1) << ReadFile(out) << ReadFile(File("line.err"));
    EXPECT_TRUE(Contains(ReadFile(out), "line: 5 keypads: 3 passed, 1 failed, 1 refused"))
        << ReadFile(out);

    const std::vector<std::string> log = Lines(ReadFile(File("line.log")));
    ASSERT_EQ(log.size(), 5u);
    const std::vector<std::string> results = {"passed", "refused", "failed", "passed", "passed"};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i]);
        const auto record = nlohmann::json::parse(log[i]);
        EXPECT_EQ(record["sequence"], i + 1);
        EXPECT_EQ(record["result"], results[i]);
        EXPECT_EQ(record["sha256"], sha);
        EXPECT_TRUE(std::regex_match(record["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        EXPECT_EQ(record["model"], i == 1 ? "58-keys" : "footpedal");
        EXPECT_EQ(record["revision"], "01.0A");
        EXPECT_GE(record["seconds"].get<double>(), 0.0);
    }
    EXPECT_TRUE(nlohmann::json::parse(log[2]).contains("error")) << log[2];
    EXPECT_TRUE(nlohmann::json::parse(log[1]).contains("reason")) << log[1];

    // Every keypad that passed holds the file; the keypad of the other model was not touched.
    for (const char* name : {"p1", "p3", "p4"}) {
        ASSERT_EQ(Tastra(std::string("keypad plug ") + name).exitCode, 0);
        EXPECT_EQ(Tastra("-q compare " + Quoted(File("source.TSP"))).exitCode, 0) << name;
    }
    EXPECT_TRUE(Contains(Tastra("keypad list").out, "blank\tmodel 4\trev 01.0A\t0 key records"));
}

// line --quick reads each keypad back quickly and records the mode in its log; a keypad that
// adds a byte after a record is read back at its pace, and the log and the output say why.
TEST_F(Client, QuickLineRecordsTheModeOfEachKeypadsReadBack) {
    Write("source.TSP", kSourceData);
    for (const char* name : {"p1", "p2"})
        ASSERT_EQ(Tastra(std::string("keypad create ") + name + " --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad fault p2 trailing 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad unplug").exitCode, 0);
    const pid_t line = StartTastra("line --quick " + Quoted(File("source.TSP")) +
                                       " --count 2 --log " + Quoted(File("line.log")),
                                   "line");
    const fs::path out = File("line.out");
    for (int wait = 0; wait < 600 && !Contains(ReadFile(out), "waiting for a keypad"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PlugOneAfterAnother({"p1", "p2"}, out);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ExitStatus(line), 0) << ReadFile(out) << ReadFile(File("line.err"));
    const std::vector<std::string> log = Lines(ReadFile(File("line.log")));
    ASSERT_EQ(log.size(), 2u);
    const auto quick = nlohmann::json::parse(log[0]);
    const auto paced = nlohmann::json::parse(log[1]);
    EXPECT_EQ(quick["result"], "passed");
    EXPECT_EQ(quick["mode"], "quick");
    EXPECT_FALSE(quick.contains("fellBack")) << log[0];
    EXPECT_EQ(paced["result"], "passed");
    EXPECT_EQ(paced["mode"], "paced");
    EXPECT_TRUE(paced.contains("fellBack")) << log[1];
    EXPECT_TRUE(Contains(ReadFile(out), "read again at the keypad's pace")) << ReadFile(out);
    for (const char* name : {"p1", "p2"})
        EXPECT_EQ(Lines(Tastra(std::string("keypad show ") + name).out), RecordLines(kSourceData))
            << name;
}

// What the line refuses before it starts Padlink: a count below one, and a log that is no
// regular file (a FIFO nobody reads would hold the open for ever).
TEST_F(Client, LineRefusesABadCountAndALogThatIsNoFileBeforeStartingPadlink) {
    Write("source.TSP", kSourceData);
    const std::string file = Quoted(File("source.TSP"));
    for (const char* count : {"0", "-1"}) {
        const Outcome run = Tastra("line " + file + " --count " + count);
        EXPECT_EQ(run.exitCode, 2) << count;
        EXPECT_EQ(run.err, "tastra: --count must be 1 or more\n") << count;
    }
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    const Outcome run = Tastra("line " + file + " --log " + Quoted(File("fifo")));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "tastra: cannot open the log " + File("fifo") +
                                      ": not a regular file: it is a FIFO"))
        << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(fs::exists(temp / "bin" / "padlink.log")) << "Padlink was started";
}

// Padlink killed in the middle of a keypad's job: that keypad fails, the line starts a Padlink
// again, says so, and writes the keypad left attached (the job broke off half done).
TEST_F(Client, LineStartsPadlinkAgainWhenItWasKilled) {
    Write("source.TSP", kSourceData);
    ASSERT_EQ(Tastra("keypad create p1 --model 1").exitCode, 0);
    ASSERT_EQ(Tastra("keypad fault p1 slow 20").exitCode, 0); // a job long enough to kill
    ASSERT_EQ(Tastra("keypad plug p1").exitCode, 0);
    const pid_t line = StartTastra("line " + Quoted(File("source.TSP")) + " --count 2 --log " +
                                       Quoted(File("line.log")),
                                   "line");
    const fs::path out = File("line.out");
    ASSERT_TRUE(Shows(out, "keypad 1: footpedal, rev 01.0A: writing")) << ReadFile(out);
    const std::vector<pid_t> padlinks = Padlinks();
    ASSERT_EQ(padlinks.size(), 1u);
    ::kill(padlinks.front(), SIGKILL);
    ASSERT_TRUE(Shows(out, "Padlink has gone: starting it again")) << ReadFile(out);
    EXPECT_EQ(ExitStatus(line), 1) << ReadFile(out) << ReadFile(File("line.err"));
    const std::vector<std::string> log = Lines(ReadFile(File("line.log")));
    ASSERT_EQ(log.size(), 2u) << ReadFile(out);
    EXPECT_TRUE(Contains(nlohmann::json::parse(log[0])["error"].get<std::string>(),
                         "Padlink ended during the "))
        << log[0];
    EXPECT_EQ(nlohmann::json::parse(log[1])["result"], "passed") << log[1];
    EXPECT_TRUE(PadlinkEnded()) << "the line closes the Padlink it started again";
    ASSERT_EQ(Tastra("keypad fault p1 clear").exitCode, 0);
    EXPECT_EQ(Tastra("-q compare " + Quoted(File("source.TSP"))).exitCode, 0);
}
