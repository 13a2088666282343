// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge simulate` as a user runs it: a process of its own, in real time, reached through
// the terminal whose path it prints first.
#include <BridgeCodec.h>
#include <BridgeProtocol.h>
#include <Command.h>
#include <ServedKeypad.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tastra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The computer's end of the bridge's serial line, reading the board's messages as they come.
class Line {
public:
    explicit Line(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Line() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The board's bytes until `done` holds for them, or `limit` passes.
    template <typename Done> Bytes ReadUntil(Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(in_) && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 10);
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                in_.insert(in_.end(), buffer, buffer + n);
        }
        Bytes got;
        got.swap(in_);
        return got;
    }

private:
    int fd_;
    Bytes in_;
};

// The board's messages in `bytes`, read by the backend's own codec.
std::vector<portgate::BridgeEvent> Events(const Bytes& bytes) {
    portgate::BridgeLink link;
    return link.Receive(bytes);
}

bool HasHello(const Bytes& bytes) {
    for (const portgate::BridgeEvent& e : Events(bytes))
        if (e.Type == portgate::BridgeEvent::Kind::kHello && e.Hello.Major == TB_VERSION_MAJOR &&
            e.Hello.Minor == TB_VERSION_MINOR)
            return true;
    return false;
}

// The KEY messages' bytes among the board's frames (a greeting may have come in an earlier
// read).
Bytes Keys(const Bytes& bytes) {
    Bytes keys, frame;
    for (std::uint8_t b : bytes) {
        if (b != 0) {
            frame.push_back(b);
            continue;
        }
        const auto m = portgate::DecodeFrame(frame);
        frame.clear();
        if (m && m->size() > TB_BOARD_HEADER && (*m)[0] == TB_KEY)
            keys.insert(keys.end(), m->begin() + TB_BOARD_HEADER, m->end());
    }
    return keys;
}

// The first DATA message after a greeting.
Bytes Data(const Bytes& payload) {
    Bytes m{TB_DATA, 0};
    m.insert(m.end(), payload.begin(), payload.end());
    return portgate::EncodeFrame(m);
}

const auto kIdentified = [](const Bytes& bytes) { return Keys(bytes) == Bytes{0xFA, 0xAA}; };

TEST(BridgeSimulateCommand, ServesTheKeypadAndResetsAtEachOpeningAndAtTheButton) {
    harness::TempFolder port("bridge-cli");
    harness::ServedKeypad bridge(TASTRA_BIN, port.Path(),
                                 {"bridge", "simulate", "demo", "--clock", "16700"});
    {
        Line line(bridge.Path());
        ASSERT_TRUE(line.IsOpen());
        EXPECT_TRUE(HasHello(line.ReadUntil(HasHello, std::chrono::seconds(2))));
        line.Write(Data({0xFF}));
        EXPECT_EQ(Keys(line.ReadUntil(kIdentified, std::chrono::seconds(2))), (Bytes{0xFA, 0xAA}));

        ::kill(bridge.Pid(), SIGUSR1); // the board's reset button
        EXPECT_TRUE(HasHello(line.ReadUntil(HasHello, std::chrono::seconds(2))))
            << "the reset button restarts the firmware";
    }
    Line again(bridge.Path());
    EXPECT_TRUE(HasHello(again.ReadUntil(HasHello, std::chrono::seconds(2))))
        << "a new opening resets the board";

    const int status = bridge.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BridgeSimulateCommand, TakesItsKeypadFromATerminal) {
    harness::TempFolder port("bridge-cli");
    harness::ServedKeypad served(TASTRA_BIN, port.Path(), "demo");
    harness::ServedKeypad bridge(TASTRA_BIN, port.Path(),
                                 {"bridge", "simulate", "--keypad-pty", served.Path()});
    Line line(bridge.Path());
    ASSERT_TRUE(HasHello(line.ReadUntil(HasHello, std::chrono::seconds(2))));
    line.Write(Data({0xFF}));
    EXPECT_EQ(Keys(line.ReadUntil(kIdentified, std::chrono::seconds(2))), (Bytes{0xFA, 0xAA}));
}

TEST(BridgeSimulateCommand, RefusesAKeypadThatIsNotThere) {
    harness::TempFolder port("bridge-cli");
    const auto run = harness::Run("TASTRA_PORT=" + harness::Quoted(port.Path().string()) + " " +
                                      TASTRA_BIN + " bridge simulate nothing",
                                  port / "err");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no keypad \"nothing\""), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "no terminal was opened";
}

} // namespace
} // namespace tastra
