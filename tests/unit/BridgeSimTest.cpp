// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's real firmware image on the simulated board, in the board's own time: the framed
// protocol with the computer, the PS/2 wire at the slowest and fastest keypad clocks, the wire's
// faults, and keypad jobs through the keypad model of the simulated port.
#include <BoardKeypad.h>
#include <BoardTerminal.h>
#include <BridgeCodec.h>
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

// The computer's end of the protocol, the backend's own codec (BridgeLink): reads the board's
// messages, keeps the credit, streams bytes in DATA messages no larger than the credit allows
// and sends again what the board asks for. A test may damage the bytes either way.
struct Message {
    portgate::BridgeEvent event;
    std::int64_t atCycle;
};

using Errors = std::vector<std::pair<std::uint8_t, std::uint8_t>>; // code, byte

class Host {
public:
    explicit Host(SimulatedBoard& board) : board_(board) {}

    void Poll() {
        Bytes bytes = board_.TakeHostBytes();
        frames += std::count(bytes.begin(), bytes.end(), 0);
        if (fromBoard && !bytes.empty())
            bytes = fromBoard(bytes);
        for (const portgate::BridgeEvent& e : link.Receive(bytes)) {
            switch (e.Type) {
            case Kind::kHello:
                ++hellos;
                hello = e.Hello;
                room = e.Hello.Room;
                break;
            case Kind::kKey:
                keys.push_back(e.Byte);
                break;
            case Kind::kError:
                errors.push_back({e.Code, e.Byte});
                break;
            case Kind::kOutOfStep:
                garbage.push_back(e.Byte);
                break;
            case Kind::kCorrupted:
                ++corrupted;
                break;
            }
            messages.push_back({e, board_.NowCycles()});
        }
        Write(link.TakeData(pending_));
    }

    // Bytes for the keypad, sent on credit.
    void Stream(const Bytes& bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        Poll();
    }
    // Bytes on the line as they are, credit or none.
    void Raw(const Bytes& bytes) { board_.HostWrite(bytes); }
    void Sync() {
        pending_.clear();
        Write(portgate::BridgeLink::Sync());
    }
    bool Sent() const { return pending_.empty(); }
    int Credit() const { return static_cast<int>(link.Credit()); }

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

    // What the line does to the host's bytes (each write) and to the board's (each read).
    std::function<Bytes(const Bytes&)> toBoard;
    std::function<Bytes(const Bytes&)> fromBoard;

    portgate::BridgeLink link;
    portgate::BridgeHello hello;
    int room = 0;
    int hellos = 0;
    int corrupted = 0;
    long long frames = 0; // the board's frames, good or not
    Bytes keys;
    Errors errors;
    std::vector<Message> messages;
    Bytes garbage;

private:
    using Kind = portgate::BridgeEvent::Kind;

    void Write(const Bytes& bytes) {
        if (bytes.empty())
            return;
        board_.HostWrite(toBoard ? toBoard(bytes) : bytes);
    }

    SimulatedBoard& board_;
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

Bytes Pattern(std::size_t n, int step = 31) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * step + 7);
    return bytes;
}

std::uint32_t Symbol(const char* name) {
    return ElfSymbol(BRIDGE_FIRMWARE_ELF, name);
}

// DATA messages framed by hand, from sequence number `seq` on.
Bytes DataFrames(std::uint8_t seq, const std::vector<Bytes>& payloads) {
    Bytes out;
    for (const Bytes& payload : payloads) {
        Bytes m{TB_DATA, seq++};
        m.insert(m.end(), payload.begin(), payload.end());
        const Bytes frame = portgate::EncodeFrame(m);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(BridgeFirmware, SaysHelloAfterEveryResetAndOnSync) {
    Bench bench;
    const portgate::BridgeHello& hello = bench.host.hello;
    EXPECT_EQ(hello.Major, TB_VERSION_MAJOR);
    EXPECT_EQ(hello.Minor, TB_VERSION_MINOR);
    EXPECT_EQ(hello.ClockKhz, 16000);
    EXPECT_TRUE(hello.ClockHigh) << "the pull-ups hold both lines high at rest";
    EXPECT_TRUE(hello.DataHigh);
    EXPECT_GE(bench.host.room, 1200) << "the send queue is the most RAM allows";

    bench.board.Reset();
    EXPECT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));

    // SYNC drops what is queued and restates the whole credit: nothing queued before it goes
    // out afterwards, and no credit for it comes on top of the HELLO.
    bench.host.Stream(Bytes(200, 0x55));
    bench.host.RunFor(10);
    ASSERT_TRUE(bench.host.Sent());
    bench.host.Sync();
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 3; }, 50));
    const std::size_t tookBySync = bench.keypad.took.size();
    EXPECT_LT(tookBySync, 200u);
    const long long framesAtHello = bench.host.frames;
    bench.host.RunFor(300);
    EXPECT_EQ(bench.keypad.took.size(), tookBySync);
    EXPECT_EQ(bench.host.frames, framesAtHello) << "no CREDIT after the HELLO";
    EXPECT_EQ(bench.host.Credit(), bench.host.room);
}

// The lines as HELLO reports them: each held low by the keypad's side at the reset is told.
TEST(BridgeFirmware, HelloTellsTheLinesAtRest) {
    struct Case {
        bool clockLow, dataLow;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clockLow) + std::to_string(c.dataLow));
        SimulatedBoard board(BRIDGE_FIRMWARE_ELF);
        Host host(board);
        board.DevicePull(Line::kClock, c.clockLow);
        board.DevicePull(Line::kData, c.dataLow);
        board.Reset();
        ASSERT_TRUE(host.RunUntil([&] { return host.hellos >= 1; }, 50));
        EXPECT_EQ(host.hello.ClockHigh, !c.clockLow);
        EXPECT_EQ(host.hello.DataHigh, !c.dataLow);
    }
}

// The watchdog runs: a main loop that stops (here: sent into an endless loop, as a hang would)
// resets the board, and its next HELLO says the watchdog did it. A reset by its pin says so too.
TEST(BridgeFirmware, AHungLoopResetsTheBoardAndHelloSaysWhy) {
    Bench bench;
    bench.board.Reset();
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));
    EXPECT_EQ(bench.host.hello.ResetCause, TB_RESET_PIN);

    bench.board.Jump(Symbol("__stop_program"));
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 3; }, 1000))
        << "the watchdog reset the board";
    EXPECT_EQ(bench.host.hello.ResetCause, TB_RESET_WATCHDOG);
    // And the board works again.
    bench.host.Stream({0x42});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 1; }, 50));
    EXPECT_EQ(bench.keypad.took, Bytes{0x42});
}

// One fault of the serial line in the host's bytes: the board never acts on the damaged message,
// asks for it again, and the keypad receives each byte exactly once, in order.
TEST(BridgeFirmware, AFaultOnTheLineToTheBoardIsMendedBySendingAgain) {
    using Fault = std::function<void(Bytes&)>;
    struct Case {
        const char* name;
        Fault fault; // on the first write that carries DATA
    } cases[] = {
        {"a flipped bit", [](Bytes& b) { b[40] ^= 0x08; }},
        {"a dropped byte", [](Bytes& b) { b.erase(b.begin() + 40); }},
        {"a doubled byte", [](Bytes& b) { b.insert(b.begin() + 40, b[40]); }},
        {"a dropped delimiter",
         [](Bytes& b) { b.erase(std::find(b.begin(), b.end(), std::uint8_t{0})); }},
        {"a message lost whole",
         [](Bytes& b) { b.erase(b.begin(), std::find(b.begin(), b.end(), std::uint8_t{0}) + 1); }},
        {"the last delimiter lost", [](Bytes& b) { b.pop_back(); }},
        {"a message doubled whole",
         [](Bytes& b) {
             const Bytes first(b.begin(), std::find(b.begin(), b.end(), std::uint8_t{0}) + 1);
             b.insert(b.begin(), first.begin(), first.end());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bool damaged = false;
        bench.host.toBoard = [&](const Bytes& bytes) {
            Bytes out = bytes;
            if (!damaged && bytes.size() > 100) {
                damaged = true;
                c.fault(out);
            }
            return out;
        };
        const Bytes frame = Pattern(700);
        bench.host.Stream(frame);
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() >= 700; }, 2000))
            << "took " << bench.keypad.took.size();
        bench.host.RunFor(50);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(bench.keypad.took, frame) << "each byte once, in order";
        if (std::string(c.name) != "a message doubled whole")
            EXPECT_GE(bench.host.link.Resent(), 1) << "the board asked again";
        EXPECT_EQ(bench.host.errors, Errors{});
        EXPECT_EQ(bench.host.corrupted, 0);
        EXPECT_EQ(bench.host.Credit(), bench.host.room);
        EXPECT_EQ(bench.board.UartLost(), 0);
    }
}

// A DATA message that comes twice is taken once; the second is dropped and acknowledged at once,
// so that the host stops keeping it.
TEST(BridgeFirmware, ADuplicateIsDroppedAndAcknowledged) {
    Bench bench;
    Bytes line;
    bench.host.fromBoard = [&](const Bytes& bytes) {
        line.insert(line.end(), bytes.begin(), bytes.end());
        return Bytes{};
    };
    const Bytes message = DataFrames(0, {{0x42}});
    bench.host.Raw(message);
    bench.host.RunFor(20);
    line.clear();
    bench.host.Raw(message);
    bench.host.RunFor(20);
    EXPECT_EQ(bench.keypad.took, Bytes{0x42});
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), 0);
    const auto ack = portgate::DecodeFrame(Bytes(line.begin(), line.end() - 1));
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[0], TB_ACK);
    EXPECT_EQ((*ack)[2], 1) << "the next message it expects";
}

// A byte the UART receives with a framing error is never queued, and the message it came in is
// asked for again.
TEST(BridgeFirmware, AByteWithAFramingErrorIsNeverQueued) {
    for (int at : {0, 5, 40}) { // before a frame, in its header, in its data
        SCOPED_TRACE(at);
        Bench bench;
        const Bytes frames = DataFrames(0, {Pattern(100)});
        bench.board.HostWrite(Bytes(frames.begin(), frames.begin() + at));
        bench.board.HostWriteFramingError(0x00);
        bench.board.HostWrite(Bytes(frames.begin() + at, frames.end()));
        bench.host.RunFor(300);
        // The host's link never sent these: the board's RESEND finds nothing kept there.
        EXPECT_EQ(bench.keypad.took, Bytes{}) << "the broken message was not acted on";
        bench.host.Stream(Pattern(100));
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() >= 100; }, 500));
        EXPECT_EQ(bench.keypad.took, Pattern(100));
    }
}

// One fault of the serial line in the board's bytes: the host does not take a wrong key byte
// for a right one, but says that the line corrupted a message. The board's own bytes, damaged
// in the middle of its third KEY message.
TEST(BridgeFirmware, AFaultOnTheLineFromTheBoardIsReportedNotTaken) {
    Bench bench;
    Bytes line;
    bench.host.fromBoard = [&](const Bytes& bytes) {
        line.insert(line.end(), bytes.begin(), bytes.end());
        return Bytes{};
    };
    const Bytes keys = Pattern(40, 5);
    bench.keypad.Queue(keys);
    bench.host.RunFor(200);
    // The greeting came before: this is the KEY messages, each ended by its 0x00.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == 0)
            ends.push_back(i);
    ASSERT_GE(ends.size(), 5u);
    const std::size_t at = ends[1] + 3; // inside the third message
    using Fault = std::function<void(Bytes&)>;
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"none", [](Bytes&) {}},
        {"a flipped bit", [&](Bytes& b) { b[at] ^= 0x01; }},
        {"a dropped byte", [&](Bytes& b) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); }},
        {"a doubled byte",
         [&](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), b[at]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = line;
        c.fault(damaged);
        portgate::BridgeLink link = bench.host.link; // greeted, as the host was
        Bytes got;
        int corrupted = 0;
        for (const portgate::BridgeEvent& e : link.Receive(damaged)) {
            if (e.Type == portgate::BridgeEvent::Kind::kKey)
                got.push_back(e.Byte);
            corrupted += e.Type == portgate::BridgeEvent::Kind::kCorrupted;
        }
        ASSERT_LE(got.size(), keys.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), keys.begin())) << "no wrong byte taken";
        if (std::string(c.name) == "none") {
            EXPECT_EQ(got, keys);
            EXPECT_EQ(corrupted, 0);
        } else {
            EXPECT_EQ(corrupted, 1);
            EXPECT_LT(got.size(), keys.size()) << "nothing after the damage";
        }
    }
}

// A computer that went away in the middle of a message leaves the board with half a frame; the
// next computer's SYNC ends it at once, is read as SYNC, and none of the cut bytes reach the
// keypad.
TEST(BridgeFirmware, SyncRightAfterACutMessageIsTakenAsSync) {
    Bench bench;
    const Bytes frames = DataFrames(0, {Pattern(50)});
    bench.host.Raw(Bytes(frames.begin(), frames.begin() + 20));
    bench.host.RunFor(1);
    bench.host.Sync();
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 20))
        << "SYNC was taken for data";
    bench.host.RunFor(200);
    EXPECT_EQ(bench.keypad.took, Bytes{});
    EXPECT_EQ(bench.host.errors, Errors{});
    // The board reads on.
    bench.host.Stream({0x11, 0x22});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 2; }, 50));
    EXPECT_EQ(bench.keypad.took, (Bytes{0x11, 0x22}));

    // A message written whole is never cut, however long it takes the line to bring it.
    bench.keypad.took.clear();
    bench.host.Stream(Bytes(255, 0x33));
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.keypad.took.size() == 255; }, 1000));
    EXPECT_EQ(bench.host.link.Resent(), 0);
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
        EXPECT_EQ(bench.host.corrupted, 0);
        EXPECT_EQ(bench.device.BadBytesFromHost(), 0);
        EXPECT_EQ(bench.board.DrivenHigh(), 0) << "the lines are open-collector";
        EXPECT_EQ(bench.device.InhibitsInPulse(), 0) << "the board waited for the last pulse";
        bench.host.RunFor(20);
        EXPECT_EQ(bench.host.Credit(), bench.host.room) << "all credit came back";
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

// Padlink's longest frame streams through a smaller queue on credit, the serial line at full
// rate with no flow control, while the keypad answers at its fastest: the UART loses nothing,
// the queue never holds more than its room, and the stack never reaches the data.
TEST(BridgeFirmware, LongestFrameStreamsOnCreditWithoutOverrun) {
    for (int clockHz : {10'000, 16'700}) {
        SCOPED_TRACE(clockHz);
        Bench bench(clockHz);
        bench.board.PaintStack(Symbol("_end"));
        const Bytes frame = Pattern(2003);
        const Bytes answers = Pattern(400, 3);
        const std::int64_t boardStart = bench.board.NowCycles();
        const auto wallStart = std::chrono::steady_clock::now();
        bench.host.Stream(frame);
        bench.keypad.Queue(answers);
        ASSERT_TRUE(bench.host.RunUntil(
            [&] { return bench.keypad.took.size() == 2003 && bench.host.keys.size() == 400; },
            5000));
        const double boardMs = double(bench.board.NowCycles() - boardStart) / kMs;
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
                .count();
        EXPECT_EQ(bench.keypad.took, frame);
        EXPECT_EQ(bench.host.keys, answers);
        bench.host.RunFor(20);
        EXPECT_TRUE(bench.host.errors.empty());
        EXPECT_EQ(bench.host.Credit(), bench.host.room);
        EXPECT_EQ(bench.board.UartLost(), 0) << "the firmware kept up with the line";
        EXPECT_EQ(bench.host.link.Resent(), 0) << "nothing had to be sent again";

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

// Messages sent back to back as fast as the line goes, longest first, while the keypad sends: no
// byte is lost in the UART or its ring, whatever the firmware is doing.
TEST(BridgeFirmware, TheLineAtFullRateLosesNothing) {
    Bench bench(16'700);
    // The whole credit in the longest messages, then the host keeps it spent.
    const Bytes frame = Pattern(6000, 13);
    bench.keypad.Queue(Pattern(1000, 11));
    bench.host.Stream(frame);
    ASSERT_TRUE(bench.host.RunUntil(
        [&] { return bench.keypad.took.size() == frame.size() && bench.host.keys.size() == 1000; },
        15000));
    EXPECT_EQ(bench.keypad.took, frame);
    EXPECT_EQ(bench.host.keys, Pattern(1000, 11));
    EXPECT_EQ(bench.board.UartLost(), 0);
    EXPECT_EQ(bench.host.link.Resent(), 0);
    EXPECT_EQ(bench.host.errors, Errors{});
}

// Each fault of the wire is reported with its code and byte; after a failed send nothing more
// reaches the keypad: not what was queued, not what comes after, until the host's SYNC. The
// credit of all of it comes back.
TEST(BridgeFirmware, ReportsEachWireFaultAndSendsNothingAfterIt) {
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
        // More DATA after the failure: dropped, its credit given back.
        bench.host.Stream(Bytes(300, 0xB0));
        bench.host.RunFor(100);
        EXPECT_EQ(bench.keypad.took, Bytes{}) << "nothing more went into the failed wire";
        EXPECT_EQ(bench.host.Credit(), bench.host.room) << "the dropped bytes' credit came back";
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
            // The computer's bytes came back as credit, and the Resend added none: a credit
            // for it would leave the computer more than the board's room.
            EXPECT_TRUE(bench.host.Sent());
            EXPECT_EQ(bench.host.Credit(), bench.host.room);
            EXPECT_EQ(bench.device.InhibitsInPulse(), 0) << "the Resend waited for the last pulse";
            EXPECT_EQ(bench.board.DrivenHigh(), 0);
        }
    }
}

// A byte that fails in the middle of a burst of the host's whole credit: no byte after it
// reaches the keypad, neither from the queue nor from the messages still on the line; after the
// host's SYNC the wire is used again.
TEST(BridgeFirmware, NoByteAfterAFailedOneReachesTheKeypad) {
    for (long long failing : {5LL, 300LL}) {
        SCOPED_TRACE(failing);
        Bench bench(16'700, {.noAck = failing});
        const Bytes burst = Pattern(3000);
        bench.host.Stream(burst);
        ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.host.errors.empty(); }, 2000));
        bench.host.RunFor(500);
        EXPECT_EQ(bench.host.errors,
                  (Errors{{TB_ERR_NO_ACK, burst[static_cast<std::size_t>(failing - 1)]}}));
        EXPECT_EQ(bench.keypad.took,
                  Bytes(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(failing - 1)))
            << "the bytes before the failed one, and nothing after it";
        EXPECT_TRUE(bench.host.Sent()) << "the rest went on credit that came back";
        EXPECT_EQ(bench.host.Credit(), bench.host.room);

        bench.host.Sync();
        ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));
        bench.keypad.took.clear();
        bench.host.Stream({0x42});
        ASSERT_TRUE(bench.host.RunUntil([&] { return !bench.keypad.took.empty(); }, 50));
        EXPECT_EQ(bench.keypad.took, Bytes{0x42});
    }
}

// A byte that comes bad however often it is asked for is given up after three Resends and
// reported; the keypad's next byte passes.
TEST(BridgeFirmware, ReportsBadParityAndPassesTheNextByte) {
    Bench bench(12'500, {.badParity = 1});
    bench.keypad.Queue({0x3C});
    bench.keypad.Queue({0x3D});
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.keys.size() == 1; }, 50));
    EXPECT_EQ(bench.host.errors, (Errors{{TB_ERR_PARITY, 0x3C}}));
    EXPECT_EQ(bench.host.keys, Bytes{0x3D});
    EXPECT_EQ(bench.device.ResendsTaken(), 3);
    EXPECT_EQ(bench.device.SendsAborted(), 0) << "each Resend waited for the wire to be free";
    EXPECT_EQ(bench.host.Credit(), bench.host.room);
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
    // A greedy host: the whole room and 400 more in one go. The message that goes beyond the
    // credit is refused and said, and nothing more goes to the keypad: not the queue, not what
    // follows.
    const int excess = 400;
    std::vector<Bytes> payloads;
    Bytes greedy;
    for (int left = bench.host.room + excess; left > 0; left -= 255) {
        payloads.push_back(Bytes(static_cast<std::size_t>(std::min(left, 255)), 0x11));
        greedy.insert(greedy.end(), payloads.back().begin(), payloads.back().end());
    }
    bench.host.Raw(DataFrames(0, payloads));
    bench.host.RunFor(3000);
    EXPECT_LT(bench.keypad.took.size(), std::size_t(bench.host.room) / 2);
    EXPECT_EQ(bench.host.errors, (Errors{{TB_ERR_OVERRUN, TB_DATA}}));
    EXPECT_EQ(bench.board.UartLost(), 0);

    // Once SYNC has started the board over: a whole message of a kind that does not exist, and a
    // DATA message of no bytes.
    bench.host.Sync();
    ASSERT_TRUE(bench.host.RunUntil([&] { return bench.host.hellos == 2; }, 50));
    bench.host.errors.clear();
    bench.keypad.took.clear();
    bench.host.Raw(portgate::EncodeFrame(Bytes{0x42, 0}));
    bench.host.Raw(portgate::EncodeFrame(Bytes{TB_DATA, 0}));
    bench.host.RunFor(10);
    EXPECT_EQ(bench.host.errors, (Errors{{TB_ERR_OVERRUN, 0x42}, {TB_ERR_OVERRUN, TB_DATA}}));
    // The board reads on after them.
    bench.host.Raw(DataFrames(0, {{0x77}}));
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
    // The greeting: a 0x00, then HELLO framed.
    constexpr std::size_t kHelloBytes = 1 + TB_BOARD_HEADER + TB_HELLO_PAYLOAD + TB_CRC_SIZE + 2;
    Bytes hello = read(fd, kHelloBytes);
    ASSERT_EQ(hello.size(), kHelloBytes) << "the board announced itself";
    portgate::BridgeLink link;
    const auto greeting = link.Receive(hello);
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(greeting[0].Type, portgate::BridgeEvent::Kind::kHello);

    // A byte for the keypad goes through, its answer comes back.
    keypad.toSend.clear();
    std::deque<std::uint8_t> unsent{0x5A};
    const Bytes data = link.TakeData(unsent);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    keypad.Queue({0xA5});
    const Bytes answer = read(fd, 16); // the KEY and a CREDIT, 8 bytes each

    EXPECT_EQ(keypad.took, Bytes{0x5A});
    EXPECT_EQ(link.Receive(answer), (std::vector<portgate::BridgeEvent>{
                                        {portgate::BridgeEvent::Kind::kKey, 0xA5, 0, {}}}))
        << "the keypad's byte came back";

    // Closing and opening again at once: the board still resets and announces itself, and the
    // new host reads nothing its predecessor left unread.
    keypad.Queue({0x77});
    for (int i = 0; i < 20; ++i)
        terminal.Step(std::chrono::milliseconds(1), -1);
    ::close(fd);
    fd = open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, kHelloBytes), hello);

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
