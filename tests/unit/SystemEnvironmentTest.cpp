// SPDX-License-Identifier: GPL-3.0-or-later
// The production environment's own parts: the link over a real station, and starting a program
// in the program folder.
#include <FakeLinkEnvironment.h>

#include <ServiceLink.h>
#include <SystemEnvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tastra::link {
namespace {

using testing::ReadWhole;
using testing::TempFolder;
using testing::WriteWhole;

// The user side answers nothing; these tests do not reach it.
class HeadlessEnvironment : public SystemEnvironment {
public:
    using SystemEnvironment::SystemEnvironment;
};

// The stand-in services of these tests are windows of the test itself: like Padlink, the process
// runs in the working folder the service serves, for as long as the object lives.
struct RunIn {
    explicit RunIn(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~RunIn() { std::filesystem::current_path(before); }
    std::filesystem::path before = std::filesystem::current_path();
};

TEST(SystemEnvironmentTest, LinkBindsLoadsTheDriverAndClosesOverTheStation) {
    TempFolder dir;
    RunIn service(dir.Path());
    station::Station station(dir.Path() / "station");
    WriteWhole(dir.Path() / "Padlink", "");
    HeadlessEnvironment env(station, (dir.Path() / "Mirrorpad").string());
    ServiceLink link(env);

    // A stand-in service window that answers the driver request from inside its handler.
    const auto message = station::RegisterWindowMessage("DirAZ137");
    std::vector<station::WParam> requests;
    bool closed = false;
    station.CreateWindow(
        "Padlink",
        [&](station::MessageId msg, station::WParam w, station::LParam) -> station::LResult {
            if (msg == station::kCloseMessage)
                closed = true;
            if (msg == message && w >= 1 && w <= 5) {
                requests.push_back(w);
                station.BroadcastMessage(message, 10, 0);
            }
            return 0;
        });
    // The program's own window forwards the control message to the link.
    station.CreateWindow(
        "Tastra Copy Program for PS/2",
        [&](station::MessageId msg, station::WParam w, station::LParam l) -> station::LResult {
            if (msg == link.Status().ControlMessage)
                link.HandleServiceReply(w, l);
            return 0;
        });

    ASSERT_TRUE(link.BindService(nullptr)) << link.Status().LastFailure;
    EXPECT_EQ(link.Status().ControlMessage, message);
    EXPECT_EQ(link.Status().ProgramFolder, dir.Path().string() + "/");
    ASSERT_TRUE(link.LoadPortDriver());
    EXPECT_EQ(requests, std::vector<station::WParam>{2});
    link.CloseService();
    EXPECT_TRUE(closed);
}

// A program of its own on the station of `dir`, with the working folder `working` there.
struct Program {
    Program(const TempFolder& dir, const char* working)
        : station(dir.Path() / "station"), env(station, (dir.Path() / "Mirrorpad").string()),
          link(env) {
        std::filesystem::create_directory(dir.Path() / working);
        env.SetWorkingFolder((dir.Path() / working).string() + "/");
    }
    station::Station station;
    HeadlessEnvironment env;
    ServiceLink link;
};

// A stand-in Padlink window on the station of `dir`; the close message ends it.
struct StandInService {
    explicit StandInService(const TempFolder& dir) : station(dir.Path() / "station") {
        WriteWhole(dir.Path() / "Padlink", "");
        window = station.CreateWindow(
            "Padlink", [this](station::MessageId msg, station::WParam, station::LParam) {
                if (msg == station::kCloseMessage) {
                    ++closes;
                    station.DestroyWindow(window);
                }
                return station::LResult{0};
            });
    }
    station::Station station;
    std::string window;
    int closes = 0;
};

// Programs with different working folders that share a station share one job lock, so that
// their jobs never mix; and a Padlink serves the one working folder it runs in: a program of
// another cannot use it, since its files would never reach it.
TEST(SystemEnvironmentTest, ProgramsWithOtherWorkingFoldersShareTheJobLockOfTheirStation) {
    TempFolder dir;
    RunIn serving(dir.Path() / "a");
    StandInService service(dir);
    Program a(dir, "a");
    Program b(dir, "b");
    ASSERT_TRUE(a.link.BindService(nullptr)) << a.link.Status().LastFailure;
    EXPECT_FALSE(b.link.BindService(nullptr));
    EXPECT_EQ(b.link.Status().LastFailure,
              std::string(kKeypadInUseText) + ": Padlink is running for the working folder " +
                  (dir.Path() / "a").string() + ", not " + (dir.Path() / "b").string() + "/");

    ASSERT_TRUE(a.link.BeginJobBatch());
    EXPECT_FALSE(b.link.BeginJobBatch());
    EXPECT_EQ(b.link.Status().LastFailure, kKeypadInUseText);
    a.link.EndJobBatch();
    EXPECT_TRUE(b.link.BeginJobBatch()) << b.link.Status().LastFailure;
    b.link.EndJobBatch();
}

// A program closes Padlink only when no other program that bound to it lives; a program whose
// Padlink has gone knows it, so that it binds again.
TEST(SystemEnvironmentTest, PadlinkIsClosedByTheLastProgramThatUsesIt) {
    TempFolder dir;
    RunIn serving(dir.Path() / "a");
    StandInService service(dir);
    std::optional<Program> mirrorpad(std::in_place, dir, "a");
    Program client(dir, "a");
    ASSERT_TRUE(mirrorpad->link.BindService(nullptr));
    ASSERT_TRUE(client.link.BindService(nullptr));

    client.link.CloseService();
    service.station.ServePending(0);
    EXPECT_EQ(service.closes, 0) << "the other program still uses it";
    EXPECT_FALSE(mirrorpad->link.ServiceGone());

    // A program that ended without closing it (killed) uses it no more: its windows go with it.
    std::optional<Program> killed(std::in_place, dir, "a");
    ASSERT_TRUE(killed->link.BindService(nullptr));
    killed.reset();
    std::thread closer([&] { mirrorpad->link.CloseService(); });
    while (service.closes == 0 && service.station.ServePending(3000) > 0) {
    }
    closer.join();
    EXPECT_EQ(service.closes, 1);
    EXPECT_TRUE(client.link.ServiceGone());
}

// Padlink's replies are synchronous sends: a client that sleeps in a wait must answer them as they
// come, not at its next look at the queue, and still sleep as long as it was asked to.
TEST(SystemEnvironmentTest, SleepAnswersEachMessageAsItArrivesAndSleepsTheWholeTime) {
    TempFolder dir;
    station::Station station(dir.Path() / "station");
    HeadlessEnvironment env(station, (dir.Path() / "Mirrorpad").string());
    std::vector<station::WParam> served;
    const std::string window = station.CreateWindow(
        "Tastra client", [&](station::MessageId, station::WParam w, station::LParam) {
            served.push_back(w);
            return station::LResult{7};
        });
    // Another process's station: its sends reach the window over the socket.
    station::Station peer(dir.Path() / "station", 2000);
    std::optional<station::LResult> first;
    std::optional<station::LResult> second;
    // The second send goes out only once the first was answered, so both answers mean that the
    // sleep served messages more than once.
    std::thread sender([&] {
        first = peer.SendMessage(window, 0xC001, 11, 0);
        second = peer.SendMessage(window, 0xC001, 10, 0);
    });

    const auto start = std::chrono::steady_clock::now();
    env.Sleep(1000);
    const auto slept = std::chrono::steady_clock::now() - start;
    sender.join();

    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 7);
    EXPECT_EQ(served, (std::vector<station::WParam>{11, 10}));
    EXPECT_GE(slept, std::chrono::milliseconds(1000)) << "a served message must not end the sleep";
}

TEST(SystemEnvironmentTest, StartsTheProgramInTheProgramFolder) {
    TempFolder dir;
    station::Station station(dir.Path() / "station");
    HeadlessEnvironment env(station, (dir.Path() / "Mirrorpad").string());
    const auto program = dir.Path() / "Padlink";
    WriteWhole(program, "#!/bin/sh\npwd > started.tmp && mv started.tmp started.txt\n");
    ::chmod(program.c_str(), 0755);
    const std::string folder = dir.Path().string() + "/";

    ASSERT_EQ(env.StartProgram(program.string(), folder), 0u);
    const auto started = dir.Path() / "started.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWhole(started), dir.Path().string() + "\n");

    EXPECT_EQ(env.StartProgram((dir.Path() / "missing").string(), folder), 2u);
}

TEST(SystemEnvironmentTest, StartVariablesReachOnlyTheStartedProgram) {
    TempFolder dir;
    station::Station station(dir.Path() / "station");
    HeadlessEnvironment env(station, (dir.Path() / "Mirrorpad").string());
    const auto program = dir.Path() / "Padlink";
    WriteWhole(program, "#!/bin/sh\necho \"$TASTRA_UI_LOG|$TASTRA_TEST_KEPT\" > env.tmp && "
                        "mv env.tmp env.txt\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("TASTRA_UI_LOG", "/the/user's/log", 1);
    ::setenv("TASTRA_TEST_KEPT", "kept", 1);

    env.SetStartVariable("TASTRA_UI_LOG", "/first");
    env.SetStartVariable("TASTRA_UI_LOG", "/own/log");
    ASSERT_EQ(env.StartProgram(program.string(), dir.Path().string() + "/"), 0u);
    const auto written = dir.Path() / "env.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(written); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWhole(written), "/own/log|kept\n");
    EXPECT_STREQ(std::getenv("TASTRA_UI_LOG"), "/the/user's/log");
    ::unsetenv("TASTRA_UI_LOG");
    ::unsetenv("TASTRA_TEST_KEPT");
}

} // namespace
} // namespace tastra::link
