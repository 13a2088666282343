// SPDX-License-Identifier: GPL-3.0-or-later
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
using service::QueueOp;
using service::QueueStep;
using service::TimerId;
using Bytes = std::vector<std::uint8_t>;
using Sent = std::vector<std::pair<std::int64_t, std::string>>;

// The scripted port and the harness share one virtual clock, so every send carries a virtual time
// and RunFor or RunUntil moves time without waiting.
class CommandSenders : public ::testing::Test {
protected:
    // Each test starts with kLoadVxd already requested, so the senders have a loaded service to go
    // through.
    void SetUp() override { h.Request(protocol::kLoadVxd); }

    // A mark pairs the virtual time with the number of sends so far, so a test can look only at
    // what goes out after it.
    struct Mark {
        std::int64_t Ms = 0;
        std::size_t Sends = 0;
    };
    Mark Now() const { return {h.NowMs(), port.Sends().size()}; }

    // Sends after the mark, each as (virtual ms since the mark, what was sent).
    Sent SentSince(Mark mark) const {
        Sent sent;
        const auto all = port.Sends();
        // TimeUs is in microseconds: a send at 1,350,000 µs after a mark at 1250 ms is listed at
        // 100 ms.
        for (std::size_t i = mark.Sends; i < all.size(); ++i)
            sent.emplace_back(all[i].TimeUs / 1000 - mark.Ms, all[i].Text());
        return sent;
    }

    // Members are constructed in declaration order, so the clock exists before the port takes its
    // address and the port before the harness takes it.
    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock};
};

// Here the macro count is 0x0180 from makeH and makeL plus the break of 2, that is 386; with the 7
// bytes around them the frame is 393 = 0x0189 bytes.
TEST_F(CommandSenders, KeyFrameWithMakeH01MakeL80Break02HasLength393) {
    const auto count = protocol::ComputeKeyLoadCount(0x01, 0x80, 0x02);
    EXPECT_EQ(count.W, 0x03);
    EXPECT_EQ(count.L, 0x00);
    EXPECT_EQ(count.MacroCount, 386);
    const Bytes frame = protocol::BuildKeyLoadFrame(0x21, 0x00, 0x01, 0x80, 0x02, Bytes(386, 0x1C));
    ASSERT_EQ(frame.size(), 393u);
    // SendFrame sends the whole frame as one kFrame operation, byte for byte as built.
    ASSERT_TRUE(h.Seam().SendFrame(frame));
    const auto sent = port.Sends().back();
    EXPECT_EQ(sent.Kind, ScriptedPort::Op::kFrame);
    ASSERT_EQ(sent.Bytes.size(), 0x0189u);
    EXPECT_EQ(sent.Bytes, frame);
}

// The boundary: 1990 macro bytes make a 1997-byte frame (a 2000-byte request), which goes out and
// is the size of kMaxFrameSize; one byte more is refused.
TEST_F(CommandSenders, FrameThatDoesNotFitTheBufferIsRefusedWithAMessage) {
    struct Case {
        int macroCount;
        bool sent;
    };
    // n macro bytes make a frame of n + 7 bytes and a request of n + 10.
    for (const Case& c : {Case{1990, true}, Case{1991, false}, Case{32767, false}}) {
        SCOPED_TRACE(c.macroCount);
        // The boxes are cleared each case so the message check sees only that case.
        h.Boxes.clear();
        const auto sendsBefore = port.Sends().size();
        // For 32767 this gives makeH 0x7F and makeL 0xFF.
        const auto makeH = static_cast<std::uint8_t>(c.macroCount / 256);
        const auto makeL = static_cast<std::uint8_t>(c.macroCount % 256);
        // The macro list is empty, yet the frame is sized by makeH and makeL, as the size check
        // after it shows.
        const Bytes frame = protocol::BuildKeyLoadFrame(0, 0, makeH, makeL, 0, {});
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(c.macroCount) + 7);
        EXPECT_EQ(h.Seam().SendFrame(frame), c.sent);
        EXPECT_EQ(port.Sends().size(), sendsBefore + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_TRUE(h.Boxes.empty());
            EXPECT_EQ(port.Sends().back().Bytes.size(), service::kMaxFrameSize);
        } else {
            EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Frame too long for the port buffer"});
        }
    }
}

TEST_F(CommandSenders, CommandByteGoesAloneAndReportsFailure) {
    ASSERT_TRUE(h.Seam().SendCommandByte(0xB8));
    EXPECT_EQ(port.Sends().back().Text(), "byte b8");
    // A frame sent between two command bytes must not change how the next byte goes out.
    h.Seam().SendFrame(std::vector<std::uint8_t>{0xBC, 0x05, 0xC8});
    ASSERT_TRUE(h.Seam().SendCommandByte(0xB6));
    EXPECT_EQ(port.SentTexts(), (std::vector<std::string>{"byte b8", "frame bc 05 c8", "byte b6"}))
        << "a frame before leaves nothing behind";
    EXPECT_TRUE(h.Boxes.empty());

    // FailOp makes the port fail calls of that kind, so each sender's failure and its message box
    // can be seen.
    port.FailOp = ScriptedPort::Op::kByte;
    EXPECT_FALSE(h.Seam().SendCommandByte(0xB7));
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    port.FailOp = ScriptedPort::Op::kFrame;
    EXPECT_FALSE(h.Seam().SendFrame(std::vector<std::uint8_t>{0xBC, 0x05, 0xC8}));
    EXPECT_EQ(h.Boxes.size(), 2u);
    EXPECT_EQ(h.Boxes[1].Caption, "DirAZ");
}

// Ticks are 100 ms apart: a1 goes at the first, the delay takes d + 1 ticks, and a2 follows, so
// with d = 4 it goes at 100 + 6 × 100 = 700 ms.
TEST_F(CommandSenders, DelayStepLastsItsByteAndOneTicks) {
    for (std::uint8_t d : {0, 1, 4}) {
        SCOPED_TRACE(int(d));
        const auto start = Now();
        const QueueStep steps[] = {
            {QueueOp::kSendByte, 0xA1}, {QueueOp::kDelay, d}, {QueueOp::kSendByte, 0xA2}};
        ASSERT_TRUE(h.Seam().LoadQueue(steps, false));
        // The QueueSend timer being off is how the end of a queue shows; 5000 ms bounds the wait.
        h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000);
        const auto sent = SentSince(start);
        ASSERT_EQ(sent.size(), 2u) << "a delay step sends nothing";
        EXPECT_EQ(sent[0], (std::pair<std::int64_t, std::string>{100, "byte a1"}));
        EXPECT_EQ(sent[1].first, 100 + (d + 2) * 100);
        EXPECT_EQ(sent[1].second, "byte a2");
    }
}

// Whatever loaded the queue, once its timer stops the sender is back in plain send mode with
// nothing left.
TEST_F(CommandSenders, EveryQueueEndsInPlainSendMode) {
    auto& core = h.Core();
    struct Case {
        const char* name;
        std::function<void()> load;
    };
    const Bytes plain = {0xB9, 0x12};
    const Case cases[] = {
        {"start", [&] { core.StartDevice(); }},
        {"reset", [&] { core.ResetDevice(); }},
        {"plain", [&] { h.Seam().LoadPlainQueue(plain); }},
        {"steps", [&] { h.Seam().LoadQueue(service::kCloseSequence, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.load();
        EXPECT_TRUE(h.IsEnabled(TimerId::QueueSend));
        h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000);
        EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
        EXPECT_TRUE(h.State().PlainSendMode);
        EXPECT_EQ(h.State().QueueRemaining, 0);
    }
    EXPECT_TRUE(h.Boxes.empty());
}

// With plain set, each step goes out as its byte whatever its operation: the delay of 4 becomes
// "byte 04" and the claim "byte 00", one a tick.
TEST_F(CommandSenders, PlainQueueSendsEveryStepAsItsByte) {
    const QueueStep steps[] = {{QueueOp::kDelay, 4}, {QueueOp::kClaimPort, 0x00}};
    const auto start = Now();
    h.Seam().LoadQueue(steps, true);
    h.RunFor(1000);
    EXPECT_EQ(SentSince(start), (Sent{{100, "byte 04"}, {200, "byte 00"}}));
}

// ResumeAfterQueue set beforehand is what makes the end of the queue hand control to RunStep and
// clear the flag.
TEST_F(CommandSenders, StartSequenceSendsElevenStepsInFifteenTicks) {
    h.Seam().State().ResumeAfterQueue = true;
    const auto start = Now();
    h.Core().StartDevice();
    EXPECT_TRUE(h.State().DeviceStarted);
    EXPECT_FALSE(h.State().PlainSendMode);
    // StartDevice takes no port bit when it loads the sequence; the sends come on the timer's
    // ticks.
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000);
    // Fifteen ticks of 100 ms; from 400 to 1200 ms the steps send nothing.
    EXPECT_EQ(h.NowMs() - start.Ms, 1500);
    // The second step tells the controller that its command byte follows: it sends nothing.
    const Sent expected = {
        {100, "claim"},    {300, "controller 07"}, {400, "byte ff"},  {1200, "byte b1"},
        {1300, "byte b2"}, {1400, "byte b3"},      {1500, "byte b4"},
    };
    EXPECT_EQ(SentSince(start), expected);
    EXPECT_TRUE(h.IsEnabled(TimerId::RunStep)) << "the queue hands control back to the script";
    EXPECT_FALSE(h.State().ResumeAfterQueue);
    EXPECT_TRUE(h.State().DeviceStarted);
}

TEST_F(CommandSenders, ResetSequenceEndsProgrammingState) {
    h.Core().StartDevice();
    // The start sequence has finished (1500 ms) before the reset sequence is loaded.
    h.RunFor(1500);
    const auto start = Now();
    h.Core().ResetDevice();
    EXPECT_FALSE(h.State().DeviceStarted);
    h.RunFor(1000);
    const Sent expected = {{200, "byte bf"}, {400, "controller 47"}, {500, "release"}};
    EXPECT_EQ(SentSince(start), expected);
}

TEST_F(CommandSenders, FailedStepNeverLeaksIntoALaterQueue) {
    // The first send goes through and the second fails, which stops the queue with nine steps
    // left, the failed one among them.
    port.FailAfterSends = 1; // the start sequence's third step (its second send) fails
    h.Core().StartDevice();
    h.RunFor(2000);
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
    EXPECT_EQ(h.State().QueueRemaining, 9) << "the failed step keeps its place";

    // -1 turns the failure off, so the later queue runs on a working port.
    port.FailAfterSends = -1;
    const auto start = Now();
    const Bytes keyRead = {0xB9, 0x12};
    h.Seam().LoadPlainQueue(keyRead);
    h.RunFor(2000);
    // Only the two bytes of the new queue go out, one a tick, and nothing of the stopped sequence.
    EXPECT_EQ(SentSince(start), (Sent{{100, "byte b9"}, {200, "byte 12"}}));
}

TEST_F(CommandSenders, CloseDuringTheStartSequenceSendsTheWholeCloseSequence) {
    h.Core().StartDevice();
    h.RunFor(250); // two steps of the start sequence are out
    const auto start = Now();
    // Close does not finish at once: it waits for the close sequence to go out on the ticks.
    h.Close();
    EXPECT_FALSE(h.Closed());
    h.RunFor(2000);
    ASSERT_TRUE(h.Closed());
    std::vector<std::string> sent;
    for (const auto& [ms, what] : SentSince(start))
        sent.push_back(what);
    EXPECT_EQ(sent, (std::vector<std::string>{"byte bf", "controller 47", "byte ff", "byte ff",
                                              "flush", "flush", "flush", "flush", "release"}))
        << "the whole close sequence";
}

// A plain queue of 33 bytes and a coded queue of 32 steps are both refused, each with the same
// message, and neither starts the timer.
TEST_F(CommandSenders, QueueLongerThanItsArraysIsRefusedWithAMessage) {
    const Bytes tooLong(33, 0x11);
    EXPECT_FALSE(h.Seam().LoadPlainQueue(tooLong));
    const std::vector<QueueStep> tooManyCoded(32, QueueStep{QueueOp::kSendByte, 0x11});
    EXPECT_FALSE(h.Seam().LoadQueue(tooManyCoded, false));
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>(2, "Too many steps for the command queue"));
    EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
    EXPECT_EQ(h.State().QueueLength, 0);

    // A plain queue uses all 32 data bytes; the last one has no operation slot and needs none.
    Bytes longest(32, 0x22);
    // A last byte unlike the rest lets the check below see that the 32nd byte went out.
    longest.back() = 0x33;
    EXPECT_TRUE(h.Seam().LoadPlainQueue(longest));
    const auto start = Now();
    // Thirty-two bytes at one a tick need 3200 ms.
    h.RunFor(4000);
    const auto sent = SentSince(start);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent.back().second, "byte 33");
    EXPECT_EQ(h.Boxes.size(), 2u);
}

// TakePort succeeds only when the mask is 0 or already equal to the bit, and then leaves the bit
// as the whole mask; 0x401 refuses 0x1 although it holds that bit.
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
        h.Seam().State().PortBusyMask = c.mask;
        EXPECT_EQ(h.Seam().TakePort(c.bit), c.taken);
        EXPECT_EQ(h.State().PortBusyMask, c.after);
    }
    // ReleasePort clears the mask whatever bits it held.
    h.Seam().ReleasePort();
    EXPECT_EQ(h.State().PortBusyMask, 0u);
}

// The poller keeps the port while its message box is open; the queue sender must skip its ticks
// meanwhile (waiting could never end on this one thread) and then go on where it was.
TEST_F(CommandSenders, QueueSenderSkipsTicksWhileThePollerIsInAMessageBox) {
    // Each message box stays open 700 virtual ms, so the box opened at 250 ms closes at 950 ms.
    h.HoldBoxesFor(700);
    const auto start = Now();
    h.Core().StartDevice();
    h.RunFor(230); // steps 1 and 2 are out
    port.FailOp = ScriptedPort::Op::kFetch;
    h.RunFor(20); // the poller's tick at 250 ms fails and its box stays open until 950 ms
    // Only the poller's tick at 250 ms fails; later fetches work.
    port.FailOp.reset();
    h.RunFor(3000);

    ASSERT_EQ(h.BoxTexts(), std::vector<std::string>{"Disconnect or Error in service 6"});
    const auto sent = SentSince(start);
    std::vector<std::string> steps;
    for (const auto& [ms, what] : sent) {
        // Nothing may go out while the poller holds the port in its box.
        EXPECT_FALSE(ms > 250 && ms < 950) << "sent at " << ms << " ms while the box was open";
        steps.push_back(what);
    }
    const std::vector<std::string> expected = {"claim",   "controller 07", "byte ff", "byte b1",
                                               "byte b2", "byte b3",       "byte b4"};
    // The same seven sends as an undisturbed start: the skipped ticks lose and repeat no step.
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    EXPECT_TRUE(h.State().PlainSendMode);
}

} // namespace
