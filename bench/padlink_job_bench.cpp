// SPDX-License-Identifier: GPL-3.0-or-later
// A full read of the demo keypad and a write of its data into the blank keypad: once by Padlink's
// core in virtual time (the floor that its timers and the keypad's pace set), then by the real
// Padlink process in real time. Prints both times per job, their ratio against the 5 % goal,
// and the CPU time the Padlink process spent on each job.
#include "PadlinkClient.h"

#include <PadlinkHarness.h>

#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif

namespace fs = std::filesystem;
using namespace tastra;

namespace {

constexpr double kGoalRatio = 1.05;

struct Times {
    double readMs = -1;
    double writeMs = -1;
    double readCpuMs = -1;
    double writeCpuMs = -1;
};

Times VirtualJobs(const fs::path& root) {
    bench::PrepareFolders(root, {});
    fs::current_path(root / "bin");
    portgate::VirtualClock clock;
    portgate::SimulatedPort port(root / "port", clock);
    harness::PadlinkHarness h(port, clock, (root / "bin").string() + "/");
    h.Request(protocol::kLoadVxd);
    auto job = [&](std::uint64_t request) {
        bool finished = false;
        h.OnReply = [&](const harness::ReplyRecord& r) {
            finished = finished || r.Code == protocol::kFinished;
        };
        const std::int64_t start = h.NowMs();
        h.Request(request);
        h.RunUntil([&] { return finished; }, 600000);
        return finished ? double(h.NowMs() - start) : -1.0;
    };
    Times t;
    t.readMs = job(protocol::kReadTs);
    portgate::PortFolder(root / "port").Plug("blank");
    t.writeMs = job(protocol::kCopy);
    return t;
}

Times RealJobs(const fs::path& root) {
    bench::PrepareFolders(root, {PADLINK_PATH});
    bench::FastClient client(root);
    Times t;
    if (client.StartPadlink()) {
        client.Job(protocol::kLoadVxd);
        auto job = [&](std::uint64_t request, double& cpuMs) {
            const double cpu0 = bench::CpuMs(client.PadlinkPid());
            const double ms = client.Job(request);
            cpuMs = bench::CpuMs(client.PadlinkPid()) - cpu0;
            return ms;
        };
        t.readMs = job(protocol::kReadTs, t.readCpuMs);
        portgate::PortFolder(root / "port").Plug("blank");
        t.writeMs = job(protocol::kCopy, t.writeCpuMs);
    }
    client.ClosePadlink();
    return t;
}

void Report(const char* job, double virtualMs, double realMs, double cpuMs) {
    const double ratio = realMs / virtualMs;
    std::printf("%-34s virtual %8.0f ms  real %8.0f ms  ratio %.3f (goal <= %.2f: %s)  "
                "Padlink CPU %.0f ms\n",
                job, virtualMs, realMs, ratio, kGoalRatio,
                virtualMs > 0 && realMs > 0 && ratio <= kGoalRatio ? "met" : "MISSED", cpuMs);
}

} // namespace

int main() {
    char pattern[] = "/tmp/padlink-job-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = pattern;
    const fs::path previous = fs::current_path();
    const Times virt = VirtualJobs(temp / "virtual");
    fs::current_path(previous);
    const Times real = RealJobs(temp / "real");
    Report("full read of the demo keypad:", virt.readMs, real.readMs, real.readCpuMs);
    Report("write of its data into blank:", virt.writeMs, real.writeMs, real.writeCpuMs);
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return virt.readMs > 0 && real.readMs > 0 && virt.writeMs > 0 && real.writeMs > 0 ? 0 : 1;
}
