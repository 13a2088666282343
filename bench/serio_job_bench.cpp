// SPDX-License-Identifier: GPL-3.0-or-later
// The real-keypad backends against the simulated port, all in the real Padlink process in real
// time: a full read of the demo keypad and a write of its data into the blank keypad, once on the
// simulated port, once through keypads served on pseudo-terminals (`tastra keypad serve`) with
// TASTRA_PORT=serio:<terminal>, and, when tastra has the simulated bridge built in, through the
// bridge's firmware on a simulated board (`tastra bridge simulate`) at the keypad's slowest and
// fastest clock with TASTRA_PORT=serial:<terminal>. Prints the times of each job and their ratio
// against the goal (5 % for serio, 10 % for the bridge), per round (default 1, or the first
// argument) and the median over the rounds.
#include <PortFolder.h>
#include <Protocol.h>
#include <ServedKeypad.h>
#include <Station.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif
#ifndef TASTRA_PATH
#error "TASTRA_PATH must name the tastra tool"
#endif

namespace fs = std::filesystem;
using namespace tastra;
using SteadyTime = std::chrono::steady_clock;

namespace {

constexpr double kSerioGoal = 1.05;
constexpr double kBridgeGoal = 1.10;
constexpr int kBridgeClocks[] = {10000, 16700};

struct Times {
    double readMs = -1;
    double writeMs = -1;
    bool copied = false; // the blank keypad holds the demo's programming afterwards
};

// A fresh program folder with Padlink and the read script, a station and a port folder.
void Prepare(const fs::path& root) {
    fs::create_directories(root / "bin");
    fs::permissions(root, fs::perms::owner_all); // Padlink's XDG_RUNTIME_DIR
    fs::copy_file(PADLINK_PATH, root / "bin" / "Padlink");
    fs::copy_file(fs::path(PADLINK_PATH).parent_path() / protocol::kReadScriptFile,
                  root / "bin" / protocol::kReadScriptFile);
    fs::create_directory(root / "station");
    fs::permissions(root / "station", fs::perms::owner_all);
    portgate::PortFolder(root / "port").EnsureReady();
}

// One job by a Padlink of its own on the port `port` (a TASTRA_PORT value): the milliseconds
// from the request to its completion reply, or -1.
double TimeJob(const fs::path& root, const std::string& port, std::uint64_t request) {
    station::Station client(root / "station");
    const auto message = station::RegisterWindowMessage(protocol::kControlMessageName);
    bool finished = false;
    const std::string window = client.CreateWindow(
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
        ::setenv("TASTRA_PORT", port.c_str(), 1);
        ::setenv("TASTRA_UI_LOG", (root / "ui.log").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double ms = -1;
    std::optional<std::string> padlink;
    const auto startLimit = SteadyTime::now() + std::chrono::seconds(20);
    while (!(padlink = client.FindWindow(protocol::kServiceTitle)) &&
           SteadyTime::now() < startLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (padlink) {
        client.BroadcastMessage(message, protocol::kLoadVxd, 0);
        if (finished) {
            finished = false;
            const auto t0 = SteadyTime::now();
            client.BroadcastMessage(message, request, 0);
            while (!finished && SteadyTime::now() - t0 < std::chrono::seconds(600))
                client.ServePending(1);
            if (finished)
                ms = std::chrono::duration<double, std::milli>(SteadyTime::now() - t0).count();
        }
        client.SendMessage(*padlink, station::kCloseMessage, 0, 0);
    }
    for (int i = 0; i < 1000 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    client.DestroyWindow(window);
    return ms;
}

bool Copied(const fs::path& root) {
    const portgate::PortFolder port(root / "port");
    const auto demo = portgate::LoadImage(port.ImagePath("demo"));
    const auto blank = portgate::LoadImage(port.ImagePath("blank"));
    return demo.layers[0] == blank.layers[0] && demo.layers[1] == blank.layers[1] &&
           demo.delay == blank.delay;
}

Times Simulated(const fs::path& root) {
    Prepare(root);
    const std::string port = (root / "port").string();
    Times t;
    t.readMs = TimeJob(root, port, protocol::kReadTs);
    portgate::PortFolder(root / "port").Plug("blank");
    t.writeMs = TimeJob(root, port, protocol::kCopy);
    t.copied = Copied(root);
    return t;
}

// The arguments of the tastra command that serves keypad NAME on a terminal.
using ServeCommand = std::function<std::vector<std::string>(const std::string& name)>;

// The two jobs with each keypad served on a terminal of its own, the port `prefix` + terminal.
Times Served(const fs::path& root, const ServeCommand& serve, const std::string& prefix) {
    Prepare(root);
    Times t;
    {
        harness::ServedKeypad demo(TASTRA_PATH, root / "port", serve("demo"));
        t.readMs = TimeJob(root, prefix + demo.Path(), protocol::kReadTs);
    }
    {
        harness::ServedKeypad blank(TASTRA_PATH, root / "port", serve("blank"));
        t.writeMs = TimeJob(root, prefix + blank.Path(), protocol::kCopy);
    }
    t.copied = Copied(root);
    return t;
}

// Whether this tastra was built with the simulated bridge (its command exists either way).
constexpr bool kBridgeBuiltIn =
#ifdef TASTRA_BRIDGE_SIMULATED
    true;
#else
    false;
#endif

void Report(const char* job, const std::string& backend, double simulatedMs, double otherMs,
            double goal) {
    const double ratio = otherMs / simulatedMs;
    std::printf("  %-31s simulated %7.0f ms  %-13s %7.0f ms  ratio %.3f (goal <= %.2f: %s)\n", job,
                simulatedMs, backend.c_str(), otherMs, ratio, goal,
                simulatedMs > 0 && otherMs > 0 && ratio <= goal ? "met" : "MISSED");
}

struct Backend {
    std::string name;
    ServeCommand serve;
    std::string prefix;
    double goal;
    std::vector<double> readRatios, writeRatios;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    char pattern[] = "/tmp/serio-job-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = pattern;
    std::vector<Backend> backends;
    backends.push_back({"serio",
                        [](const std::string& name) {
                            return std::vector<std::string>{"keypad", "serve", name};
                        },
                        "serio:",
                        kSerioGoal,
                        {},
                        {}});
    if (kBridgeBuiltIn) {
        for (const int hz : kBridgeClocks)
            backends.push_back(
                {"bridge " + std::to_string(hz / 1000) + "." + std::to_string(hz / 100 % 10) + "k",
                 [hz](const std::string& name) {
                     return std::vector<std::string>{"bridge", "simulate", name, "--clock",
                                                     std::to_string(hz)};
                 },
                 "serial:",
                 kBridgeGoal,
                 {},
                 {}});
    } else {
        std::printf("tastra has no simulated bridge built in: the bridge is left out\n");
    }
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        const Times simulated = Simulated(temp / ("simulated-" + std::to_string(r)));
        std::printf("round %d\n", r + 1);
        for (Backend& backend : backends) {
            const Times other = Served(temp / (backend.name + "-" + std::to_string(r)),
                                       backend.serve, backend.prefix);
            if (!simulated.copied || !other.copied)
                std::printf("  (a write did not copy the keypad: %s)\n", backend.name.c_str());
            Report("full read of the demo keypad:", backend.name, simulated.readMs, other.readMs,
                   backend.goal);
            Report("write of its data into blank:", backend.name, simulated.writeMs, other.writeMs,
                   backend.goal);
            backend.readRatios.push_back(other.readMs / simulated.readMs);
            backend.writeRatios.push_back(other.writeMs / simulated.writeMs);
            ok = ok && simulated.copied && other.copied && simulated.readMs > 0 &&
                 other.readMs > 0 && simulated.writeMs > 0 && other.writeMs > 0;
        }
    }
    if (rounds > 1)
        for (const Backend& backend : backends)
            std::printf("%s: median ratio over %d rounds: read %.3f, write %.3f\n",
                        backend.name.c_str(), rounds, Median(backend.readRatios),
                        Median(backend.writeRatios));
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return ok ? 0 : 1;
}
