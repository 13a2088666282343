// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink at rest: started, the driver open, no job. Prints the share of one core that the
// process used over the period (default 60 s, or the first argument in seconds), from the
// kernel's account of its threads' time on a processor, against the 0.2 % goal.
#include "PadlinkClient.h"

#include <Protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tastra;

namespace {

constexpr double kGoalPercent = 0.2;

// Nanoseconds that the process's threads have run so far; negative when it is gone.
double RunNs(pid_t pid) {
    std::error_code ec;
    double total = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    return any ? total : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    char pattern[] = "/tmp/padlink-idle-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = pattern;
    int status = 1;
    {
        bench::PrepareFolders(temp, {PADLINK_PATH});
        bench::FastClient client(temp);
        if (client.StartPadlink() && client.Job(protocol::kLoadVxd) >= 0) {
            const pid_t pid = client.PadlinkPid();
            // The start's own work is over before the count begins.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double ns0 = RunNs(pid);
            const double cpu0 = bench::CpuMs(pid);
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double ns1 = RunNs(pid);
            const double cpu1 = bench::CpuMs(pid);
            const double wallMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (ns0 >= 0 && ns1 >= 0) {
                const double percent = (ns1 - ns0) / 1e6 / wallMs * 100;
                std::printf("Padlink idle with the driver open, over %.0f s: %.3f %% of a core "
                            "(%.1f ms on a processor; user+system %.0f ms)  (goal < %.1f %%: "
                            "%s)\n",
                            wallMs / 1000, percent, (ns1 - ns0) / 1e6, cpu1 - cpu0, kGoalPercent,
                            percent < kGoalPercent ? "met" : "MISSED");
                status = 0;
            }
        } else {
            std::fprintf(stderr, "Padlink did not start or did not open its driver\n");
        }
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return status;
}
