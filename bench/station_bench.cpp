// SPDX-License-Identifier: GPL-3.0-or-later
// Latency of a synchronous send between two processes, and of a broadcast to 1, 4 and 16
// windows owned by another process. Prints median and 99th percentile in microseconds.
#include <Station.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tastra::station;
namespace fs = std::filesystem;

namespace {

// Forks a peer that opens a Station on the folder, creates `windows` windows named bench0, bench1,
// and so on, each answering with its wParam, then serves forever. The parent blocks on the pipe
// until the child writes one byte after its last window exists, so lookups and broadcasts always
// find every window.
pid_t StartPeer(const fs::path& folder, int windows) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        Station st(folder);
        for (int i = 0; i < windows; ++i)
            st.CreateWindow("bench" + std::to_string(i),
                            [](MessageId, WParam w, LParam) { return LResult(w); });
        (void)!write(ready[1], "R", 1);
        // The peer never leaves this loop; main ends it with SIGKILL.
        for (;;)
            st.ServePending(-1);
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    return pid;
}

// Runs a tenth of the rounds untimed first, then times each call alone. After sorting, the median
// is at size/2 and the 99th percentile at size*99/100. For 5000 rounds, these are indices 2500 and
// 4950.
template <class F> void Measure(const char* what, int rounds, F once) {
    for (int i = 0; i < rounds / 10; ++i)
        once(); // warm-up
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        once();
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-28s rounds %5d  median %8.1f us  p99 %8.1f us\n", what, rounds,
                us[us.size() / 2], us[us.size() * 99 / 100]);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/station-bench-XXXXXX";
    const fs::path folder = mkdtemp(tmpl);
    {
        pid_t peer = StartPeer(folder, 1);
        Station st(folder);
        // The peer made bench0 before StartPeer returned, so the lookup is expected to find it.
        const std::string id = *st.FindWindow("bench0");
        Measure("send to one window", 5000, [&] { st.SendMessage(id, 0xC001, 1, 0); });
        Measure("broadcast to 1 window", 2000, [&] { st.BroadcastMessage(0xC001, 1, 0); });
        // The peer is killed and reaped before its folder is reused.
        kill(peer, SIGKILL);
        waitpid(peer, nullptr, 0);
    }
    for (int n : {4, 16}) {
        // The folder is wiped and made again so that a broadcast reaches only the new peer's
        // windows. owner_all gives it back the owner-only mode mkdtemp created it with.
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        pid_t peer = StartPeer(folder, n);
        Station st(folder);
        std::string label = "broadcast to " + std::to_string(n) + " windows";
        Measure(label.c_str(), 1000, [&] { st.BroadcastMessage(0xC001, 1, 0); });
        kill(peer, SIGKILL);
        waitpid(peer, nullptr, 0);
    }
    fs::remove_all(folder);
    return 0;
}
