// The copy programs as real processes ended by the session: a SIGTERM (logout, shutdown) closes
// the main window as the user would, so the program leaves the station and ends by itself; a
// second signal while it closes changes nothing.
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
        std::filesystem::create_directory(temp / "station");
        std::filesystem::permissions(temp / "station", std::filesystem::perms::owner_all);
        pid = ::fork();
        ASSERT_GE(pid, 0);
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
        station.emplace(temp / "station");
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (!HasWindow()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no main window on the station";
            ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended at start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool HasWindow() const {
        for (const station::WindowInfo& w : station->ListWindows())
            if (w.pid == pid)
                return true;
        return false;
    }

    // The exit status, or nothing when the process still runs at the limit.
    std::optional<int> WaitForExit() {
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    harness::TempFolder temp{"copy-program-process"};
    std::optional<station::Station> station;
    pid_t pid = -1;
};

TEST_F(CopyProgramProcess, TerminationSignalClosesTheMainWindowAndLeavesTheStation) {
    struct Case {
        const char* program;
        int signal;
    };
    for (const Case& c : {Case{MIRRORPAD_PATH, SIGTERM}, Case{FACTORYPAD_PATH, SIGHUP}}) {
        SCOPED_TRACE(c.program);
        Start(c.program);
        const pid_t started = pid;
        ASSERT_EQ(::kill(pid, c.signal), 0);
        ::kill(pid, c.signal);
        EXPECT_EQ(WaitForExit(), std::optional<int>(0)) << "it ended by itself";
        for (const station::WindowInfo& w : station->ListWindows())
            EXPECT_NE(w.pid, started) << "its station entry is gone";
    }
}

} // namespace
