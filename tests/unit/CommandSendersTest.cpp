// The three senders: single command bytes, the command queue with its fixed sequences, and the
// framed send; and the port lock between them.
#include <PadlinkHarness.h>
#include <ScriptedPort.h>

#include <CommandFrames.h>
#include <KeypadProtocol.h>
#include <Messages.h>
#include <Protocol.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ScriptedPort;
using service::QueueStep;
using service::TimerId;
using Bytes = std::vector<std::uint8_t>;

class CommandSenders : public ::testing::Test {
protected:
    void SetUp() override { h.Request(protocol::kLoadVxd); }

    struct Mark {
        std::int64_t Ms = 0;
        std::size_t Sends = 0;
    };
    Mark Now() const { return {h.NowMs(), port.Sends().size()}; }

    // Sends after the mark, each as (virtual ms since the mark, in-buffer).
    std::vector<std::pair<std::int64_t, Bytes>> SentSince(Mark mark) const {
        std::vector<std::pair<std::int64_t, Bytes>> sent;
        const auto all = port.Sends();
        for (std::size_t i = mark.Sends; i < all.size(); ++i)
            sent.emplace_back(all[i].TimeUs / 1000 - mark.Ms, all[i].In);
        return sent;
    }

    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock};
};

TEST_F(CommandSenders, KeyFrameWithMakeH01MakeL80Break02HasLength393) {
    const auto count = protocol::ComputeKeyLoadCount(0x01, 0x80, 0x02);
    EXPECT_EQ(count.W, 0x03);
    EXPECT_EQ(count.L, 0x00);
    EXPECT_EQ(count.MacroCount, 386);
    const Bytes frame = protocol::BuildKeyLoadFrame(0x21, 0x00, 0x01, 0x80, 0x02, Bytes(386, 0x1C));
    ASSERT_EQ(frame.size(), 393u);
    ASSERT_TRUE(h.Core().SendFrame(frame));
    const Bytes sent = port.Sends().back().In;
    ASSERT_EQ(sent.size(), 396u);
    EXPECT_EQ(sent[0], 9);
    EXPECT_EQ(sent[1], 0x01);
    EXPECT_EQ(sent[2], 0x89);
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), frame);
    EXPECT_EQ(h.State().DriverInSize, 396);
}

TEST_F(CommandSenders, FrameThatDoesNotFitTheBufferIsRefusedWithAMessage) {
    struct Case {
        int macroCount;
        bool sent;
    };
    // n macro bytes make a frame of n + 7 bytes and a request of n + 10.
    for (const Case& c : {Case{1990, true}, Case{1991, false}, Case{32767, false}}) {
        SCOPED_TRACE(c.macroCount);
        h.Boxes.clear();
        const auto sendsBefore = port.Sends().size();
        const auto makeH = static_cast<std::uint8_t>(c.macroCount / 256);
        const auto makeL = static_cast<std::uint8_t>(c.macroCount % 256);
        const Bytes frame = protocol::BuildKeyLoadFrame(0, 0, makeH, makeL, 0, {});
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(c.macroCount) + 7);
        EXPECT_EQ(h.Core().SendFrame(frame), c.sent);
        EXPECT_EQ(port.Sends().size(), sendsBefore + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_TRUE(h.Boxes.empty());
            EXPECT_EQ(h.State().DriverInSize, 2000);
        } else {
            EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Frame too long for the port buffer"});
        }
    }
}

TEST_F(CommandSenders, CommandByteUsesTheSizeOfTheLastRequestAndReportsFailure) {
    ASSERT_TRUE(h.Core().SendCommandByte(0xB8));
    EXPECT_EQ(port.Sends().back().In, (Bytes{3, 0xB8, 0, 0, 0})) << "size 5 before any request";
    h.Core().SendFrame(std::vector<std::uint8_t>{0xBC, 0x05, 0xC8});
    ASSERT_TRUE(h.Core().SendCommandByte(0xB6));
    EXPECT_EQ(port.Sends().back().In, (Bytes{3, 0xB6, 0x03, 0xBC, 0x05, 0xC8}));
    EXPECT_TRUE(h.Boxes.empty());

    port.FailService = 3;
    EXPECT_FALSE(h.Core().SendCommandByte(0xB7));
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    port.FailService = 9;
    EXPECT_FALSE(h.Core().SendFrame(std::vector<std::uint8_t>{0xBC, 0x05, 0xC8}));
    EXPECT_EQ(h.Boxes.size(), 2u);
    EXPECT_EQ(h.Boxes[1].Caption, "DirAZ");
}

TEST_F(CommandSenders, DelayStepLastsItsByteAndOneTicks) {
    for (std::uint8_t d : {0, 1, 4}) {
        SCOPED_TRACE(int(d));
        const auto start = Now();
        const QueueStep steps[] = {{3, 0xA1}, {service::kDelayService, d}, {3, 0xA2}};
        ASSERT_TRUE(h.Core().LoadQueue(steps, false));
        h.RunUntil([&] { return !h.IsEnabled(TimerId::Timer3); }, 5000);
        const auto sent = SentSince(start);
        ASSERT_EQ(sent.size(), 2u) << "a delay step sends nothing";
        EXPECT_EQ(sent[0], (std::pair<std::int64_t, Bytes>{100, {3, 0xA1}}));
        EXPECT_EQ(sent[1].first, 100 + (d + 2) * 100);
        EXPECT_EQ(sent[1].second, (Bytes{3, 0xA2}));
    }
}

TEST_F(CommandSenders, EveryQueueEndsInPlainSendMode) {
    auto& core = h.Core();
    struct Case {
        const char* name;
        std::function<void()> load;
    };
    const Bytes plain = {0xB9, 0x12};
    const Case cases[] = {
        {"start", [&] { core.Button5Click(); }},
        {"reset", [&] { core.Button14Click(); }},
        {"plain", [&] { core.LoadPlainQueue(plain); }},
        {"steps", [&] { core.LoadQueue(service::kCloseSequence, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.load();
        EXPECT_TRUE(h.IsEnabled(TimerId::Timer3));
        h.RunUntil([&] { return !h.IsEnabled(TimerId::Timer3); }, 5000);
        EXPECT_FALSE(h.IsEnabled(TimerId::Timer3));
        EXPECT_TRUE(h.State().PlainSendMode);
        EXPECT_EQ(h.State().QueueRemaining, 0);
    }
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(CommandSenders, PlainQueueSendsServiceCodesAsBytes) {
    const QueueStep steps[] = {{service::kDelayService, 4}, {8, 0x00}};
    const auto start = Now();
    h.Core().LoadQueue(steps, true);
    h.RunFor(1000);
    EXPECT_EQ(SentSince(start),
              (std::vector<std::pair<std::int64_t, Bytes>>{{100, {3, 4}}, {200, {3, 0}}}));
}

TEST_F(CommandSenders, StartSequenceSendsElevenStepsInFifteenTicks) {
    h.State().ResumeAfterQueue = true;
    const auto start = Now();
    h.Core().Button5Click();
    EXPECT_TRUE(h.State().DeviceStarted);
    EXPECT_FALSE(h.State().PlainSendMode);
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    h.RunUntil([&] { return !h.IsEnabled(TimerId::Timer3); }, 5000);
    EXPECT_EQ(h.NowMs() - start.Ms, 1500);
    const std::vector<std::pair<std::int64_t, Bytes>> expected = {
        {100, {8, 0x00}},  {200, {2, 0x60}},  {300, {3, 0x07}},  {400, {3, 0xFF}},
        {1200, {3, 0xB1}}, {1300, {3, 0xB2}}, {1400, {3, 0xB3}}, {1500, {3, 0xB4}},
    };
    EXPECT_EQ(SentSince(start), expected);
    EXPECT_TRUE(h.IsEnabled(TimerId::Timer1)) << "the queue hands control back to the script";
    EXPECT_FALSE(h.State().ResumeAfterQueue);
    EXPECT_TRUE(h.State().DeviceStarted);
}

TEST_F(CommandSenders, ResetSequenceEndsProgrammingState) {
    h.Core().Button5Click();
    h.RunFor(1500);
    const auto start = Now();
    h.Core().Button14Click();
    EXPECT_FALSE(h.State().DeviceStarted);
    h.RunFor(1000);
    const std::vector<std::pair<std::int64_t, Bytes>> expected = {
        {200, {3, 0xBF}}, {300, {2, 0x60}}, {400, {3, 0x47}}, {500, {7, 0x00}}};
    EXPECT_EQ(SentSince(start), expected);
}

TEST_F(CommandSenders, FailedStepNeverLeaksIntoALaterQueue) {
    port.FailAfterSends = 2; // the start sequence's third step fails
    h.Core().Button5Click();
    h.RunFor(2000);
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    EXPECT_FALSE(h.IsEnabled(TimerId::Timer3));
    EXPECT_EQ(h.State().QueueRemaining, 9) << "the failed step keeps its place";

    port.FailAfterSends = -1;
    const auto start = Now();
    const Bytes keyRead = {0xB9, 0x12};
    h.Core().LoadPlainQueue(keyRead);
    h.RunFor(2000);
    EXPECT_EQ(SentSince(start),
              (std::vector<std::pair<std::int64_t, Bytes>>{{100, {3, 0xB9}}, {200, {3, 0x12}}}));
}

TEST_F(CommandSenders, CloseDuringTheStartSequenceSendsTheWholeCloseSequence) {
    h.Core().Button5Click();
    h.RunFor(250); // two steps of the start sequence are out
    const auto start = Now();
    h.Close();
    EXPECT_FALSE(h.Closed());
    h.RunFor(2000);
    ASSERT_TRUE(h.Closed());
    const auto sent = SentSince(start);
    ASSERT_EQ(sent.size(), service::kCloseSequence.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].second,
                  (Bytes{service::kCloseSequence[i].Service, service::kCloseSequence[i].Byte}));
}

TEST_F(CommandSenders, QueueLongerThanItsArraysIsRefusedWithAMessage) {
    const Bytes tooLong(33, 0x11);
    EXPECT_FALSE(h.Core().LoadPlainQueue(tooLong));
    const std::vector<QueueStep> tooManyCoded(32, QueueStep{3, 0x11});
    EXPECT_FALSE(h.Core().LoadQueue(tooManyCoded, false));
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>(2, "Too many steps for the command queue"));
    EXPECT_FALSE(h.IsEnabled(TimerId::Timer3));
    EXPECT_EQ(h.State().QueueLength, 0);

    // A plain queue uses all 32 data bytes; the last one has no service slot and needs none.
    Bytes longest(32, 0x22);
    longest.back() = 0x33;
    EXPECT_TRUE(h.Core().LoadPlainQueue(longest));
    const auto start = Now();
    h.RunFor(4000);
    const auto sent = SentSince(start);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent.back().second, (Bytes{3, 0x33}));
    EXPECT_EQ(h.Boxes.size(), 2u);
}

TEST_F(CommandSenders, PortLockTakesOwnOrFreeMaskOnly) {
    struct Case {
        std::uint32_t mask, bit;
        bool taken;
        std::uint32_t after;
    };
    for (const Case& c : {Case{0, 0x400, true, 0x400}, Case{0x400, 0x400, true, 0x400},
                          Case{0x1, 0x400, false, 0x1}, Case{0x400, 0x1, false, 0x400},
                          Case{0x401, 0x1, false, 0x401}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mask << " take " << c.bit);
        h.State().PortBusyMask = c.mask;
        EXPECT_EQ(h.Core().TakePort(c.bit), c.taken);
        EXPECT_EQ(h.State().PortBusyMask, c.after);
    }
    h.Core().ReleasePort();
    EXPECT_EQ(h.State().PortBusyMask, 0u);
}

// The poller keeps the port while its message box is open; the queue sender must skip its ticks
// meanwhile (waiting could never end on this one thread) and then go on where it was.
TEST_F(CommandSenders, QueueSenderSkipsTicksWhileThePollerIsInAMessageBox) {
    h.HoldBoxesFor(700);
    const auto start = Now();
    h.Core().Button5Click();
    h.RunFor(230); // steps 1 and 2 are out
    port.FailService = portgate::kFetchByte;
    h.RunFor(20); // the poller's tick at 250 ms fails and its box stays open until 950 ms
    port.FailService = -1;
    h.RunFor(3000);

    ASSERT_EQ(h.BoxTexts(), std::vector<std::string>{"Disconnect or Error in service 6"});
    const auto sent = SentSince(start);
    std::vector<Bytes> steps;
    for (const auto& [ms, in] : sent) {
        EXPECT_FALSE(ms > 250 && ms < 950) << "sent at " << ms << " ms while the box was open";
        steps.push_back(in);
    }
    const std::vector<Bytes> expected = {{8, 0x00}, {2, 0x60}, {3, 0x07}, {3, 0xFF},
                                         {3, 0xB1}, {3, 0xB2}, {3, 0xB3}, {3, 0xB4}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    EXPECT_TRUE(h.State().PlainSendMode);
}

} // namespace
