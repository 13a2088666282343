// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's real firmware image on the simulated board, in the board's own time: the framed
// protocol with the computer, the PS/2 wire at the slowest and fastest keypad clocks, the wire's
// faults, and keypad jobs through the keypad model of the simulated port.
#include <BoardKeypad.h>
#include <BoardTerminal.h>
#include <BridgeProtocol.h>
#include <KeypadData.h>
#include <PortFolder.h>
#include <Ps2Device.h>
#include <SimulatedBoard.h>
#include <SimulatedKeypad.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tastra::bridge {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMs = 1000 * kCyclesPerMicro;

// A keypad that sends what a test gives it and keeps what it took.
class ScriptKeypad final : public BoardKeypad {
public:
    explicit ScriptKeypad(const portgate::Clock& clock) : clock_(clock) {}

    void PowerUp() override {}
    bool Present() override { return present; }
    void Took(std::uint8_t byte, std::int64_t) override { took.push_back(byte); }
    void Pump() override {}
    std::optional<Outgoing> TakeByte(std::int64_t) override {
        if (toSend.empty())
            return std::nullopt;
        const Outgoing out = toSend.front();
        toSend.pop_front();
        return out;
    }
    std::optional<std::int64_t> NextDueMicros() const override {
        return toSend.empty() ? std::nullopt : std::optional(clock_.NowMicros());
    }

    void Queue(const Bytes& bytes, bool badParity = false) {
        for (std::uint8_t byte : bytes)
            toSend.push_back({byte, badParity});
        if (device)
            device->Kick();
    }

    Ps2Device* device = nullptr;

    bool present = true;
    std::deque<Outgoing> toSend;
    Bytes took;

private:
    const portgate::Clock& clock_;
};

// The computer's end of the protocol: reads the board's messages, keeps the credit, and streams
// bytes in DATA messages no larger than the credit allows.
struct Message {
    std::uint8_t type;
    Bytes body;
    std::int64_t atCycle;
};

class Host {
public:
    explicit Host(SimulatedBoard& board) : board_(board) {}

    void Poll() {
        for (std::uint8_t byte : board_.TakeHostBytes()) {
            in_.push_back(byte);
            const std::size_t need = in_[0] == TB_HELLO   ? TB_HELLO_SIZE
                                     : in_[0] == TB_ERROR ? 3
                                                          : 2;
            if (in_[0] != TB_HELLO && in_[0] != TB_KEY && in_[0] != TB_CREDIT &&
                in_[0] != TB_ERROR) {
                garbage.push_back(in_[0]);
                in_.clear();
                continue;
            }
            if (in_.size() < need)
                continue;
            Message message{in_[0], Bytes(in_.begin() + 1, in_.end()), board_.NowCycles()};
            in_.clear();
            if (message.type == TB_HELLO) {
                credit = message.body[4] * 256 + message.body[5];
                room = credit;
                ++hellos;
            } else if (message.type == TB_CREDIT) {
                credit += message.body[0];
                creditReturned += message.body[0];
            } else if (message.type == TB_KEY) {
                keys.push_back(message.body[0]);
            } else {
                errors.push_back({message.body[0], message.body[1]});
            }
            messages.push_back(message);
        }
        while (credit > 0 && !pending_.empty()) {
            const int count = std::min<int>({credit, TB_DATA_MAX, int(pending_.size())});
            Bytes data{TB_DATA, static_cast<std::uint8_t>(count)};
            data.insert(data.end(), pending_.begin(), pending_.begin() + count);
            pending_.erase(pending_.begin(), pending_.begin() + count);
            credit -= count;
            board_.HostWrite(data);
        }
    }

    // Bytes for the keypad, sent on credit.
    void Stream(const Bytes& bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        Poll();
    }
    // Bytes on the line as they are, credit or none.
    void Raw(const Bytes& bytes) { board_.HostWrite(bytes); }
    bool Sent() const { return pending_.empty(); }

    // Runs the board until `done` holds (true) or `limitMs` of its time passes (false).
    bool RunUntil(const std::function<bool()>& done, std::int64_t limitMs) {
        return board_.RunWhile(
            [&] {
                Poll();
                return !done();
            },
            limitMs * kMs);
    }
    void RunFor(std::int64_t ms) {
        RunUntil([] { return false; }, ms);
    }

    int credit = 0;
    int room = 0;
    int hellos = 0;
    long long creditReturned = 0;
    Bytes keys;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> errors; // code, byte
    std::vector<Message> messages;
    Bytes garbage;

private:
    SimulatedBoard& board_;
    Bytes in_;
    std::deque<std::uint8_t> pending_;
};

// The board with a scripted keypad on its wire.
struct Bench {
    explicit Bench(int clockHz = 12'500, WireFaults faults = {})
        : keypad(board.BoardClock()), device(board, keypad, clockHz, faults), host(board) {
        keypad.device = &device;
        EXPECT_TRUE(host.RunUntil([&] { return host.hellos == 1; }, 50));
    }

    SimulatedBoard board{BRIDGE_FIRMWARE_ELF};
    ScriptKeypad keypad;
    Ps2Device device;
    Host host;
};

Bytes AllByteValues() {
    Bytes bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

std::uint32_t Symbol(const char* name) {
    return ElfSymbol(BRIDGE_FIRMWARE_ELF, name);
}

TEST(BridgeFirmware, SaysHelloAfterEveryResetAndOnSync) {
    Bench bench;
    const Message& hello = bench.host.messages.at(0);
    EXPECT_EQ(hello.body, (Bytes{'T', 'B', TB_VERSION_MAJOR, TB_VERSION_MINOR,
                                 static_cast<std::uint8_t>(bench.host.room >> 8),
                                 static_cast<std::uint8_t>(bench.host.room & 0xFF)}));
    EXPECT_GE(bench.host.room, 1200) << "the send queue is the most RAM allows";

    bench.board.Reset();
    EXPECT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));

    // SYNC drops what is queued and restates the whole credit: nothing queued before it goes
    // out afterwards, and no credit for it comes on top of the HELLO.
    bench.host.Stream(Bytes(200, 0x55));
    bench.host.RunFor(10);
    ASSERT_TRUE(bench.host.Sent());
    bench.host.Raw({TB_SYNC});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 3; }, 50));
    const std::size_t tookBySync = bench.keypad.took.size();
    EXPECT_LT(tookBySync, 200u);
    const std::size_t messagesAtHello = bench.host.messages.size();
    bench.host.RunFor(300);
    EXPECT_EQ(bench.keypad.took.size(), tookBySync);
    EXPECT_EQ(bench.host.messages.size(), messagesAtHello) << "no CREDIT after the HELLO";
    EXPECT_EQ(bench.host.credit, bench.host.room);
}

// A computer that went away in the middle of a message leaves the board waiting for its rest; a
// board that does not reset at the next opening must still read the next computer's SYNC.
TEST(BridgeFirmware, GivesUpAMessageLeftUnfinished) {
    Bench bench;
    bench.host.Raw({TB_DATA, 5, 0x11, 0x22});
    bench.host.RunFor(200);
    bench.host.Raw({TB_SYNC});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 300))
        << "SYNC was taken for data";
    EXPECT_EQ(bench.keypad.took, (Bytes{0x11, 0x22}));
    EXPECT_EQ(bench.host.errors,
              (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{TB_ERR_OVERRUN, 0}}));

    // A message written whole is never cut, however long it takes the line to bring it.
    bench.host.errors.clear();
    bench.keypad.took.clear();
    bench.host.Stream(Bytes(255, 0x33));
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 255; }, 1000));
    EXPECT_TRUE(bench.host.errors.empty());
}

// A reset in the middle of bytes on the wire, both ways: the board announces itself again and
// the wire works on; nothing waits for a byte that will never end.
TEST(BridgeFirmware, ResetInTheMiddleOfTheWireLeavesNothingStuck) {
    for (bool keypadSending : {false, true}) {
        SCOPED_TRACE(keypadSending);
        Bench bench;
        if (keypadSending)
            bench.keypad.Queue(Bytes(20, 0x66));
        else
            bench.host.Stream(Bytes(20, 0x66));
        bench.host.RunFor(5);
        bench.board.Reset();
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));
        bench.keypad.took.clear();
        bench.host.keys.clear();
        bench.host.credit = bench.host.room;
        bench.host.Stream({0x42});
        bench.keypad.Queue({0x24});
        ASSERT_TRUE(bench.host.RunUntil(
            [&] {
                return !bench.keypad.took.empty() && bench.keypad.took.back() == 0x42 &&
                       !bench.host.keys.empty() && bench.host.keys.back() == 0x24;
            },
            500))
            << "took " << bench.keypad.took.size() << ", keys " << bench.host.keys.size()
            << ", errors " << bench.host.errors.size();
        EXPECT_EQ(bench.board.DrivenHigh(), 0);
    }
}

// Every byte value both ways, at the slowest, a middling and the fastest keypad clock.
TEST(BridgeFirmware, CarriesEveryByteBothWaysAtEachClockRate) {
    for (int clockHz : {10'000, 12'500, 16'700}) {
        SCOPED_TRACE(clockHz);
        Bench bench(clockHz);
        bench.host.Stream(AllByteValues());
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 256; }, 1000));
        EXPECT_EQ(bench.keypad.took, AllByteValues());

        bench.keypad.Queue(AllByteValues());
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.keys.size() == 256; }, 1000));
        EXPECT_EQ(bench.host.keys, AllByteValues());

        EXPECT_TRUE(bench.host.errors.empty());
        EXPECT_TRUE(bench.host.garbage.empty());
        EXPECT_EQ(bench.device.BadBytesFromHost(), 0);
        EXPECT_EQ(bench.board.DrivenHigh(), 0) << "the lines are open-collector";
        EXPECT_EQ(bench.device.InhibitsInPulse(), 0) << "the board waited for the last pulse";
        bench.host.RunFor(20);
        EXPECT_EQ(bench.host.credit, bench.host.room) << "all credit came back";
    }
}

// Both sides talk at once: the board's bytes wait for the keypad's byte in progress, the keypad
// gives up a byte the board inhibits before its last clock and sends it again; nothing is lost,
// doubled or reordered.
TEST(BridgeFirmware, KeypadAndHostBytesCrossWithoutLoss) {
    Bench bench;
    Bytes fromHost(120), fromKeypad(120);
    for (int i = 0; i < 120; ++i) {
        fromHost[i] = static_cast<std::uint8_t>(i * 7);
        fromKeypad[i] = static_cast<std::uint8_t>(255 - i * 3);
    }
    bench.keypad.Queue({0x42});
    // The keypad's byte is under way when the DATA message is in the board.
    ASSERT_TRUE(bench.board.RunWhile([&] { return !bench.keypad.toSend.empty(); }, kMs));
    bench.host.Stream({0x99});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 1; }, 50));
    EXPECT_EQ(bench.host.keys, Bytes{0x42});
    EXPECT_EQ(bench.keypad.took, Bytes{0x99});
    EXPECT_EQ(bench.device.SendsAborted(), 0) << "the send waited for the keypad's byte";

    bench.keypad.took.clear();
    bench.host.keys.clear();
    bench.keypad.Queue(fromKeypad);
    bench.host.Stream(fromHost);
    ASSERT_TRUE(bench.host.RunUntil(
        [&] { return bench.keypad.took.size() == 120 && bench.host.keys.size() == 120; }, 2000));
    EXPECT_EQ(bench.keypad.took, fromHost);
    EXPECT_EQ(bench.host.keys, fromKeypad);
    EXPECT_TRUE(bench.host.errors.empty());
    EXPECT_EQ(bench.board.DrivenHigh(), 0);
    EXPECT_EQ(bench.device.InhibitsInPulse(), 0);
}

// Padlink's longest frame streams through a smaller queue on credit: the queue never holds more
// than its room, and the stack never reaches the data.
TEST(BridgeFirmware, LongestFrameStreamsOnCreditWithoutOverrun) {
    for (int clockHz : {10'000, 16'700}) {
        SCOPED_TRACE(clockHz);
        Bench bench(clockHz);
        bench.board.PaintStack(Symbol("_end"));
        Bytes frame(2003);
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(i * 31 + 7);
        const std::int64_t boardStart = bench.board.NowCycles();
        const auto wallStart = std::chrono::steady_clock::now();
        bench.host.Stream(frame);
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 2003; }, 5000));
        const double boardMs = double(bench.board.NowCycles() - boardStart) / kMs;
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
                .count();
        EXPECT_EQ(bench.keypad.took, frame);
        bench.host.RunFor(20);
        EXPECT_TRUE(bench.host.errors.empty());
        EXPECT_EQ(bench.host.credit, bench.host.room);
        EXPECT_EQ(bench.board.UartRefused(), 0);

        const int highWater = bench.board.ReadWord(Symbol("bridgeQueueHighWater"));
        const int stack = bench.board.StackDepth();
        const int free = 0x900 - static_cast<int>(Symbol("_end") - 0x800000);
        EXPECT_LE(highWater, bench.host.room);
        EXPECT_GT(highWater, bench.host.room - 300) << "the host kept the queue full";
        EXPECT_LT(stack, free - 32) << "the stack came near the data";
        RecordProperty("queue_high_water_" + std::to_string(clockHz), highWater);
        RecordProperty("stack_depth", stack);
        std::printf("clock %d Hz: 2003 bytes in %.0f ms of the board's time (%.0f ms of ours), "
                    "queue high water %d of %d bytes, stack %d of %d free bytes\n",
                    clockHz, boardMs, wallMs, highWater, bench.host.room, stack, free);
    }
}

// Each fault of the wire is reported with its code and byte; after a failed send the queue is
// dropped and its credit comes back.
TEST(BridgeFirmware, ReportsEachWireFault) {
    struct Case {
        const char* name;
        WireFaults faults;
        bool absent;
        bool keypadSends; // the fault is in the keypad's byte, else in the host's
        std::uint8_t code;
    };
    const Case cases[] = {
        {"no clock", {}, true, false, TB_ERR_NO_CLOCK},
        {"no ack", {.noAck = 1}, false, false, TB_ERR_NO_ACK},
        {"stalled taking", {.stallTaking = 1}, false, false, TB_ERR_STALLED},
        {"stalled sending", {.stallSending = 1}, false, true, TB_ERR_STALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(12'500, c.faults);
        bench.keypad.present = !c.absent;
        if (c.keypadSends) {
            bench.keypad.Queue({0x5A});
            ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.host.errors.empty(); }, 50));
            EXPECT_EQ(bench.host.errors[0].first, c.code);
            EXPECT_TRUE(bench.host.keys.empty());
            continue;
        }
        const std::int64_t sentAt = bench.board.NowCycles();
        bench.host.Stream({0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
        ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.host.errors.empty(); }, 100));
        EXPECT_EQ(bench.host.errors[0], std::make_pair(c.code, std::uint8_t{0xA1}));
        if (c.code == TB_ERR_NO_CLOCK) {
            const std::int64_t waited = (bench.host.messages.back().atCycle - sentAt) / kMs;
            EXPECT_GE(waited, TB_FIRST_CLOCK_US / 1000);
            EXPECT_LE(waited, TB_FIRST_CLOCK_US / 1000 + 3);
        }
        bench.host.RunFor(50);
        EXPECT_EQ(bench.keypad.took, Bytes{}) << "nothing more went into the failed wire";
        EXPECT_EQ(bench.host.credit, bench.host.room) << "the dropped bytes' credit came back";
        EXPECT_EQ(bench.host.errors.size(), 1u);
        EXPECT_EQ(bench.board.DrivenHigh(), 0);
    }
}

// A keypad byte with a wrong parity is asked for again (Resend) by the board itself: once mended,
// the computer sees the byte and nothing else; the Resend is no byte of the computer's, so it
// takes no credit and gives none back. While the computer's bytes wait, they go after the mended
// byte.
TEST(BridgeFirmware, AsksAgainForAKeypadByteWithABadParity) {
    for (int clockHz : {10'000, 16'700}) {
        for (bool hostSends : {false, true}) {
            SCOPED_TRACE(testing::Message() << clockHz << " Hz, host sends " << hostSends);
            Bench bench(clockHz);
            bench.keypad.Queue({0x3C}, true);
            bench.keypad.Queue({0x3D});
            const Bytes fromHost{0x10, 0x11, 0x20};
            if (hostSends) {
                // The keypad's bad byte is under way when the computer's bytes come in.
                ASSERT_TRUE(
                    bench.board.RunWhile([&] { return bench.keypad.toSend.size() == 2; }, kMs));
                bench.host.Stream(fromHost);
            }
            ASSERT_TRUE(bench.host.RunUntil(
                [&] {
                    return bench.host.keys.size() == 2 &&
                           bench.keypad.took.size() == (hostSends ? 3u : 0u);
                },
                50));
            bench.host.RunFor(20);
            EXPECT_EQ(bench.host.keys, (Bytes{0x3C, 0x3D}));
            EXPECT_TRUE(bench.host.errors.empty());
            EXPECT_EQ(bench.device.ResendsTaken(), 1);
            EXPECT_EQ(bench.keypad.took, hostSends ? fromHost : Bytes{});
            EXPECT_EQ(bench.host.creditReturned, hostSends ? 3 : 0);
            EXPECT_EQ(bench.host.credit, bench.host.room);
            EXPECT_EQ(bench.device.InhibitsInPulse(), 0) << "the Resend waited for the last pulse";
            EXPECT_EQ(bench.board.DrivenHigh(), 0);
        }
    }
}

// A byte that comes bad however often it is asked for is given up after three Resends and
// reported; the keypad's next byte passes.
TEST(BridgeFirmware, ReportsBadParityAndPassesTheNextByte) {
    Bench bench(12'500, {.badParity = 1});
    bench.keypad.Queue({0x3C});
    bench.keypad.Queue({0x3D});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.keys.size() == 1; }, 50));
    EXPECT_EQ(bench.host.errors,
              (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{TB_ERR_PARITY, 0x3C}}));
    EXPECT_EQ(bench.host.keys, Bytes{0x3D});
    EXPECT_EQ(bench.device.ResendsTaken(), 3);
    EXPECT_EQ(bench.device.SendsAborted(), 0) << "each Resend waited for the wire to be free";
    EXPECT_EQ(bench.host.credit, bench.host.room);
}

// A short pulse on the clock inside a keypad's byte is no bit: the byte comes right and whole,
// at every clock rate and whatever the bit the pulse falls on carries.
TEST(BridgeFirmware, IgnoresAGlitchOnTheClock) {
    for (int clockHz : {10'000, 12'500, 16'700}) {
        for (std::uint8_t byte : {0x00, 0x5A, 0xA5, 0xFF}) {
            SCOPED_TRACE(testing::Message() << clockHz << " Hz, byte " << int(byte));
            Bench bench(clockHz, {.glitchSending = 1});
            bench.keypad.Queue({byte, 0x3D});
            ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.keys.size() >= 2; }, 50))
                << "errors " << bench.host.errors.size();
            EXPECT_EQ(bench.host.keys, (Bytes{byte, 0x3D}));
            EXPECT_TRUE(bench.host.errors.empty());
            EXPECT_EQ(bench.device.ResendsTaken(), 0);
        }
    }
}

// A clock edge later than the slowest keypad clock ends the byte as an error at once; the keypad,
// held, sends its byte again whole.
TEST(BridgeFirmware, ReportsAClockEdgeThatComesTooLate) {
    for (int clockHz : {10'000, 16'700}) {
        SCOPED_TRACE(clockHz);
        Bench bench(clockHz, {.slowSending = 1});
        bench.keypad.Queue({0x5A});
        ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.host.keys.empty(); }, 50));
        EXPECT_EQ(bench.host.errors,
                  (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{TB_ERR_STALLED, 0}}));
        EXPECT_EQ(bench.host.keys, Bytes{0x5A});
        EXPECT_EQ(bench.device.SendsAborted(), 1);
        EXPECT_EQ(bench.board.DrivenHigh(), 0);
    }
}

TEST(BridgeFirmware, RefusesMoreThanTheCreditAndMalformedMessages) {
    Bench bench;
    // A greedy host: the whole room and 400 more in one go. The wire takes a byte in the time
    // the line brings thirteen, so most of the excess finds no credit: it is dropped and said.
    const int excess = 400;
    Bytes greedy;
    for (int left = bench.host.room + excess; left > 0; left -= 255) {
        const int count = std::min(left, 255);
        greedy.push_back(TB_DATA);
        greedy.push_back(static_cast<std::uint8_t>(count));
        greedy.insert(greedy.end(), count, 0x11);
    }
    bench.host.Raw(greedy);
    bench.host.RunFor(3000);
    EXPECT_GE(bench.keypad.took.size(), std::size_t(bench.host.room));
    EXPECT_LT(bench.keypad.took.size(), std::size_t(bench.host.room + excess / 2));
    ASSERT_FALSE(bench.host.errors.empty());
    for (const auto& [code, byte] : bench.host.errors)
        EXPECT_EQ(code, TB_ERR_OVERRUN);
    EXPECT_EQ(bench.board.UartRefused(), 0);

    // Not a message type, and a DATA message of no bytes.
    bench.host.errors.clear();
    bench.host.Raw({0x42, TB_DATA, 0x00});
    bench.host.RunFor(10);
    EXPECT_EQ(bench.host.errors, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{
                                     {TB_ERR_OVERRUN, 0x42}, {TB_ERR_OVERRUN, 0x00}}));
    // The board reads on after them.
    bench.keypad.took.clear();
    bench.host.Raw({TB_DATA, 0x01, 0x77});
    ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.keypad.took.empty(); }, 50));
    EXPECT_EQ(bench.keypad.took, Bytes{0x77});
}

// A keypad that powers up (at each opening of the bridge's terminal) has nothing of its own on
// the wire: its answers to the next byte come at once, not after what it had still to send.
TEST(LocalKeypadOnTheBridge, PowerUpForgetsAnswersNotYetSent) {
    const fs::path folder = fs::temp_directory_path() / "bridge-wire-powerup";
    fs::remove_all(folder);
    const portgate::PortFolder port(folder);
    port.EnsureReady();
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([&] { return port.PluggedImage(); }, clock);
    wire.PowerUp();
    wire.SendFrame(Bytes(500, 0x33)); // a frame the keypad answers for a second
    wire.PowerUp();
    wire.Send(0xFF);
    ASSERT_TRUE(wire.NextArrivalMicros());
    EXPECT_LT(*wire.NextArrivalMicros(), 10'000);
    fs::remove_all(folder);
}

// ---- Keypad jobs through the keypad model --------------------------------------------------

class BridgeKeypadJob : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "bridge-sim-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        portgate::PortFolder(folder_).EnsureReady();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The answers to each request, through the simulated bridge and straight from the keypad
    // model on the simulated port's pacing. A request is one byte or one frame; the next one is
    // sent when the answers have stopped, as Padlink's polling does.
    std::pair<std::vector<Bytes>, std::vector<Bytes>>
    Answers(const std::vector<Bytes>& requests, int clockHz,
            std::vector<std::pair<std::uint8_t, std::uint8_t>>* errors = nullptr) {
        const portgate::PortFolder port(folder_);
        std::vector<Bytes> direct;
        std::int64_t directMicros = 0;
        std::int64_t bridgedMicros = 0;
        {
            portgate::VirtualClock clock;
            portgate::SimulatedKeypad wire([&] { return port.PluggedImage(); }, clock);
            wire.PowerUp();
            for (const Bytes& request : requests) {
                const std::int64_t start = clock.NowMicros();
                if (request.size() == 1)
                    wire.Send(request[0]);
                else
                    wire.SendFrame(request);
                Bytes answer;
                while (auto at = wire.NextArrivalMicros()) {
                    clock.Advance(*at - clock.NowMicros());
                    answer.push_back(*wire.TakeArrived());
                }
                directMicros += clock.NowMicros() - start;
                direct.push_back(answer);
            }
        }
        std::vector<Bytes> bridged;
        SimulatedBoard board(BRIDGE_FIRMWARE_ELF);
        portgate::SimulatedKeypad wire([&] { return port.PluggedImage(); }, board.BoardClock());
        LocalKeypad keypad(wire, board.BoardClock(), 600);
        Ps2Device device(board, keypad, clockHz);
        Host host(board);
        EXPECT_TRUE(host.RunUntil([&] { return host.hellos == 1; }, 50));
        for (const Bytes& request : requests) {
            host.keys.clear();
            const std::int64_t start = board.NowCycles();
            host.Stream(request);
            // The answers the model gives, and 30 ms more for any the bridge would add.
            const std::size_t expected = direct[bridged.size()].size();
            std::optional<std::int64_t> completeAt;
            host.RunUntil(
                [&] {
                    if (!completeAt && host.Sent() && host.keys.size() >= expected)
                        completeAt = board.NowCycles();
                    return completeAt && board.NowCycles() - *completeAt > 30 * kMs;
                },
                20'000);
            if (completeAt)
                bridgedMicros += (*completeAt - start) / kCyclesPerMicro;
            bridged.push_back(host.keys);
        }
        if (!errors)
            std::printf("clock %d Hz: the requests answered in %.1f ms through the bridge, %.1f ms "
                        "straight from the keypad model\n",
                        clockHz, bridgedMicros / 1000.0, directMicros / 1000.0);
        if (errors)
            *errors = host.errors;
        EXPECT_EQ(board.DrivenHigh(), 0);
        return {bridged, direct};
    }

    fs::path folder_;
};

TEST_P(BridgeKeypadJob, AnswersByteForByteAsTheSimulatedPort) {
    // Identify, enter programming mode, read the general record and a key, load the longest key
    // frame the driver takes and read it back.
    std::vector<Bytes> requests{{0xFF}, {0xB1}, {0xB2}, {0xB3}, {0xB4},
                                {0xB8}, {0xB6}, {0xB9}, {0x01}, {0xB7}};
    // The longest frame the driver takes: key 0x21 with as long a macro as fits.
    std::optional<Bytes> longest;
    for (int make = 1990; make > 0 && !longest; --make) {
        Bytes candidate{0x21, 0x00, static_cast<std::uint8_t>(make >> 8),
                        static_cast<std::uint8_t>(make & 0xFF), 0x02};
        candidate.insert(candidate.end(), make + 2, 0x1C);
        candidate.push_back(0xB5);
        longest = portgate::KeyLoadFrame(candidate);
    }
    ASSERT_TRUE(longest);
    EXPECT_GE(longest->size(), 1990u);
    requests.push_back(*longest);
    requests.push_back({0xB9});
    requests.push_back({0x21});
    const auto [bridged, direct] = Answers(requests, GetParam());
    ASSERT_EQ(bridged.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bridged[i], direct[i]);
    }
    EXPECT_EQ(direct[0], (Bytes{0xFA, 0xAA}));
    EXPECT_EQ(direct[10].size(), 2 * longest->size());
}

TEST_P(BridgeKeypadJob, ImageFaultsActOnTheWire) {
    const portgate::PortFolder port(folder_);
    auto image = portgate::LoadImage(port.ImagePath("demo"));
    // A byte spoilt on the wire comes with a wrong parity; the board asks for it again and the
    // keypad sends it as it was.
    image.faults[portgate::FaultKind::kCorrupt] = 2;
    portgate::SaveImage(port.ImagePath("demo"), image);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> errors;
    auto answers = Answers({{0xFF}}, GetParam(), &errors).first;
    EXPECT_EQ(answers[0], (Bytes{0xFA, 0xAA}));
    EXPECT_TRUE(errors.empty());

    image.faults = {{portgate::FaultKind::kAbsent, 0}};
    portgate::SaveImage(port.ImagePath("demo"), image);
    answers = Answers({{0xFF}}, GetParam(), &errors).first;
    EXPECT_EQ(answers[0], Bytes{});
    EXPECT_EQ(errors,
              (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{TB_ERR_NO_CLOCK, 0xFF}}));
}

INSTANTIATE_TEST_SUITE_P(ClockRates, BridgeKeypadJob, ::testing::Values(10'000, 16'700));

// A keypad on a terminal: what the board sends reaches the terminal, what the terminal gives is
// clocked to the board; once the terminal hangs up, the keypad is gone and gives no clock.
TEST(RemoteKeypad, CarriesBytesBothWaysUntilItsTerminalHangsUp) {
    const int keypadSide = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keypadSide, 0);
    char name[128];
    ASSERT_EQ(::grantpt(keypadSide), 0);
    ASSERT_EQ(::unlockpt(keypadSide), 0);
    ASSERT_EQ(::ptsname_r(keypadSide, name, sizeof name), 0);

    SimulatedBoard board(BRIDGE_FIRMWARE_ELF);
    RemoteKeypad keypad(name, board.BoardClock());
    Ps2Device device(board, keypad, 12'500);
    Host host(board);
    ASSERT_TRUE(host.RunUntil([&] { return host.hellos == 1; }, 50));

    host.Stream({0x12, 0x34, 0xFF});
    Bytes took;
    ASSERT_TRUE(host.RunUntil(
        [&] {
            std::uint8_t buffer[16];
            const ssize_t n = ::read(keypadSide, buffer, sizeof buffer);
            if (n > 0)
                took.insert(took.end(), buffer, buffer + n);
            return took.size() == 3;
        },
        50));
    EXPECT_EQ(took, (Bytes{0x12, 0x34, 0xFF}));

    const std::uint8_t answer[] = {0xFA, 0xAA};
    ASSERT_EQ(::write(keypadSide, answer, sizeof answer), 2);
    device.Kick();
    ASSERT_TRUE(host.RunUntil([&] { return host.keys.size() == 2; }, 50));
    EXPECT_EQ(host.keys, (Bytes{0xFA, 0xAA}));

    ::close(keypadSide);
    host.Stream({0x56});
    ASSERT_TRUE(host.RunUntil([&] { return !host.errors.empty(); }, 50));
    EXPECT_EQ(host.errors[0], std::make_pair(std::uint8_t{TB_ERR_NO_CLOCK}, std::uint8_t{0x56}));
    EXPECT_LT(keypad.Fd(), 0);
}

// ---- The board on a pseudo-terminal, in real time --------------------------------------------

TEST(BoardTerminal, EveryFirstOpeningResetsTheBoardAsDtrDoes) {
    SimulatedBoard board(BRIDGE_FIRMWARE_ELF);
    ScriptKeypad keypad(board.BoardClock());
    Ps2Device device(board, keypad, 12'500);
    BoardTerminal terminal(board, device);
    keypad.device = &device;

    // Reads what the board says until `count` bytes came, stepping the board meanwhile.
    auto read = [&](int fd, std::size_t count) {
        Bytes got;
        for (int i = 0; i < 500 && got.size() < count; ++i) {
            terminal.Step(std::chrono::milliseconds(1), -1);
            std::uint8_t buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    };
    const auto open = [&] {
        return ::open(terminal.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    };

    for (int i = 0; i < 20; ++i)
        terminal.Step(std::chrono::milliseconds(1), -1);
    int fd = open();
    ASSERT_GE(fd, 0);
    Bytes hello = read(fd, TB_HELLO_SIZE);
    ASSERT_EQ(hello.size(), std::size_t{TB_HELLO_SIZE}) << "the board announced itself";
    EXPECT_EQ(hello[0], TB_HELLO);

    // A byte for the keypad goes through, its answer comes back.
    keypad.toSend.clear();
    const std::uint8_t data[] = {TB_DATA, 1, 0x5A};
    ASSERT_EQ(::write(fd, data, sizeof data), 3);
    keypad.Queue({0xA5});
    const Bytes answer = read(fd, 4); // the KEY and a CREDIT

    EXPECT_EQ(keypad.took, Bytes{0x5A});
    const Bytes key{TB_KEY, 0xA5};
    EXPECT_NE(std::search(answer.begin(), answer.end(), key.begin(), key.end()), answer.end())
        << "the keypad's byte came back";

    // Closing and opening again at once: the board still resets and announces itself, and the
    // new host reads nothing its predecessor left unread.
    keypad.Queue({0x77});
    for (int i = 0; i < 20; ++i)
        terminal.Step(std::chrono::milliseconds(1), -1);
    ::close(fd);
    fd = open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, TB_HELLO_SIZE), hello);

    // A second program that opens the port while the host has it (and finds it busy) raises no
    // DTR: the board goes on without a reset, and the host hears no greeting.
    const int second = open();
    ASSERT_GE(second, 0);
    ::close(second);
    EXPECT_EQ(read(fd, 1), Bytes{}) << "no greeting: the board did not reset";
    ::close(fd);
}

} // namespace
} // namespace tastra::bridge
