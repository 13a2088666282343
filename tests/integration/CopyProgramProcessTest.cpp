// SPDX-License-Identifier: GPL-3.0-or-later
// The copy programs as real processes ended by the session: a SIGTERM (logout, shutdown) closes
// the main window as the user would, so the program leaves the station and ends by itself; a
// second signal while it closes changes nothing.
#include <Command.h>
#include <TempFolder.h>

#include <Station.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MIRRORPAD_PATH
#error "MIRRORPAD_PATH must name the Mirrorpad program"
#endif
#ifndef FACTORYPAD_PATH
#error "FACTORYPAD_PATH must name the Factorypad program"
#endif

namespace {

using namespace tastra;

constexpr auto kLimit = std::chrono::seconds(20);

class CopyProgramProcess : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void Start(const char* program) {
        // The station folder is made owner-only before the fork, because both the child (through
        // TASTRA_STATION) and the Station opened below after the fork use it.
        std::filesystem::create_directory(temp / "station");
        std::filesystem::permissions(temp / "station", std::filesystem::perms::owner_all);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        // In the child, standard error goes to a file in the temp folder. A failed redirect ends
        // it with 126 and a failed exec with 127, so the child never goes on into test code.
        if (pid == 0) {
            const int err = ::open((temp / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(err, STDERR_FILENO) < 0)
                ::_exit(126);
            ::setenv("TASTRA_STATION", (temp / "station").c_str(), 1);
            ::setenv("TASTRA_PORT", (temp / "port").c_str(), 1);
            ::setenv("TASTRA_HOME", temp.Path().c_str(), 1);
            ::setenv("TASTRA_UI_LOG", (temp / "ui.log").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program, program, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The parent polls every 10 ms until a window with the child's pid is listed. It fails at
        // kLimit, or as soon as waitpid with WNOHANG returns nonzero, which means the child has
        // already ended.
        station.emplace(temp / "station");
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (!HasWindow()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no main window on the station";
            ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended at start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // True when any window on the station belongs to the child started by Start.
    bool HasWindow() const {
        for (const station::WindowInfo& w : station->ListWindows())
            if (w.pid == pid)
                return true;
        return false;
    }

    // The exit status, or nothing when the process still runs at the limit.
    std::optional<int> WaitForExit() {
        // The process is polled without blocking, up to kLimit.
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The child is reaped, so pid is cleared: TearDown then sends no SIGKILL to it.
                pid = -1;
                // A signal death maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137. A
                // killed program therefore never matches the expected 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    harness::TempFolder temp{"copy-program-process"};
    // This is optional because the Station can only be built once Start has created its folder.
    std::optional<station::Station> station;
    // The value -1 means no child is outstanding; TearDown checks it.
    pid_t pid = -1;
};

TEST_F(CopyProgramProcess, TerminationSignalClosesTheMainWindowAndLeavesTheStation) {
    struct Case {
        const char* program;
        int signal;
    };
    // Mirrorpad gets SIGTERM and Factorypad SIGHUP, and each is signalled twice. The second kill
    // is unchecked, since the process may already be closing or gone.
    for (const Case& c : {Case{MIRRORPAD_PATH, SIGTERM}, Case{FACTORYPAD_PATH, SIGHUP}}) {
        SCOPED_TRACE(c.program);
        Start(c.program);
        // The pid is kept here because WaitForExit resets pid to -1 before the station entries are
        // checked.
        const pid_t started = pid;
        ASSERT_EQ(::kill(pid, c.signal), 0);
        ::kill(pid, c.signal);
        // An exit status of 0 shows the program closed itself rather than being ended by the
        // signal.
        EXPECT_EQ(WaitForExit(), std::optional<int>(0)) << "it ended by itself";
        for (const station::WindowInfo& w : station->ListWindows())
            EXPECT_NE(w.pid, started) << "its station entry is gone";
    }
}

// Run from a terminal as users run programs: with no display, the options that need no window
// answer at once, and the program says why it cannot start instead of being aborted.
TEST(CopyProgramCommandLine, AnswersItsOptionsAndNeedsADisplayOnlyForWindows) {
    harness::TempFolder temp{"copy-program-cli"};
    struct Case {
        const char* program;
        const char* arguments;
        const char* environment; // added to an environment with no display
        // Each case has an expected exit code: 0 for an answered option, 2 for a bad option or
        // argument, 1 for a missing or unusable display.
        int exitCode;
        const char* out; // the start of standard output
        const char* err; // a part of standard error
    };
    const Case cases[] = {
        {MIRRORPAD_PATH, "--version", "", 0,
         "Mirrorpad 2.0.1\nCopyright (C) 2026 the Tastra developers\nLicense GPLv3+: GNU GPL "
         "version 3 or later",
         ""},
        {FACTORYPAD_PATH, "--help", "", 0, "Usage: ", ""},
        {MIRRORPAD_PATH, "--bogus", "", 2, "", "Mirrorpad: Unknown option 'bogus'."},
        {MIRRORPAD_PATH, "--in-working-folder", "", 2, "", "Unknown option 'in-working-folder'"},
        {FACTORYPAD_PATH, "stray.TSP", "", 2, "", "Factorypad: Unexpected argument 'stray.TSP'."},
        // Mirrorpad takes one data file, as its desktop entry hands it a .TSP file.
        {MIRRORPAD_PATH, "a.TSP b.TSP", "", 2, "", "Mirrorpad: Unexpected argument 'b.TSP'."},
        {MIRRORPAD_PATH, "a.TSP", "", 1, "", "Mirrorpad: cannot show its windows: no display"},
        {MIRRORPAD_PATH, "", "", 1, "", "Mirrorpad: cannot show its windows: no display is set"},
        {FACTORYPAD_PATH, "--in-working-folder", "DISPLAY=:97", 1, "",
         "Factorypad: cannot show its windows: the display could not be opened (DISPLAY=:97)"},
    };
    for (const Case& c : cases) {
        // Program, arguments and extra environment are all traced, so a failing row can be
        // identified within the loop.
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments + " " + c.environment);
        // env -i starts from an empty environment, so no display variable of the test run reaches
        // the program. The arguments are spliced in unquoted, so "a.TSP b.TSP" arrives as two
        // arguments, and timeout 20 bounds a hang.
        const harness::Outcome run =
            harness::Run("env -i PATH=/usr/bin:/bin HOME=" + harness::Quoted(temp.Path().string()) +
                             " XDG_RUNTIME_DIR=" + harness::Quoted(temp.Path().string()) + " " +
                             c.environment + " timeout 20 " + c.program + " " + c.arguments,
                         temp / "err");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Each case refused for want of a display must also point the user to tastra.
        if (c.exitCode == 1)
            EXPECT_NE(run.err.find("tastra does the same jobs without one"), std::string::npos);
    }
    // These runs use the test's own environment; they check only that the help texts list the
    // option and the usage line.
    const harness::Outcome help =
        harness::Run(std::string(FACTORYPAD_PATH) + " --help", temp / "err");
    EXPECT_NE(help.out.find("--in-working-folder"), std::string::npos) << help.out;
    const harness::Outcome mirrorpadHelp =
        harness::Run(std::string(MIRRORPAD_PATH) + " --help", temp / "err");
    EXPECT_NE(mirrorpadHelp.out.find("Mirrorpad [options] [file]\n"), std::string::npos)
        << mirrorpadHelp.out;
}

} // namespace
