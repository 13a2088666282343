// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge backend: the protocol codec driven byte by byte; the port against a fake board on a
// pseudo-terminal (greeting, bounded waits, credits, the keypad's bytes, each wire fault, a
// restart, a hang-up); the port check; and Padlink's jobs through it, compared with the same jobs
// on the simulated port.
#include <FakeBridgeBoard.h>
#include <ForwardingPort.h>
#include <PadlinkHarness.h>
#include <TempFolder.h>
#include <WorkingFolder.h>

#include <BridgeCodec.h>
#include <BridgePort.h>
#include <BridgeProtocol.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
#include <PortFolder.h>
#include <PortSetting.h>
#include <Protocol.h>
#include <SimulatedKeypad.h>
#include <SimulatedPort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tastra;
using namespace std::chrono_literals;
using harness::FakeBridgeBoard;
using harness::PadlinkHarness;
using harness::ReplyRecord;
using portgate::BridgeEvent;
using portgate::BridgeHello;
using portgate::BridgeLink;
using portgate::Handle;
using portgate::PortKind;
using portgate::PortSetting;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Kind = BridgeEvent::Kind;

// A board's message framed for the line.
Bytes Frame(std::uint8_t type, std::uint8_t seq, std::uint8_t ack, const Bytes& payload = {}) {
    // The message is the type, the sender's sequence number and the acknowledgement, in that
    // order, ahead of the payload; EncodeFrame gives the line form, which the frame test below
    // shows carries exactly one 0x00, at its end.
    Bytes m{type, seq, ack};
    m.insert(m.end(), payload.begin(), payload.end());
    return portgate::EncodeFrame(m);
}

// Builds the greeting the link is expected to report; `lines` is a bit mask tested against the two
// line flags, so the two booleans follow only those bits and any other bit is dropped.
BridgeHello HelloOf(std::uint16_t room, std::uint8_t cause = TB_RESET_POWER,
                    std::uint16_t khz = TB_CLOCK_KHZ, std::uint8_t lines = 3) {
    BridgeHello hello;
    hello.Major = TB_VERSION_MAJOR;
    hello.Minor = TB_VERSION_MINOR;
    hello.Room = room;
    hello.ResetCause = cause;
    hello.ClockKhz = khz;
    hello.ClockHigh = (lines & TB_LINE_CLOCK_HIGH) != 0;
    hello.DataHigh = (lines & TB_LINE_DATA_HIGH) != 0;
    return hello;
}

// The greeting as the firmware sends it: a 0x00 first, then HELLO with sequence number 0.
Bytes Hello(const BridgeHello& h) {
    // The leading 0x00 ends any partial frame the receiver still holds, so the HELLO frame starts
    // clean; the cut-short noise case in the greeting test relies on this.
    Bytes out{0x00};
    // Payload: 'T', 'B', major, minor, then the room and the clock each high byte first, the reset
    // cause between them and the line flags last. A room of 700 (0x02BC) goes out as 0x02, 0xBC.
    const Bytes frame = Frame(TB_HELLO, 0, 0,
                              {'T', 'B', h.Major, h.Minor, static_cast<std::uint8_t>(h.Room >> 8),
                               static_cast<std::uint8_t>(h.Room & 0xFF), h.ResetCause,
                               static_cast<std::uint8_t>(h.ClockKhz >> 8),
                               static_cast<std::uint8_t>(h.ClockKhz & 0xFF),
                               static_cast<std::uint8_t>((h.ClockHigh ? TB_LINE_CLOCK_HIGH : 0) |
                                                         (h.DataHigh ? TB_LINE_DATA_HIGH : 0))});
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}
// A greeting with every default but the room, for tests that only need credit.
Bytes Hello(std::uint16_t room) {
    return Hello(HelloOf(room));
}

// Joins the parts in the order given; an empty part adds nothing, which is how a case below leaves
// a whole message out.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Feeds `bytes` in pieces of `piece` bytes and collects the events.
std::vector<BridgeEvent> FeedInPieces(BridgeLink& link, const Bytes& bytes, std::size_t piece) {
    std::vector<BridgeEvent> events;
    // The last piece takes what is left: 10 bytes in pieces of 4 go as 4, 4 and 2, so varying the
    // piece size moves every split point through the stream.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        for (const BridgeEvent& e : link.Receive({bytes.data() + at, n}))
            events.push_back(e);
    }
    return events;
}

// Each helper fills a BridgeEvent as the link is expected to emit it; values a kind does not use
// stay zero or empty.
BridgeEvent HelloEvent(BridgeHello hello) {
    return {Kind::kHello, 0, 0, hello};
}
BridgeEvent Key(std::uint8_t b) {
    return {Kind::kKey, b, 0, {}};
}
// The event keeps the keypad byte in its first value and the error code in its second, the reverse
// of this helper's parameters.
BridgeEvent Error(std::uint8_t code, std::uint8_t byte) {
    return {Kind::kError, byte, code, {}};
}
// An out-of-step event carries the type byte of the message the link would not take.
BridgeEvent Stray(std::uint8_t b) {
    return {Kind::kOutOfStep, b, 0, {}};
}
// What the link emits once a board message is damaged or missing; it carries no values.
const BridgeEvent kCorrupted{Kind::kCorrupted, 0, 0, {}};

// The DATA messages in the host's bytes: sequence number and payload each, checked for size.
std::vector<std::pair<std::uint8_t, Bytes>> DataMessages(const Bytes& bytes) {
    // Splits the host's bytes at each 0x00, skipping empty runs between delimiters, and decodes
    // each frame. A host DATA message is type, sequence number and payload with no acknowledgement
    // byte, so at least 3 bytes means at least one payload byte, and the upper bound keeps each
    // payload within TB_DATA_MAX.
    std::vector<std::pair<std::uint8_t, Bytes>> messages;
    Bytes frame;
    for (std::uint8_t b : bytes) {
        if (b != 0) {
            frame.push_back(b);
            continue;
        }
        if (frame.empty())
            continue;
        const auto m = portgate::DecodeFrame(frame);
        frame.clear();
        // A frame that does not decode is reported and skipped, so the frames after it are still
        // checked.
        EXPECT_TRUE(m);
        if (!m)
            continue;
        EXPECT_EQ((*m)[0], TB_DATA);
        EXPECT_GE(m->size(), 3u);
        EXPECT_LE(m->size(), 2u + TB_DATA_MAX);
        messages.push_back({(*m)[1], Bytes(m->begin() + 2, m->end())});
    }
    // Bytes left with no closing 0x00 would be a frame the host began but did not finish.
    EXPECT_TRUE(frame.empty()) << "every frame ends with its 0x00";
    return messages;
}

TEST(BridgeFrameTest, EncodesWithoutZerosAndDecodesOnlyWhatIsWhole) {
    // Runs of zeros, of none, and longer than a COBS block.
    Bytes longRun(600);
    // Every seventh byte of longRun is zero, giving many short runs over 600 bytes; Bytes(300,
    // 0x55) is the run longer than a block and Bytes(254, 0x11) one that fills a block exactly.
    for (std::size_t i = 0; i < longRun.size(); ++i)
        longRun[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i);
    for (const Bytes& message :
         {Bytes{0}, Bytes{0, 0, 0}, Bytes{1, 2, 3}, Bytes(300, 0x55), Bytes(254, 0x11), longRun}) {
        SCOPED_TRACE(message.size());
        const Bytes frame = portgate::EncodeFrame(message);
        // The delimiter is the last byte and the only zero, so a receiver can cut frames at 0x00
        // alone.
        ASSERT_EQ(frame.back(), 0);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 1);
        // DecodeFrame takes the frame without its delimiter, as a receiver holds it after cutting
        // at the 0x00.
        const Bytes body(frame.begin(), frame.end() - 1);
        EXPECT_EQ(portgate::DecodeFrame(body), message);
        // Each single fault the line can make: the frame is refused.
        for (std::size_t at = 0; at < body.size();
             at += std::max<std::size_t>(1, body.size() / 40)) {
            // Each variant is one line fault at `at`: a bit changed, a byte lost, a byte repeated.
            // All must be refused, so decoding has to check the frame and not only undo the
            // encoding.
            Bytes flipped = body, dropped = body, doubled = body;
            flipped[at] ^= 0x04;
            dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(at));
            doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(at), body[at]);
            EXPECT_EQ(portgate::DecodeFrame(flipped), std::nullopt) << at;
            EXPECT_EQ(portgate::DecodeFrame(dropped), std::nullopt) << at;
            EXPECT_EQ(portgate::DecodeFrame(doubled), std::nullopt) << at;
        }
    }
}

TEST(BridgeLinkTest, FindsTheGreetingBehindAnyNoiseHoweverTheBytesAreSplit) {
    // The watchdog cause and the lone data-line flag are read back from the greeting below, field
    // by field.
    const BridgeHello hello = HelloOf(700, TB_RESET_WATCHDOG, 16000, TB_LINE_DATA_HIGH);
    const Bytes helloBytes = Hello(hello);
    // The key frame has sequence number 1, one past HELLO's 0, as the link wants of the board's
    // next message.
    const Bytes greeting = Cat({helloBytes, Frame(TB_KEY, 1, 0, {0x41})});
    struct Case {
        const char* name;
        Bytes noise;
    } cases[] = {
        {"nothing before it", {}},
        {"a bootloader's answers", {0x14, 0x10, 0x00, 0x1E, 0x95, 0x0F}},
        {"the type byte inside the noise", {0xF0, 0x00, 0xF0, 'T', 0x01, 0xF0}},
        {"a frame cut short", Bytes(helloBytes.begin(), helloBytes.begin() + 6)},
    };
    // Each noise runs through every piece size from 1 to 9 with a fresh link; the noise must yield
    // no event at all, and the credit must equal the room the greeting names.
    for (const Case& c : cases) {
        for (std::size_t piece = 1; piece <= 9; ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            BridgeLink link;
            // In the cut-short case the greeting's own leading 0x00 closes the six noise bytes as
            // a frame that does not decode; before any greeting that gives no event, not
            // kCorrupted.
            const auto events = FeedInPieces(link, Cat({c.noise, greeting}), piece);
            EXPECT_EQ(events, (std::vector<BridgeEvent>{HelloEvent(hello), Key(0x41)}));
            EXPECT_TRUE(link.Greeted());
            EXPECT_EQ(link.Credit(), 700u);
            EXPECT_EQ(link.Hello().ResetCause, TB_RESET_WATCHDOG);
            EXPECT_FALSE(link.Hello().ClockHigh);
            EXPECT_TRUE(link.Hello().DataHigh);
        }
    }
}

// A board of the first version greets unframed: it is found, as major 1, so that it is refused
// for its version and not taken for no bridge at all; nothing is ever sent to it.
TEST(BridgeLinkTest, TakesTheFirstVersionsGreetingAsMajorOne) {
    // Noise, then a HELLO whose payload is not framed: after 'T', 'B' come major 1, minor 0 and
    // the room 0x0640 as two bytes, high first. Only the first event is checked.
    BridgeLink link;
    const auto events =
        link.Receive(Bytes{0x14, 0x10, TB_HELLO, 'T', 'B', 1, 0, 0x06, 0x40, TB_KEY, 0x41});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].Type, Kind::kHello);
    EXPECT_EQ(events[0].Hello.Major, 1);
    EXPECT_EQ(events[0].Hello.Room, 0x0640);
    // TakeData gives nothing although a byte waits and a room was announced, so a refused board is
    // never written to.
    std::deque<std::uint8_t> unsent{0xFF};
    EXPECT_EQ(link.TakeData(unsent), Bytes{});
}

TEST(BridgeLinkTest, ReadsEveryMessageSplitAnywhere) {
    // Key bytes that look like type bytes or the delimiter travel as values.
    const Bytes stream = Cat({Hello(40), Frame(TB_KEY, 1, 0, {0xFA, TB_HELLO, 0x00, TB_ERROR}),
                              Frame(TB_ERROR, 2, 0, {TB_ERR_NO_ACK, 0xB9}), Frame(TB_ACK, 3, 0),
                              Frame(TB_KEY, 4, 0, {0xAA}), Hello(40), Frame(0x42, 1, 0),
                              Frame(TB_ERROR, 2, 0, {TB_ERR_PARITY, 0x00})});
    // A key payload gives one event per byte, in order, so 0x00 and type-like values come out as
    // plain keys.
    const std::vector<BridgeEvent> expected = {HelloEvent(HelloOf(40)),
                                               Key(0xFA),
                                               Key(TB_HELLO),
                                               Key(0x00),
                                               Key(TB_ERROR),
                                               Error(TB_ERR_NO_ACK, 0xB9),
                                               Key(0xAA),
                                               HelloEvent(HelloOf(40)),
                                               Stray(0x42),
                                               Error(TB_ERR_PARITY, 0)};
    // Every piece size up to the whole stream, so each message is split at every point.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        BridgeLink link;
        EXPECT_EQ(FeedInPieces(link, stream, piece), expected);
    }
}

// A message from the board that a line fault damaged, or that never came, fails the job: the
// keypad's bytes in it cannot be asked for again. Nothing after it counts until a new HELLO.
TEST(BridgeLinkTest, ABoardMessageDamagedOrMissingIsCorruptionAndEndsTheStream) {
    // Three key messages numbered 1 to 3; each case puts a faulty form in place of the second.
    const Bytes key1 = Frame(TB_KEY, 1, 0, {0x11, 0x12});
    const Bytes key2 = Frame(TB_KEY, 2, 0, {0x21});
    const Bytes key3 = Frame(TB_KEY, 3, 0, {0x31});
    const auto with = [&](Bytes changed) { return Cat({Hello(40), key1, changed, key3}); };
    Bytes flipped = key2, dropped = key2, doubled = key2;
    // Each change sits inside the encoded body, before the final delimiter: index 2 flipped, index
    // 1 dropped, index 2 repeated.
    flipped[2] ^= 0x10;
    dropped.erase(dropped.begin() + 1);
    doubled.insert(doubled.begin() + 2, doubled[2]);
    // Without its 0x00, key2 runs into key3 and the two arrive as one frame that does not decode.
    Bytes noDelimiter(key2.begin(), key2.end() - 1);
    struct Case {
        const char* name;
        Bytes stream;
        Bytes keys; // taken before the fault
    } cases[] = {
        {"a flipped bit", with(flipped), {0x11, 0x12}},
        {"a dropped byte", with(dropped), {0x11, 0x12}},
        {"a doubled byte", with(doubled), {0x11, 0x12}},
        {"a lost delimiter", with(noDelimiter), {0x11, 0x12}},
        {"a whole message missing", with({}), {0x11, 0x12}},
        {"a message twice", with(Cat({key2, key2})), {0x11, 0x12, 0x21}},
    };
    // The missing and repeated cases decode fine: the link refuses them only by sequence number,
    // wanting each board message one past the last, so 3 after 1 and a second 2 both end the
    // stream. Only in the repeated case does the first copy of key2 count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeLink link;
        std::vector<BridgeEvent> expected{HelloEvent(HelloOf(40))};
        for (std::uint8_t k : c.keys)
            expected.push_back(Key(k));
        expected.push_back(kCorrupted);
        EXPECT_EQ(link.Receive(c.stream), expected);
        // Once the stream has ended, even a well-formed key frame is dropped.
        EXPECT_EQ(link.Receive(Frame(TB_KEY, 4, 0, {0x41})), std::vector<BridgeEvent>{});
        // A restart of the board starts afresh.
        EXPECT_EQ(link.Receive(Cat({Hello(40), Frame(TB_KEY, 1, 0, {0x51})})),
                  (std::vector<BridgeEvent>{HelloEvent(HelloOf(40)), Key(0x51)}));
    }
}

TEST(BridgeLinkTest, NeverPacksMoreThanTheCreditAndKeepsTheOrder) {
    BridgeLink link;
    std::deque<std::uint8_t> unsent = {1, 2, 3};
    // Nothing is packed before the greeting, since the credit comes only from its room.
    EXPECT_TRUE(link.TakeData(unsent).empty()) << "no credit before the greeting";
    link.Receive(Hello(300));

    // Padlink's longest frame against a credit of 300 that comes back 100 bytes at a time.
    Bytes frame(2003);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    unsent.assign(frame.begin(), frame.end());
    Bytes sent;
    // inFlight mirrors what the board holds; the link's credit must always be the room of 300 less
    // it.
    std::size_t inFlight = 0; // bytes the board holds
    std::uint8_t boardSeq = 1;
    // The host's DATA numbers start at 0, while the board's own messages go on from 1 after its
    // HELLO.
    std::uint8_t nextData = 0;
    // At most 300 bytes go out in the first round and then what each credit of 100 frees, so 2003
    // bytes need at least 19 rounds; the bound of 100 only stops a loop whose link stalls.
    for (int round = 0; round < 100 && !unsent.empty(); ++round) {
        for (const auto& [seq, part] : DataMessages(link.TakeData(unsent))) {
            EXPECT_EQ(seq, nextData++) << "in sequence";
            sent.insert(sent.end(), part.begin(), part.end());
            inFlight += part.size();
        }
        ASSERT_LE(inFlight, 300u);
        EXPECT_EQ(link.Credit(), 300u - inFlight);
        // The keypad takes 100 of them; the board has taken every message.
        const std::size_t taken = std::min<std::size_t>(100, inFlight);
        if (taken > 0)
            link.Receive(
                Frame(TB_CREDIT, boardSeq++, nextData, {static_cast<std::uint8_t>(taken)}));
        EXPECT_EQ(link.Unacknowledged(), 0u);
        inFlight -= taken;
    }
    EXPECT_EQ(sent, frame);

    // The exact encoding of a small case.
    BridgeLink small;
    // A room of 3 takes three of the four bytes into DATA number 0; the fourth stays queued.
    small.Receive(Hello(3));
    std::deque<std::uint8_t> four = {9, 8, 7, 6};
    EXPECT_EQ(small.TakeData(four), portgate::EncodeFrame(Bytes{TB_DATA, 0, 9, 8, 7}));
    EXPECT_EQ(four, (std::deque<std::uint8_t>{6}));
}

// The board asks again from the first message it lacks: the host sends every message it keeps
// from there, the same bytes under the same numbers, and forgets those acknowledged.
TEST(BridgeLinkTest, ResendsFromTheFirstUnacknowledgedMessage) {
    BridgeLink link;
    // 600 bytes against a room of 1000 go out at once, split 255, 255 and 90 under numbers 0 to 2.
    link.Receive(Hello(1000));
    std::deque<std::uint8_t> unsent(600, 0x33);
    for (std::size_t i = 0; i < unsent.size(); ++i)
        unsent[i] = static_cast<std::uint8_t>(i);
    const Bytes first = link.TakeData(unsent);
    const auto sent = DataMessages(first);
    ASSERT_EQ(sent.size(), 3u); // 255, 255, 90
    EXPECT_EQ(link.Unacknowledged(), 3u);

    // Message 0 was taken, 1 failed its check.
    EXPECT_EQ(link.Receive(Frame(TB_RESEND, 1, 1)), std::vector<BridgeEvent>{});
    EXPECT_EQ(link.Unacknowledged(), 2u);
    std::deque<std::uint8_t> none;
    // With nothing new queued, TakeData still returns the kept messages, byte for byte under their
    // old numbers.
    const auto again = DataMessages(link.TakeData(none));
    EXPECT_EQ(again, (std::vector<std::pair<std::uint8_t, Bytes>>{sent[1], sent[2]}));
    EXPECT_EQ(link.Resent(), 2);
    // The credit stays at 1000 - 600 = 400: resent bytes were counted when first sent.
    EXPECT_EQ(link.Credit(), 400u) << "credit is spent once";
    EXPECT_EQ(link.TakeData(none), Bytes{}) << "once for each request";

    // All taken.
    link.Receive(Frame(TB_ACK, 2, 3));
    EXPECT_EQ(link.Unacknowledged(), 0u);
    // A RESEND from 3 when nothing is kept sends nothing.
    link.Receive(Frame(TB_RESEND, 3, 3));
    EXPECT_EQ(link.TakeData(none), Bytes{}) << "nothing kept, nothing to send again";
}

TEST(BridgeLinkTest, CreditBeyondTheRoomIsOutOfStepAndNotTaken) {
    BridgeLink link;
    link.Receive(Hello(10));
    std::deque<std::uint8_t> unsent(4, 0x55);
    link.TakeData(unsent);
    // Four bytes out of a room of 10 leave 6.
    EXPECT_EQ(link.Credit(), 6u);
    // Returning 4 restores the full 10.
    EXPECT_EQ(link.Receive(Frame(TB_CREDIT, 1, 1, {4})), std::vector<BridgeEvent>{});
    EXPECT_EQ(link.Credit(), 10u);
    // One more would exceed the room, so this CREDIT is out of step and not taken; its number
    // still counts, since message 3 is read after it.
    EXPECT_EQ(link.Receive(Frame(TB_CREDIT, 2, 1, {1})),
              std::vector<BridgeEvent>{Stray(TB_CREDIT)});
    // A credit of 0 is refused as out of step too, although it would not pass the room.
    EXPECT_EQ(link.Receive(Frame(TB_CREDIT, 3, 1, {0})),
              std::vector<BridgeEvent>{Stray(TB_CREDIT)});
    EXPECT_EQ(link.Credit(), 10u);
}

// ---------------------------------------------------------------------------------------------
// The port against a fake board.

PortSetting Serial(const std::string& device) {
    // A serial setting naming only the device; the other fields keep their defaults, which the
    // check test changes where it needs another speed.
    PortSetting setting;
    setting.Kind = PortKind::kSerial;
    setting.Device = device;
    return setting;
}

// Short waits, so that a refused open ends well inside the 2 s the open test allows.
constexpr portgate::BridgeWaits kShortWaits{300ms, 200ms};

class BridgePortTest : public ::testing::Test {
protected:
    // The board is started before the port is made from its path; each reason the port reports is
    // collected in `reasons`.
    void Make(FakeBridgeBoard::Options options) {
        board = std::make_unique<FakeBridgeBoard>(std::move(options));
        board->Start();
        port = std::make_unique<portgate::BridgePort>(
            Serial(board->Path()), [this](const std::string& r) { reasons.push_back(r); },
            kShortWaits);
    }
    bool SendFrame(const Bytes& frame) { return port->SendFrame(handle, frame); }
    // One fetch: false when it failed, else the byte if one came.
    bool Fetch(std::optional<std::uint8_t>& byte) {
        // Failed means the port has given up; an empty Byte with no failure only means nothing has
        // come yet.
        const portgate::FetchResult fetched = port->Fetch(handle);
        byte = fetched.Byte;
        return !fetched.Failed;
    }
    // Fetches until `count` bytes came, a fetch failed or `limit` passed.
    Bytes FetchUpTo(std::size_t count, bool* failed = nullptr,
                    std::chrono::milliseconds limit = 1s) {
        // Sleeps 1 ms between empty fetches and returns what came so far, which is shorter than
        // `count` when the limit passes or a fetch fails.
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            std::optional<std::uint8_t> byte;
            if (!Fetch(byte)) {
                if (failed)
                    *failed = true;
                break;
            }
            if (byte)
                got.push_back(*byte);
            else
                std::this_thread::sleep_for(1ms);
        }
        return got;
    }
    // An operation that sends nothing, so that the port moves bytes both ways (as each does).
    void Poke() { ASSERT_TRUE(port->ClaimPort(handle)); }

    // Members are destroyed in reverse order, so the port, whose reason callback writes to
    // `reasons`, goes before `reasons` and before the board it talks to.
    std::unique_ptr<FakeBridgeBoard> board;
    std::vector<std::string> reasons;
    std::unique_ptr<portgate::BridgePort> port;
    // Stays invalid until a test opens the port.
    Handle handle = portgate::kInvalidHandle;
};

TEST_F(BridgePortTest, OpensOnceTheBoardGreetsAndRefusesWhatIsNoBridge) {
    // `syncs` counts the SYNC requests the board saw: a board that greets on reset needs none, a
    // silent one is asked once before the open is refused, and a wrong version or clock is refused
    // from the greeting alone.
    struct Case {
        const char* name;
        FakeBridgeBoard::Options board;
        bool opens;
        int syncs;
        std::string reason; // with PATH for the device
    } cases[] = {
        {"a board that resets on open, after its bootloader's noise",
         {.Room = 500, .BootMs = 80, .Noise = {0x00, 0xF0, 0x14, 0x10}},
         true,
         0,
         ""},
        {"a board that did not reset answers SYNC", {.GreetOnReset = false}, true, 1, ""},
        {"nothing answers",
         {.GreetOnReset = false, .AnswerSync = false},
         false,
         1,
         "no bridge answers on PATH: is it the bridge's port? If it is, flash its firmware with "
         "tastra bridge flash"},
        {"a board that greets too late",
         {.AnswerSync = false, .BootMs = 2000},
         false,
         1,
         "no bridge answers on PATH: is it the bridge's port? If it is, flash its firmware with "
         "tastra bridge flash"},
        {"firmware of another major version",
         {.Major = TB_VERSION_MAJOR + 1, .Minor = 4},
         false,
         0,
         "PATH: the bridge runs Tastra bridge firmware " + std::to_string(TB_VERSION_MAJOR + 1) +
             ".4, which this suite cannot use (it speaks version " +
             std::to_string(TB_VERSION_MAJOR) +
             "); flash the suite's firmware: tastra bridge flash"},
        {"firmware of the first version",
         {.Major = 1, .Minor = 0},
         false,
         0,
         "PATH: the bridge runs Tastra bridge firmware 1.0, which this suite cannot use (it speaks "
         "version 2); flash the suite's firmware: tastra bridge flash"},
        {"firmware for an 8 MHz board",
         {.ClockKhz = 8000},
         false,
         0,
         "PATH: the bridge's firmware runs at 8 MHz, not the 16 MHz the wire's timing is made for; "
         "use an ATmega328P board with a 16 MHz crystal (an Arduino Nano or Uno) and flash the "
         "suite's firmware: tastra bridge flash"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        reasons.clear();
        Make(c.board);
        // Timed, because the refused cases must give up within the bounded waits and not hang.
        const auto start = std::chrono::steady_clock::now();
        handle = port->Open();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(handle != portgate::kInvalidHandle, c.opens);
        EXPECT_LT(took, 2s) << "the waits are bounded";
        EXPECT_EQ(board->Syncs(), c.syncs);
        if (c.opens) {
            // The port keeps the greeting it got, with every field as the board's options set it.
            EXPECT_EQ(port->Hello(),
                      HelloOf(c.board.Room, c.board.ResetCause, c.board.ClockKhz, c.board.Lines));
            EXPECT_TRUE(reasons.empty());
            EXPECT_TRUE(port->Close(handle));
        } else {
            std::string reason = c.reason;
            // Only the first PATH is replaced; each reason names the device once.
            reason.replace(reason.find("PATH"), 4, board->Path());
            EXPECT_EQ(reasons, Lines{reason});
        }
        // The port goes before the board, as in the fixture's member order.
        port.reset();
        board.reset();
    }
}

TEST_F(BridgePortTest, AHangUpWhileWaitingForTheGreetingRefusesTheOpenAtOnce) {
    Make({.GreetOnReset = false, .AnswerSync = false});
    // Neither a greeting nor a SYNC answer comes, so only the hang-up can end this open; the waits
    // are raised to 5 s so that an early end shows it was the hang-up.
    port = std::make_unique<portgate::BridgePort>(
        Serial(board->Path()), [this](const std::string& r) { reasons.push_back(r); },
        portgate::BridgeWaits{5s, 5s});
    std::thread unplug([this] {
        std::this_thread::sleep_for(100ms);
        board->HangUp();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->Open(), portgate::kInvalidHandle);
    const auto took = std::chrono::steady_clock::now() - start;
    unplug.join();
    // At open the reason has no "serial bridge" prefix, unlike the faults of an open port below.
    EXPECT_EQ(reasons, Lines{board->Path() + ": the device went away (hung up)"});
    EXPECT_LT(took, 5s) << "not the whole wait";
}

// A frame far longer than the board's room goes out as the credit comes back, and the send
// returns once the board has put all of it on the wire.
TEST_F(BridgePortTest, SendsNoMoreThanTheCreditAndReturnsOnceAllIsOnTheWire) {
    // A room of 64 against 2003 bytes makes the send go out in many credit-sized pieces.
    Make({.Room = 64});
    handle = port->Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    Bytes frame(2003);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i % 251);
    // SendFrame returns only once the board has put every byte on the wire, so Delivered is
    // checked at once, with no wait.
    ASSERT_TRUE(SendFrame(frame));
    EXPECT_EQ(port->Unsent(), 0u);
    EXPECT_EQ(board->Delivered(), frame) << "all of it, in order, when the send returns";
    ASSERT_TRUE(port->SendByte(handle, 0x42));
    frame.push_back(0x42);
    EXPECT_EQ(board->Delivered(), frame);
    // The board never held more than its room and recorded no breaches.
    EXPECT_LE(board->MaxQueued(), 64u) << "never more than the board's room";
    EXPECT_EQ(board->Breaches(), Lines{});
    EXPECT_EQ(reasons, Lines{});
}

// A message lost whole on the line with none after it shows no gap, so the board never asks for
// it: once the board has been silent a while, the port sends what is unacknowledged again.
TEST_F(BridgePortTest, AMessageLostWithNoneAfterItIsSentAgain) {
    // The board's LoseData option makes it lose data; the send must still complete and deliver the
    // bytes in order.
    Make({.LoseData = 1});
    handle = port->Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    ASSERT_TRUE(SendFrame({0x11, 0x22, 0x33}));
    EXPECT_EQ(board->Delivered(), (Bytes{0x11, 0x22, 0x33}));
    // The next byte lands after the first three, so nothing was delivered twice or out of order.
    ASSERT_TRUE(port->SendByte(handle, 0x44));
    EXPECT_EQ(board->Delivered(), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(board->Breaches(), Lines{});
    EXPECT_EQ(reasons, Lines{});
}

// A board whose keypad stops taking bytes without a word (it would report a wire fault) does not
// hold a send for ever: the device is lost with the reason, and the fetches fail.
TEST_F(BridgePortTest, ASendTheBoardNeverPutsOnTheWireEndsWithTheDeviceLost) {
    // With Drain false the board takes bytes into its room but never puts them on the wire.
    Make({.Room = 64, .Drain = false});
    handle = port->Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    const auto start = std::chrono::steady_clock::now();
    // The send still reports success, within 5 s; the loss shows on the next fetch instead.
    ASSERT_TRUE(SendFrame(Bytes(100, 0x55)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Only the 64-byte room was taken of the 100 bytes, so the port sent nothing beyond the
    // credit.
    EXPECT_EQ(board->Queued(), 64u) << "the board's whole room, no more";
    std::optional<std::uint8_t> byte;
    EXPECT_FALSE(Fetch(byte));
    EXPECT_EQ(reasons, Lines{"serial bridge " + board->Path() +
                             ": the bridge did not put the bytes on the wire in time"});
}

TEST_F(BridgePortTest, HandsOutTheKeypadsBytesInOrderAndKeepsTheControllerBytes) {
    Make({});
    handle = port->Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    // Messages split across reads, key values that look like type bytes.
    Bytes keys(300);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<std::uint8_t>(0xD0 + i * 13);
    board->SendMessages([&](FakeBridgeBoard& b) { return b.Keys(keys); }, 5);
    EXPECT_EQ(FetchUpTo(keys.size()), keys);

    // The controller command byte is the controller's, never the keypad's.
    ASSERT_TRUE(port->SendControllerCommand(handle, 0x07));
    EXPECT_EQ(port->ControllerCommand(), 0x07);
    ASSERT_TRUE(port->SendByte(handle, 0xB1));
    ASSERT_TRUE(port->ClaimPort(handle));
    // A short pause lets the board put the byte on the wire before it is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(board->Delivered(), Bytes{0xB1});

    // A flush drops what came.
    board->SendMessages([](FakeBridgeBoard& b) { return b.Keys({1, 2, 3}); });
    // The pause and the Poke bring the three keys into the port first; otherwise they could arrive
    // after the flush and be fetched.
    std::this_thread::sleep_for(20ms);
    Poke();
    ASSERT_TRUE(port->FlushReceive(handle));
    // Within 50 ms nothing comes: the flush dropped all three.
    EXPECT_EQ(FetchUpTo(1, nullptr, 50ms), Bytes{});
    EXPECT_EQ(board->Breaches(), Lines{});
}

TEST_F(BridgePortTest, AWireFaultARestartOrAHangUpFailsEveryFetchWithItsReason) {
    using FromBoard = std::function<Bytes(FakeBridgeBoard&)>;
    // Wraps a board ERROR with the given code and keypad byte as a case's message.
    const auto error = [](std::uint8_t code, std::uint8_t byte) -> FromBoard {
        return [=](FakeBridgeBoard& b) { return b.Error(code, byte); };
    };
    struct Case {
        const char* name;
        FromBoard fromBoard; // none: the board hangs up
        std::string reason;
        bool reopens;
    } cases[] = {
        {"parity", error(TB_ERR_PARITY, 0x3C),
         "the keypad sent a byte with a wrong parity or stop bit", true},
        {"no clock", error(TB_ERR_NO_CLOCK, 0xFF),
         "the keypad does not clock (byte 0xFF was not sent): is it plugged in?", true},
        {"no acknowledge", error(TB_ERR_NO_ACK, 0xB9), "the keypad did not acknowledge byte 0xB9",
         true},
        {"stalled", error(TB_ERR_STALLED, 0), "the keypad stopped clocking in the middle of a byte",
         true},
        {"overrun", error(TB_ERR_OVERRUN, 0), "the bridge refused a message (overrun)", true},
        {"lost", error(TB_ERR_LOST, 0), "the bridge lost keypad bytes", true},
        {"restart", [](FakeBridgeBoard& b) { return b.HelloBytes(); }, "the bridge restarted",
         true},
        {"out of step", [](FakeBridgeBoard& b) { return b.Message(0x14, {0x10}); },
         "the bridge sent 0x14 where its protocol allows none: is it running the suite's "
         "firmware? (flash its firmware with tastra bridge flash)",
         true},
        {"a key message damaged on the line",
         [](FakeBridgeBoard& b) {
             Bytes frame = b.Keys({0x41});
             frame[2] ^= 0x01;
             return frame;
         },
         "the serial link corrupted a message from the bridge", true},
        {"hang-up", nullptr, "the device went away", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reasons.clear();
        // A new board and port for each case, so one fault does not carry into the next.
        Make({});
        handle = port->Open();
        ASSERT_NE(handle, portgate::kInvalidHandle);
        // Bytes before the fault still count as received, but the fault wins.
        board->SendMessages([](FakeBridgeBoard& b) { return b.Keys({0xFA}); });
        ASSERT_EQ(FetchUpTo(1), Bytes{0xFA});
        // A case with no message from the board stands for a hang-up.
        if (!c.fromBoard)
            board->HangUp();
        else
            board->SendMessages(c.fromBoard);
        bool failed = false;
        FetchUpTo(1, &failed);
        EXPECT_TRUE(failed);
        ASSERT_EQ(reasons.size(), 1u);
        // rfind from position 0 tests that the reason starts with the prefix and the case's text;
        // a longer reason may add to it.
        EXPECT_EQ(reasons[0].rfind("serial bridge " + board->Path() + ": " + c.reason, 0), 0u)
            << reasons[0];
        // What is sent now vanishes; fetches go on failing; the reason is given once.
        EXPECT_TRUE(port->SendByte(handle, 0xB8));
        std::optional<std::uint8_t> byte;
        EXPECT_FALSE(Fetch(byte));
        EXPECT_EQ(reasons.size(), 1u);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(board->Delivered(), Bytes{}) << "nothing reached the keypad";
        // Opened again (the board greets anew): it works again.
        EXPECT_TRUE(port->Close(handle));
        handle = port->Open();
        EXPECT_EQ(handle != portgate::kInvalidHandle, c.reopens);
        if (c.reopens) {
            ASSERT_TRUE(port->SendByte(handle, 0xB8));
            board->SendMessages([](FakeBridgeBoard& b) { return b.Keys({0xB8}); });
            EXPECT_EQ(FetchUpTo(1), Bytes{0xB8});
            // Waits up to about 500 ms for the board to put 0xB8 on the wire.
            for (int i = 0; i < 500 && board->Delivered().empty(); ++i)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(board->Delivered(), Bytes{0xB8});
            EXPECT_TRUE(port->Close(handle));
        }
        port.reset();
        board.reset();
    }
}

TEST(BridgeCheckTest, NamesTheFirmwareAndWhetherAKeypadAnswers) {
    using Answer = std::function<Bytes(FakeBridgeBoard&, const Bytes&)>;
    // Each answer maps what the board delivered to its reply: `ack` gives 0xFA for a lone 0xFF,
    // `noClock` reports the first byte unclocked, `resend` always gives 0xFE, `silent` gives
    // nothing.
    const auto ack = [](FakeBridgeBoard& board, const Bytes& b) {
        return b == Bytes{0xFF} ? board.Keys({0xFA}) : Bytes{};
    };
    const auto noClock = [](FakeBridgeBoard& board, const Bytes& b) {
        return board.Error(TB_ERR_NO_CLOCK, b[0]);
    };
    const auto resend = [](FakeBridgeBoard& board, const Bytes&) { return board.Keys({0xFE}); };
    const auto silent = [](FakeBridgeBoard&, const Bytes&) { return Bytes{}; };
    // The first detail line names the firmware version from the greeting, then whether a keypad
    // answered.
    const std::string firmware = "Tastra bridge firmware " + std::to_string(TB_VERSION_MAJOR) +
                                 "." + std::to_string(TB_VERSION_MINOR);
    struct Case {
        const char* name;
        Answer keypad;
        std::string detail;
        std::string reason; // after "serial bridge PATH: "; empty: ready
    } cases[] = {
        {"a keypad", ack, firmware + "; a keypad answers", ""},
        {"no keypad", noClock, firmware + "; no keypad answers",
         "the keypad does not clock (byte 0xFF was not sent): is it plugged in?"},
        {"a keypad that refuses", resend, firmware + "; no keypad answers",
         "the keypad answered a reset with 0xFE instead of 0xFA"},
        {"a silent keypad", silent, firmware + "; no keypad answers",
         "no keypad answered a reset within 100 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBridgeBoard board({});
        // OnDelivered is set before Start, so the board answers from its first delivery.
        board.OnDelivered = [&](const Bytes& bytes) { return c.keypad(board, bytes); };
        board.Start();
        // The third argument is the wait for the keypad's answer; the silent case's reason names
        // the same 100 ms.
        const auto check = portgate::CheckBridge(Serial(board.Path()), kShortWaits, 100ms);
        // Every case gives the same four details: the keypad only changes the first line and the
        // reasons.
        EXPECT_EQ(
            check.Details,
            (Lines{c.detail, "reset cause: reset pin (its button, or the serial port's opening)",
                   "clock: 16 MHz", "clock line: high, data line: high"}));
        // An empty case reason means the check finds the bridge ready and reports no reasons.
        EXPECT_EQ(check.Reasons, c.reason.empty()
                                     ? Lines{}
                                     : Lines{"serial bridge " + board.Path() + ": " + c.reason});
    }
    // What the board says about itself, as it says it.
    struct Said {
        // Each case sets the reset cause and line flags; the details give them back in words,
        // naming both causes when two bits are set and "not known" for none.
        FakeBridgeBoard::Options options;
        Lines details;
    } said[] = {
        {{.ResetCause = TB_RESET_WATCHDOG, .Lines = TB_LINE_DATA_HIGH},
         {"reset cause: watchdog (the firmware stopped running)", "clock: 16 MHz",
          "clock line: low, data line: high"}},
        {{.ResetCause = TB_RESET_POWER | TB_RESET_BROWN_OUT, .Lines = 0},
         {"reset cause: power-on, brown-out (the supply voltage dropped)", "clock: 16 MHz",
          "clock line: low, data line: low"}},
        {{.ResetCause = 0, .Lines = TB_LINE_CLOCK_HIGH},
         {"reset cause: not known (its bootloader cleared it)", "clock: 16 MHz",
          "clock line: high, data line: low"}},
    };
    for (const Said& s : said) {
        FakeBridgeBoard board(s.options);
        // Every keypad here answers 0xFA, so only the lines after the first are compared.
        board.OnDelivered = [&](const Bytes&) { return board.Keys({0xFA}); };
        board.Start();
        const auto check = portgate::CheckBridge(Serial(board.Path()), kShortWaits, 100ms);
        ASSERT_EQ(check.Details.size(), 4u);
        EXPECT_EQ(Lines(check.Details.begin() + 1, check.Details.end()), s.details);
    }
    // A bridge asked at another speed than its own.
    FakeBridgeBoard board({.GreetOnReset = false, .AnswerSync = false});
    board.Start();
    PortSetting slow = Serial(board.Path());
    slow.Baud = 9600;
    EXPECT_EQ(portgate::CheckBridge(slow, kShortWaits, 100ms).Reasons,
              Lines{"no bridge answers on " + board.Path() +
                    " at 9600 baud; the bridge speaks 115200 (leave @9600 out of TASTRA_PORT)"});
    // Not a bridge at all: the reasons of the tty, no details.
    FakeBridgeBoard none({.GreetOnReset = false, .AnswerSync = false});
    none.Start();
    // At the default speed the same silence gives one reason and no details at all.
    const auto check = portgate::CheckBridge(Serial(none.Path()), kShortWaits, 100ms);
    EXPECT_EQ(check.Details, Lines{});
    ASSERT_EQ(check.Reasons.size(), 1u);
    EXPECT_EQ(check.Reasons[0].rfind("no bridge answers on " + none.Path(), 0), 0u);
}

TEST(BridgeDevicesTest, PrefersTheStableNames) {
    harness::TempFolder dev("bridge-dev");
    // An empty folder yields no devices.
    EXPECT_EQ(portgate::SerialDevices(dev.Path()), std::vector<fs::path>{});
    // Plain files are enough, as only names count here; ttyS0 and tty1 are left out, and the rest
    // come sorted by name.
    for (const char* name : {"ttyUSB1", "ttyACM0", "ttyS0", "tty1", "ttyUSB0"})
        std::ofstream(dev / name) << "";
    EXPECT_EQ(portgate::SerialDevices(dev.Path()),
              (std::vector<fs::path>{dev / "ttyACM0", dev / "ttyUSB0", dev / "ttyUSB1"}));
    fs::create_directories(dev / "serial" / "by-id");
    // The link target is relative to serial/by-id, so it points at dev/ttyUSB0.
    fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-1a86_USB_Serial-if00-port0");
    // Once a by-id link exists only by-id names are listed, so ttyACM0 and ttyUSB1 drop out as
    // well.
    EXPECT_EQ(portgate::SerialDevices(dev.Path()),
              std::vector<fs::path>{dev / "serial/by-id/usb-1a86_USB_Serial-if00-port0"});
}

// ---------------------------------------------------------------------------------------------
// Padlink's jobs through the bridge. The board is pumped by the test between Padlink's requests,
// with the simulated keypad's wire behind it on the same virtual clock, as the serio tests do
// with a keypad on a terminal; it greets in real time when the port opens.

const std::string kReadScript = "PS2\r\nStartDev\r\nClearBuffer\r\nGetAll\r\nEnd";
// The identify script's lines are joined by CR LF, like the read script's.
const std::string kIdentifyScript = "StartDev\r\nClearBuffer\r\nGetGen";
// The data file's header ends in a space; DataFileOf puts each read line after a CR LF.
const std::string kDataHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";

// Runs the fake board only while the port works: Open and each forwarded operation start it, and
// between operations it is stopped and pumped by hand, so the keypad's wire on the virtual clock
// and the board's traffic take turns.
class BoardRig final : public harness::ForwardingPort {
public:
    BoardRig(portgate::BridgePort& port, FakeBridgeBoard& board, portgate::SimulatedKeypad& wire)
        : ForwardingPort(port), board_(board), wire_(wire) {}
    Handle Open() override {
        board_.Start(); // the greeting comes in real time while Open waits
        const Handle h = ForwardingPort::Open();
        // Stopped once Open has its greeting, so nothing moves until the next operation.
        board_.Stop();
        return h;
    }

private:
    // Hands over what the keypad answered and what the host sent, then lets the board run so a
    // send can finish.
    void Before() override {
        Pump();
        board_.Start(); // a send returns once the board has put its bytes on the wire
    }
    // Stops the board, then pumps so what the operation sent reaches the keypad's wire and its
    // answers are taken.
    void After() override {
        board_.Stop();
        Pump();
    }
    void Pump() {
        // What the keypad answered by now, then what the host sent, then the host's reads.
        Bytes answers;
        // Drains every byte the keypad has sent so far into one batch of key messages.
        while (auto b = wire_.TakeArrived())
            answers.push_back(*b);
        board_.SendMessages([&](FakeBridgeBoard& b) { return b.Keys(answers); });
        // A read on a pseudo-terminal waits for what the other side has written, so one pump
        // sees all the port sent.
        board_.Pump();
    }
    FakeBridgeBoard& board_;
    portgate::SimulatedKeypad& wire_;
};

// What a job left behind, collected the same way on either port so that the two runs compare field
// for field.
struct JobRun {
    bool Finished = false;
    std::vector<ReplyRecord> Replies;
    Lines Boxes;
    std::string Status, Data;
    portgate::KeypadImage Keypad;
    Lines Reasons;
};

// A job against keypad `image` on the simulated port, or through a fake bridge whose keypad
// answers on the same wire model; `fault` may make the board report a wire fault instead.
JobRun RunJob(bool viaBridge, const portgate::KeypadImage& image, std::uint64_t request,
              const std::string& script, const std::string& dataFile,
              std::function<Bytes(FakeBridgeBoard&, const Bytes&)> fault = nullptr) {
    // The read script is always written; the job script and data file only when given.
    harness::WorkingFolder folder("bridge-job");
    folder.Write(protocol::kReadScriptFile, kReadScript);
    if (!script.empty())
        folder.Write(protocol::kJobScriptFile, script);
    if (!dataFile.empty())
        folder.Write(protocol::kDataFile, dataFile);
    // The keypad image is saved and plugged under the name pad; the simulated port and the wire
    // both read it, and its state after the job is loaded back.
    portgate::PortFolder ports(folder / "port");
    ports.EnsureReady();
    portgate::SaveImage(ports.ImagePath("pad"), image);
    ports.Plug("pad");

    JobRun run;
    // One virtual clock drives the simulated port and the keypad's wire alike.
    portgate::VirtualClock clock;
    portgate::SimulatedPort simulated(ports.Path(), clock);
    portgate::SimulatedKeypad wire([&] { return ports.PluggedImage(); }, clock);
    wire.PowerUp();
    // Room for Padlink's longest frame, so that frames reach the keypad whole, as the wire
    // model takes them.
    FakeBridgeBoard board({.Room = 2048, .BootMs = 5});
    // A fault may answer a batch in the keypad's place, and the batch then never reaches the wire.
    // A single byte goes to the wire by Send, anything longer as a whole frame.
    board.OnDelivered = [&](const Bytes& batch) {
        if (fault)
            if (Bytes f = fault(board, batch); !f.empty())
                return f;
        if (batch.size() == 1)
            wire.Send(batch[0]);
        else
            wire.SendFrame(batch);
        return Bytes{};
    };
    // The port's reasons go into the run, so a bridge job that meets no fault must leave them
    // empty.
    portgate::BridgePort port(
        Serial(board.Path()), [&](const std::string& r) { run.Reasons.push_back(r); }, kShortWaits);
    BoardRig rig(port, board, wire);
    // Padlink drives either the rig around the bridge port or the simulated port; the board and
    // wire exist in both runs, but only the rig uses them.
    PadlinkHarness h(viaBridge ? static_cast<portgate::PortDriver&>(rig) : simulated, clock,
                     folder.Folder());
    // kLoadVxd goes first and its replies are cleared, so only the job's replies are compared.
    h.Request(protocol::kLoadVxd);
    h.Replies.clear();
    h.Request(request);
    // The run ends on a message box or a kFinished reply, whichever comes first, or at RunUntil's
    // bound of 300000.
    run.Finished = h.RunUntil(
        [&] {
            return !h.Boxes.empty() ||
                   std::any_of(h.Replies.begin(), h.Replies.end(),
                               [](const ReplyRecord& r) { return r.Code == protocol::kFinished; });
        },
        300000);
    run.Replies = h.Replies;
    run.Boxes = h.BoxTexts();
    run.Status = folder.Read(protocol::kStatusFile);
    run.Data = folder.Read(protocol::kDataFile);
    run.Keypad = portgate::LoadImage(ports.ImagePath("pad"));
    EXPECT_EQ(board.Breaches(), Lines{});
    return run;
}

portgate::KeypadImage LongMacros() {
    // Two long macros on key 3 of layers 0 and 1, of 1000 and 1490 bytes; every seventh byte, at i
    // % 7 == 3, is 0xB0 and the rest run through 1 to 0x7E from the seed.
    portgate::KeypadImage image = portgate::BlankImage();
    auto macro = [](std::size_t n, std::uint8_t seed) {
        Bytes bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = i % 7 == 3 ? 0xB0 : static_cast<std::uint8_t>(1 + (seed + i) % 0x7E);
        return bytes;
    };
    image.layers[0][3] = {0x08, true, 900, 100, macro(1000, 1)};
    image.layers[1][3] = {0x00, true, 1400, 90, macro(1490, 2)};
    return image;
}

std::string DataFileOf(const portgate::KeypadImage& image) {
    // The file a write job reads: the header, then each line of a full read of the image's model,
    // each after a CR LF.
    portgate::KeypadModel keypad(image);
    std::string text = kDataHeader;
    for (const std::string& line : portgate::FullReadLines(keypad))
        text += "\r\n" + line;
    return text;
}

TEST(BridgeJobs, GiveByteForByteWhatTheSimulatedPortGives) {
    const auto longMacros = LongMacros();
    struct Case {
        const char* name;
        portgate::KeypadImage keypad;
        std::uint64_t request;
        std::string script, dataFile;
    } cases[] = {
        {"identification", portgate::DemoImage(), protocol::kRunScript, kIdentifyScript, ""},
        {"full read of long macros", longMacros, protocol::kReadTs, "", ""},
        {"write of long macros on both layers", portgate::BlankImage(), protocol::kCopy, "",
         DataFileOf(longMacros)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on the simulated port first and then through the bridge; the simulated
        // run must finish, and the bridge run must match it in every recorded result.
        const JobRun simulated = RunJob(false, c.keypad, c.request, c.script, c.dataFile);
        const JobRun bridge = RunJob(true, c.keypad, c.request, c.script, c.dataFile);
        ASSERT_TRUE(simulated.Finished);
        EXPECT_TRUE(bridge.Finished);
        EXPECT_EQ(bridge.Replies, simulated.Replies);
        EXPECT_EQ(bridge.Boxes, simulated.Boxes);
        EXPECT_EQ(bridge.Status, simulated.Status);
        EXPECT_EQ(bridge.Data, simulated.Data);
        EXPECT_EQ(bridge.Keypad, simulated.Keypad);
        // A bridge run with no fault reports no reasons.
        EXPECT_EQ(bridge.Reasons, Lines{});
    }
}

TEST(BridgeJobs, AWireFaultEndsTheJobWithService6AndItsReason) {
    // Counts 0xB9 bytes over the delivered batches; the batch that brings the count to exactly
    // five gets an ERROR NO_ACK for 0xB9 and never reaches the keypad.
    int keyReads = 0;
    const JobRun run =
        RunJob(true, portgate::DemoImage(), protocol::kReadTs, "", "",
               [&](FakeBridgeBoard& board, const Bytes& batch) {
                   keyReads += static_cast<int>(std::count(batch.begin(), batch.end(), 0xB9));
                   return keyReads == 5 ? board.Error(TB_ERR_NO_ACK, 0xB9) : Bytes{};
               });
    // Padlink shows its service-6 box for the lost port.
    EXPECT_EQ(run.Boxes, Lines{"Disconnect or Error in service 6"});
    // Keeps only the replies that end a job, with their values, to show one kPortLost with value 0
    // and no kFinished.
    std::vector<std::pair<std::uint32_t, std::int64_t>> ends;
    for (const ReplyRecord& r : run.Replies)
        if (r.Code == protocol::kFinished || r.Code == protocol::kPortLost)
            ends.emplace_back(r.Code, r.Value);
    EXPECT_EQ(ends, (decltype(ends){{protocol::kPortLost, 0}}))
        << "the job ends at once on the lost port, with no completion";
    ASSERT_EQ(run.Reasons.size(), 1u);
    // The reason starts with a prefix naming the device, so only the text after it is looked for.
    EXPECT_NE(run.Reasons[0].find(": the keypad did not acknowledge byte 0xB9"), std::string::npos);
}

} // namespace
