// The real Padlink process on a temporary station and port folder, driven as a client drives it:
// requests by broadcast, replies seen before the broadcast returns, the close message, and the
// message boxes it would have shown, read from its TASTRA_UI_LOG file.
#include <TempFolder.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <Station.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif

namespace {

using namespace tastra;
using Reply = std::pair<station::WParam, station::LParam>;

// Bounded waits against a live process: generous limits that only a hung or dead service meets.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kExitLimit = std::chrono::seconds(20);

class PadlinkProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(temp / "station");
        std::filesystem::permissions(temp / "station", std::filesystem::perms::owner_all);
        client.emplace(temp / "station");
        controlMessage = station::RegisterWindowMessage(protocol::kControlMessageName);
        client->CreateWindow("client",
                             [this](station::MessageId msg, station::WParam w,
                                    station::LParam l) -> station::LResult {
                                 if (msg == controlMessage && w >= protocol::kFinished)
                                     replies.emplace_back(w, l);
                                 return 0;
                             });
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void Start() {
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TASTRA_STATION", (temp / "station").c_str(), 1);
            ::setenv("TASTRA_PORT", (temp / "port").c_str(), 1);
            ::setenv("TASTRA_UI_LOG", (temp / "ui.log").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(PADLINK_PATH, PADLINK_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto limit = std::chrono::steady_clock::now() + kStartLimit;
        while (!(window = client->FindWindow(protocol::kServiceTitle))) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "Padlink never registered";
            ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "Padlink ended at start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The exit status once the process has ended, or nothing when it is still running at the
    // limit.
    std::optional<int> WaitForExit() {
        const auto limit = std::chrono::steady_clock::now() + kExitLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            client->ServePending(10);
        }
        return std::nullopt;
    }

    std::vector<Reply> Broadcast(station::WParam request) {
        replies.clear();
        client->BroadcastMessage(controlMessage, request, 0);
        return replies; // whatever arrived before the broadcast returned
    }

    std::string UiLog() const {
        std::ifstream in(temp / "ui.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    harness::TempFolder temp{"padlink-process"};
    std::optional<station::Station> client;
    station::MessageId controlMessage = 0;
    std::vector<Reply> replies;
    pid_t pid = -1;
    std::optional<std::string> window;
};

TEST_F(PadlinkProcess, AnswersLoadVxdAndLoadUsbBeforeTheBroadcastReturnsAndEndsOnClose) {
    Start();
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}));
    EXPECT_EQ(Broadcast(protocol::kLoadUsb), (std::vector<Reply>{{10, 1}}));
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{{10, 0}}));
    EXPECT_EQ(Broadcast(6), (std::vector<Reply>{})) << "not a request";

    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_FALSE(client->FindWindow(protocol::kServiceTitle));
    EXPECT_EQ(UiLog(), "") << "no message box on the way";
}

TEST_F(PadlinkProcess, RefusesRunsWithoutTheDriverAndReportsTheFailedUnloadOnClose) {
    Start();
    EXPECT_EQ(Broadcast(protocol::kRunScript), (std::vector<Reply>{{10, 0}}));
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(UiLog(), "box|DirAZ|Invalid handle value |OK\n"
                       "box|DirAZ|Unload VxD Failed |OK\n");
}

TEST_F(PadlinkProcess, DriverThatWillNotOpenGetsNoReply) {
    portgate::PortFolder folder(temp / "port");
    folder.EnsureReady();
    auto image = portgate::LoadImage(folder.ImagePath("demo"));
    image.faults[portgate::FaultKind::kOpenFails] = 1;
    portgate::SaveImage(folder.ImagePath("demo"), image);

    Start();
    EXPECT_EQ(Broadcast(protocol::kLoadVxd), (std::vector<Reply>{}));
    EXPECT_EQ(Broadcast(protocol::kLoadUsb), (std::vector<Reply>{{10, 1}}));
    ASSERT_TRUE(client->SendMessage(*window, station::kCloseMessage, 0, 0));
    EXPECT_EQ(WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(UiLog(), "box|DirAZ|Can't load Portgate.VXD|OK\n"
                       "box|DirAZ|Unload VxD Failed |OK\n");
}

} // namespace
