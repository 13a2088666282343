// The production environment's own parts: the link over a real station, and starting a program
// in the program folder.
#include "FakeLinkEnvironment.h"

#include <ServiceLink.h>
#include <SystemEnvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace tastra::link {
namespace {

using testing::ReadWhole;
using testing::TempFolder;
using testing::WriteWhole;

// The user side answers nothing; these tests do not reach it.
class HeadlessEnvironment : public SystemEnvironment {
public:
    using SystemEnvironment::SystemEnvironment;
    void Beep() override {}
    void SetBusyCursor(bool) override {}
    void ShowMessage(OwnerRef, const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseOpenFile(OwnerRef, const std::string&, const std::string&,
                                              const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseSaveFile(OwnerRef, const std::string&, const std::string&,
                                              const std::string&) override {
        return std::nullopt;
    }
    void SetProgressHint(ProgressBarRef, const std::string&) override {}
    void SetProgressPosition(ProgressBarRef, int) override {}
};

TEST(SystemEnvironmentTest, LinkBindsLoadsTheDriverAndClosesOverTheStation) {
    TempFolder dir;
    station::Station station(dir.Path / "station");
    WriteWhole(dir.Path / "Padlink", "");
    HeadlessEnvironment env(station, (dir.Path / "Mirrorpad").string());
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
            if (msg == link.ControlMessage)
                link.HandleServiceReply(w, l);
            return 0;
        });

    ASSERT_TRUE(link.BindService(nullptr, nullptr)) << link.LinkErrorText;
    EXPECT_EQ(link.ControlMessage, message);
    EXPECT_EQ(link.ProgramFolder, dir.Path.string() + "/");
    ASSERT_TRUE(link.LoadPortDriver());
    EXPECT_EQ(requests, std::vector<station::WParam>{2});
    link.CloseService();
    EXPECT_TRUE(closed);
}

TEST(SystemEnvironmentTest, StartsTheProgramInTheProgramFolder) {
    TempFolder dir;
    station::Station station(dir.Path / "station");
    HeadlessEnvironment env(station, (dir.Path / "Mirrorpad").string());
    const auto program = dir.Path / "Padlink";
    WriteWhole(program, "#!/bin/sh\npwd > started.tmp && mv started.tmp started.txt\n");
    ::chmod(program.c_str(), 0755);
    const std::string folder = dir.Path.string() + "/";

    ASSERT_EQ(env.StartProgram(program.string(), folder), 0u);
    const auto started = dir.Path / "started.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWhole(started), dir.Path.string() + "\n");

    EXPECT_EQ(env.StartProgram((dir.Path / "missing").string(), folder), 2u);
}

TEST(SystemEnvironmentTest, StartVariablesReachOnlyTheStartedProgram) {
    TempFolder dir;
    station::Station station(dir.Path / "station");
    HeadlessEnvironment env(station, (dir.Path / "Mirrorpad").string());
    const auto program = dir.Path / "Padlink";
    WriteWhole(program, "#!/bin/sh\necho \"$TASTRA_UI_LOG|$TASTRA_TEST_KEPT\" > env.tmp && "
                        "mv env.tmp env.txt\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("TASTRA_UI_LOG", "/the/user's/log", 1);
    ::setenv("TASTRA_TEST_KEPT", "kept", 1);

    env.SetStartVariable("TASTRA_UI_LOG", "/first");
    env.SetStartVariable("TASTRA_UI_LOG", "/own/log");
    ASSERT_EQ(env.StartProgram(program.string(), dir.Path.string() + "/"), 0u);
    const auto written = dir.Path / "env.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(written); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWhole(written), "/own/log|kept\n");
    EXPECT_STREQ(std::getenv("TASTRA_UI_LOG"), "/the/user's/log");
    ::unsetenv("TASTRA_UI_LOG");
    ::unsetenv("TASTRA_TEST_KEPT");
}

} // namespace
} // namespace tastra::link
