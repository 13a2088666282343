// SPDX-License-Identifier: GPL-3.0-or-later
// Jobs as users run them, on the simulated demo keypad: `tastra identify`, `tastra read` and a
// verified `tastra write` (into the blank keypad) as whole commands without a display or UI log,
// and a read through Mirrorpad's windows (offscreen, boxes answered through the UI log). Each is
// paired with the same Padlink jobs driven by a client that answers at once, from Padlink's
// start to its close: the floor. Rounds alternate floor and user run, so that a drift of the
// machine's speed hits both; prints the medians and the median ratio against the 3 % goal.
// Beside the floor it shows the floor paced by the waits that the link is given (the start
// poll, the identify and job ticks, the comparison pause): what is left between that and the
// run is time that no given wait accounts for.
//
//   client_job_bench [--rounds N] [identify] [read] [write] [mirrorpad]
#include "PadlinkClient.h"

#include <LiveRig.h>

#include <CopyFrm.h>
#include <PortFolder.h>
#include <Protocol.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TASTRA_PATH
#error "TASTRA_PATH must name the tastra program"
#endif

namespace fs = std::filesystem;
using namespace tastra;
using SteadyTime = std::chrono::steady_clock;

namespace {

constexpr double kGoalRatio = 1.03;

// The link's given waits: a client sees Padlink's window, and each job's completion, only at the
// end of a sleep of its poll or wait, and it pauses before it keeps the comparison copy.
constexpr double kStartPollMs = 500;
constexpr double kIdentifyTickMs = 250;
constexpr double kJobTickMs = 100;
constexpr double kComparePauseMs = 500;

// The time a wait of `tickMs` sleeps spend to see something that came after `ms`.
double PacedBy(double ms, double tickMs) {
    return std::ceil(ms / tickMs) * tickMs;
}

struct FloorTimes {
    double ms = -1;
    double pacedMs = -1; // with the link's given waits
};

double MsSince(SteadyTime::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyTime::now() - t0).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One benchmark folder: the programs, the port with its two keypads and the station.
class Bench {
public:
    explicit Bench(const fs::path& root) : root_(root), port_(root / "port") {
        bench::PrepareFolders(root_, {PADLINK_PATH, TASTRA_PATH});
        pristineBlank_ = root_ / "blank.image";
        fs::copy_file(port_.ImagePath("blank"), pristineBlank_);
    }

    const fs::path& Root() const { return root_; }
    fs::path DemoData() const { return root_ / "demo.TSP"; }

    // The demo keypad plugged in, or the blank one as it came, unprogrammed.
    void PlugDemo() const { port_.Plug("demo"); }
    void PlugPristineBlank() const {
        fs::copy_file(pristineBlank_, port_.ImagePath("blank"),
                      fs::copy_options::overwrite_existing);
        port_.Plug("blank");
    }

    // The floor of a command: Padlink started, the driver loaded, the keypad identified, then
    // `jobs` (read or write; a verifying read last when `verified`), then the close; milliseconds
    // from the start to the answered close, negative when a step failed.
    FloorTimes Floor(const std::vector<std::uint64_t>& jobs, bool verified = false) const {
        const std::uintmax_t boxes = BoxLogSize();
        bench::FastClient client(root_);
        const auto t0 = SteadyTime::now();
        if (!client.StartPadlink())
            return {};
        const double started = MsSince(t0);
        // Padlink answers the driver request from inside its handler, so that wait never sleeps.
        double pacing = PacedBy(started, kStartPollMs) - started;
        if (client.Job(protocol::kLoadVxd) < 0)
            return {};
        client.PrepareIdentifyScript();
        const double identify = client.Job(protocol::kRunScript);
        if (identify < 0)
            return {};
        pacing += PacedBy(identify, kIdentifyTickMs) - identify;
        for (const std::uint64_t job : jobs) {
            const double ms = client.Job(job);
            if (ms < 0)
                return {};
            pacing += PacedBy(ms, kJobTickMs) - ms;
        }
        if (verified)
            pacing += kComparePauseMs;
        client.SendClose();
        const double ms = MsSince(t0);
        client.ClosePadlink();
        // A box of Padlink's means a job that did not run as a user's would.
        if (BoxLogSize() != boxes) {
            std::fprintf(stderr, "Padlink showed boxes, see %s\n", (root_ / "ui.log").c_str());
            return {};
        }
        return {ms, ms + pacing};
    }

    // `tastra args...` as a user runs it from a shell without a display; the milliseconds until
    // it ended, or negative when it failed.
    double Tastra(const std::vector<std::string>& args) const {
        const auto t0 = SteadyTime::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            bench::ExportFolders(root_, false);
            const int out = ::open((root_ / "tastra.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0)
                ::_exit(126);
            const std::string program = (root_ / "bin" / "tastra").string();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        const double ms = MsSince(t0);
        WaitForPadlinkGone();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "tastra failed, see %s\n", (root_ / "tastra.out").c_str());
            return -1;
        }
        return ms;
    }

private:
    std::uintmax_t BoxLogSize() const {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(root_ / "ui.log", missing);
        return missing ? 0 : size;
    }

    // The Padlink that a command started ends after the command; the next run must not find it.
    void WaitForPadlinkGone() const {
        station::Station look(root_ / "station");
        for (int i = 0; i < 200 && look.FindWindow(protocol::kServiceTitle); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    fs::path root_;
    portgate::PortFolder port_;
    fs::path pristineBlank_;
};

// Read Source Tastra pressed in Mirrorpad's main window, Read pressed as soon as the dialog
// shows, until the window shows the data as loaded and is closed; negative when it failed.
double MirrorpadRead() {
    copy::testing::LiveRig<copy::TFrmCopy> rig("Mirrorpad");
    const auto t0 = SteadyTime::now();
    rig.PressBeginWhenShown();
    rig.frm.CmdRead->click();
    const bool loaded = rig.frm.LblData->text().startsWith("Loaded at ");
    rig.frm.close();
    const double ms = MsSince(t0);
    if (!loaded)
        std::fprintf(stderr, "Mirrorpad did not read: %s\n", qPrintable(rig.frm.LblData->text()));
    return loaded ? ms : -1;
}

struct Case {
    const char* name;
    const char* label;
    std::function<FloorTimes(Bench&)> floor;
    std::function<double(Bench&)> run;
};

struct Figures {
    std::vector<double> floors, paced, runs, ratios, pacedRatios;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<std::string_view> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            chosen.push_back(arg);
    }
    char pattern[] = "/tmp/client-job-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = pattern;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    QApplication app(argc, argv);
    int status = 0;
    {
        Bench b(temp);
        const std::string demo = b.DemoData().string();
        const auto readFloor = [](Bench& b) {
            b.PlugDemo();
            return b.Floor({protocol::kReadTs});
        };
        std::vector<Case> cases = {
            {"identify", "tastra identify",
             [](Bench& b) {
                 b.PlugDemo();
                 return b.Floor({});
             },
             [](Bench& b) {
                 b.PlugDemo();
                 return b.Tastra({"identify"});
             }},
            {"read", "tastra read", readFloor,
             [&](Bench& b) {
                 b.PlugDemo();
                 return b.Tastra({"read", demo});
             }},
            {"write", "tastra write (verified)",
             [&](Bench& b) {
                 // The data file that the command's open would make the working data file.
                 b.PlugPristineBlank();
                 fs::copy_file(demo, b.Root() / "bin" / protocol::kDataFile,
                               fs::copy_options::overwrite_existing);
                 return b.Floor({protocol::kCopy, protocol::kReadTs}, true);
             },
             [&](Bench& b) {
                 b.PlugPristineBlank();
                 return b.Tastra({"write", demo});
             }},
            {"mirrorpad", "Mirrorpad read (windows)", readFloor,
             [](Bench&) { return MirrorpadRead(); }},
        };
        std::erase_if(cases, [&](const Case& c) {
            return !chosen.empty() && std::ranges::find(chosen, c.name) == chosen.end();
        });

        std::vector<Figures> figures(cases.size());

        // Warm-up, which also reads the demo keypad's data for the write.
        b.PlugDemo();
        if (b.Tastra({"read", demo}) < 0)
            status = 1;
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                Figures& f = figures[i];
                const FloorTimes floor = c.floor(b);
                const double run = c.run(b);
                if (floor.ms < 0 || run < 0) {
                    std::fprintf(stderr, "%s failed in round %d\n", c.name, round + 1);
                    status = 1;
                    break;
                }
                f.floors.push_back(floor.ms);
                f.paced.push_back(floor.pacedMs);
                f.runs.push_back(run);
                f.ratios.push_back(run / floor.ms);
                f.pacedRatios.push_back(run / floor.pacedMs);
                std::fprintf(stderr,
                             "round %d %-9s floor %8.0f ms  with the waits %8.0f ms  run %8.0f ms"
                             "  ratio %.3f (%.3f to the waits)\n",
                             round + 1, c.name, floor.ms, floor.pacedMs, run, run / floor.ms,
                             run / floor.pacedMs);
            }
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Figures& f = figures[i];
            if (f.ratios.empty())
                continue;
            const double ratio = Median(f.ratios);
            std::printf("%-26s floor %8.0f ms  run %8.0f ms  ratio %.3f (%.3f to %.3f, %zu "
                        "rounds; goal <= %.2f: %s)\n",
                        c.label, Median(f.floors), Median(f.runs), ratio,
                        *std::ranges::min_element(f.ratios), *std::ranges::max_element(f.ratios),
                        f.ratios.size(), kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
            std::printf("%-26s floor with the link's given waits %8.0f ms  ratio %.3f\n", "",
                        Median(f.paced), Median(f.pacedRatios));
        }
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return status;
}
