// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's start-up time: from starting the process until its window "Padlink" is in the
// station, where a client's first poll looks for it. Prints median, 90th percentile and the
// extremes over the runs (default 20, or the first argument) against the 200 ms goal.
#include <Protocol.h>
#include <Station.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 200;

pid_t StartPadlink(const fs::path& temp) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TASTRA_STATION", (temp / "station").c_str(), 1);
        ::setenv("TASTRA_PORT", (temp / "port").c_str(), 1);
        ::setenv("TASTRA_UI_LOG", (temp / "ui.log").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", temp.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(PADLINK_PATH, PADLINK_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Milliseconds until the window is listed, or a negative value when the process died first.
double MeasureOnce(const fs::path& temp, tastra::station::Station& client) {
    const auto t0 = Clock::now();
    const pid_t pid = StartPadlink(temp);
    if (pid < 0)
        return -1;
    double ms = -1;
    for (;;) {
        if (auto window = client.FindWindow(tastra::protocol::kServiceTitle)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            client.SendMessage(*window, tastra::station::kCloseMessage, 0, 0);
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return -1;
        if (Clock::now() - t0 > std::chrono::seconds(20))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Bounded: a service that does not end on the close message is killed.
    for (int i = 0; i < 2000 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char pattern[] = "/tmp/padlink-start-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = pattern;
    int status = 0;
    {
        tastra::station::Station client(temp / "station");
        MeasureOnce(temp, client); // warm-up: creates the port folder and fills the file cache
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            const double once = MeasureOnce(temp, client);
            if (once < 0) {
                std::fprintf(stderr, "Padlink did not start (run %d)\n", i + 1);
                status = 1;
                break;
            }
            ms.push_back(once);
        }
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            const double median = ms[ms.size() / 2];
            std::printf("Padlink start until its window is in the station: runs %zu  median %.1f ms"
                        "  p90 %.1f ms  min %.1f ms  max %.1f ms  (goal < %.0f ms: %s)\n",
                        ms.size(), median, ms[ms.size() * 9 / 10], ms.front(), ms.back(), kGoalMs,
                        median < kGoalMs ? "met" : "MISSED");
        }
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return status;
}
