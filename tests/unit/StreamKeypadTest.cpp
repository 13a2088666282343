// SPDX-License-Identifier: GPL-3.0-or-later
// What the keypads played on a byte stream share: the pseudo-terminal they are served on, and
// the rule that turns the host's bursts of bytes into the keypad's commands and frames.
#include <HostBurst.h>
#include <PortFolder.h>
#include <PseudoTerminal.h>
#include <SimulatedKeypad.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tastra::portgate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads `count` bytes from `fd`, waiting for each as long as it takes to come.
Bytes ReadBytes(int fd, std::size_t count) {
    Bytes got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1)
            break;
        std::uint8_t buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void WriteBytes(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the terminal takes nothing more";
        }
    }
}

TEST(PseudoTerminal, PassesEveryByteAsItIsBothWaysToAHostWithNoSettingsOfItsOwn) {
    const PseudoTerminal terminal = OpenPseudoTerminal();
    ASSERT_TRUE(terminal.Path.starts_with("/dev/pts/")) << terminal.Path;
    const int host = ::open(terminal.Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    // Every byte value, carriage return, line feed, ^C and ^D among them.
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    WriteBytes(host, all);
    EXPECT_EQ(ReadBytes(terminal.Master, all.size()), all) << "host to player";
    WriteBytes(terminal.Master, all);
    EXPECT_EQ(ReadBytes(host, all.size()), all) << "player to host";
    for (int fd : {host, terminal.Slave, terminal.Master})
        ::close(fd);
}

class HostBurstTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "host-burst-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        SaveImage(folder_ / "demo.json", DemoImage());
        wire_.PowerUp();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The keypad's answers, in virtual time until nothing more is on its way.
    Bytes Heard() {
        Bytes got;
        for (int ms = 0; ms < 1000 && wire_.LastArrivalMicros(); ++ms) {
            clock_.AdvanceMs(1);
            while (auto byte = wire_.TakeArrived())
                got.push_back(*byte);
        }
        return got;
    }

    static constexpr std::int64_t kQuiet = 10'000;
    fs::path folder_;
    VirtualClock clock_;
    SimulatedKeypad wire_{[this] { return folder_ / "demo.json"; }, clock_};
    HostBurst burst_{kQuiet};
};

TEST_F(HostBurstTest, WaitsForTheQuietGapAndHandsTheBurstOverAsSentWithItsLastByte) {
    EXPECT_EQ(burst_.Due(std::nullopt), std::nullopt) << "no burst, nothing due";
    burst_.Add(Bytes{0xFF}, 0);
    EXPECT_EQ(burst_.Due(std::nullopt), kQuiet);
    EXPECT_EQ(burst_.Due(kQuiet - 1), kQuiet - 1) << "an earlier arrival comes first";
    EXPECT_EQ(burst_.Due(kQuiet + 1), kQuiet);
    EXPECT_EQ(burst_.Deliver(wire_, kQuiet - 1), Bytes{}) << "the burst is not over yet";
    EXPECT_FALSE(wire_.NextArrivalMicros());

    clock_.Advance(kQuiet);
    EXPECT_EQ(burst_.Deliver(wire_, clock_.NowMicros()), Bytes{0xFF});
    EXPECT_EQ(burst_.Due(std::nullopt), std::nullopt) << "handed over once";
    // The keypad acts from when the host sent, not from when the gap ended.
    ASSERT_TRUE(wire_.NextArrivalMicros());
    EXPECT_LT(*wire_.NextArrivalMicros(), kQuiet);
    EXPECT_EQ(Heard(), (Bytes{0xFA, 0xAA})) << "one byte is a command: the keypad resets";
}

TEST_F(HostBurstTest, BytesWithNoGapBetweenThemAreOneBurstHandedOverOnce) {
    burst_.Add(Bytes{0xFF}, clock_.NowMicros());
    clock_.Advance(kQuiet - 1);
    burst_.Add(Bytes{0xEE, 0xF2}, clock_.NowMicros());
    clock_.Advance(kQuiet - 1);
    EXPECT_EQ(burst_.Deliver(wire_, clock_.NowMicros()), Bytes{})
        << "each byte starts the gap again";
    EXPECT_EQ(burst_.Due(std::nullopt), 2 * kQuiet - 1);
    clock_.Advance(1);
    EXPECT_EQ(burst_.Deliver(wire_, clock_.NowMicros()), (Bytes{0xFF, 0xEE, 0xF2}));
    EXPECT_EQ(burst_.Deliver(wire_, clock_.NowMicros()), Bytes{});
}

TEST_F(HostBurstTest, APowerUpForgetsTheBurst) {
    burst_.Add(Bytes{0xFF}, 0);
    burst_.Clear();
    clock_.Advance(kQuiet);
    EXPECT_EQ(burst_.Deliver(wire_, clock_.NowMicros()), Bytes{});
    EXPECT_EQ(Heard(), Bytes{});
}

} // namespace
} // namespace tastra::portgate
