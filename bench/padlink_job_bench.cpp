// A full read of the demo keypad and a write of its data into the blank keypad: once by Padlink's
// core in virtual time (the floor that its timers and the keypad's pace set), then by the real
// Padlink process in real time. Prints both times per job, their ratio against the 5 % goal,
// and the CPU time the Padlink process spent on each job.
#include <PadlinkHarness.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>
#include <Station.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif

namespace fs = std::filesystem;
using namespace tastra;
using SteadyTime = std::chrono::steady_clock;

namespace {

constexpr double kGoalRatio = 1.05;

struct Times {
    double readMs = -1;
    double writeMs = -1;
    double readCpuMs = -1;
    double writeCpuMs = -1;
};

// A fresh program folder with the read script, and a fresh port folder (demo plugged in).
void PrepareFolders(const fs::path& root) {
    fs::create_directories(root / "bin");
    fs::copy_file(fs::path(PADLINK_PATH).parent_path() / protocol::kReadScriptFile,
                  root / "bin" / protocol::kReadScriptFile, fs::copy_options::overwrite_existing);
    portgate::PortFolder(root / "port").EnsureReady();
}

Times VirtualJobs(const fs::path& root) {
    PrepareFolders(root);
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

// User plus system time of a process so far, in milliseconds.
double CpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

Times RealJobs(const fs::path& root) {
    PrepareFolders(root);
    fs::copy_file(PADLINK_PATH, root / "bin" / "Padlink", fs::copy_options::overwrite_existing);
    fs::create_directory(root / "station");
    fs::permissions(root / "station", fs::perms::owner_all);
    station::Station client(root / "station");
    const auto message = station::RegisterWindowMessage(protocol::kControlMessageName);
    bool finished = false;
    client.CreateWindow(
        "bench",
        [&](station::MessageId msg, station::WParam w, station::LParam) -> station::LResult {
            if (msg == message && w == protocol::kFinished)
                finished = true;
            return 0;
        });
    const std::string program = (root / "bin" / "Padlink").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir((root / "bin").c_str()) != 0)
            ::_exit(126);
        ::setenv("TASTRA_STATION", (root / "station").c_str(), 1);
        ::setenv("TASTRA_PORT", (root / "port").c_str(), 1);
        ::setenv("TASTRA_UI_LOG", (root / "ui.log").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Times t;
    std::optional<std::string> window;
    const auto startLimit = SteadyTime::now() + std::chrono::seconds(20);
    while (!(window = client.FindWindow(protocol::kServiceTitle)) && SteadyTime::now() < startLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (window) {
        client.BroadcastMessage(message, protocol::kLoadVxd, 0);
        auto job = [&](std::uint64_t request, double& cpuMs) {
            finished = false;
            const double cpu0 = CpuMs(pid);
            const auto t0 = SteadyTime::now();
            client.BroadcastMessage(message, request, 0);
            while (!finished && SteadyTime::now() - t0 < std::chrono::seconds(600))
                client.ServePending(1);
            cpuMs = CpuMs(pid) - cpu0;
            return finished
                       ? std::chrono::duration<double, std::milli>(SteadyTime::now() - t0).count()
                       : -1.0;
        };
        t.readMs = job(protocol::kReadTs, t.readCpuMs);
        portgate::PortFolder(root / "port").Plug("blank");
        t.writeMs = job(protocol::kCopy, t.writeCpuMs);
        client.SendMessage(*window, station::kCloseMessage, 0, 0);
    }
    for (int i = 0; i < 400 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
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
