// SPDX-License-Identifier: GPL-3.0-or-later
// The receive poller: byte forms, the comparison, the key and general record captures, the
// ends of a reply wait and the byte trace.
#include <PadlinkHarness.h>
#include <ScriptedPort.h>

#include <Protocol.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ScriptedPort;
using service::TimerId;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh virtual clock, a scripted port driven by that clock, and the harness
// built on both. The members are declared in that order because C++ builds members in declaration
// order, and the harness is constructed from the other two.
class ReceivePoller : public ::testing::Test {
protected:
    // Every test starts after the harness has handled the kLoadVxd request, so the poller ticks
    // run by RunFor act on whatever state that request sets up.
    void SetUp() override { h.Request(protocol::kLoadVxd); }

    // Delivers the bytes and runs one poller tick, which drains them all.
    void Receive(const Bytes& bytes) {
        port.Deliver(bytes);
        // Tests that count ticks rely on 50 units of virtual time being exactly one poller tick,
        // as the wait test's loop of RunFor(50) shows.
        h.RunFor(50);
    }

    // Arms a running script with a key capture and a reply wait. The wait ends after 15 empty
    // ticks, and ExpectedBytes of 1000 is far above any record here, so only the record's own end
    // or silence ends it. ReceivedBytes is zeroed so the count starts fresh.
    void StartKeyCapture() {
        auto& s = h.Seam().State();
        s.ScriptActive = true;
        s.KeyCaptureActive = true;
        s.WaitActive = true;
        s.IdleLimit = 15;
        s.ExpectedBytes = 1000;
        s.ReceivedBytes = 0;
    }

    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock};
};

TEST_F(ReceivePoller, ShowsEachByteInItsShortAndLongForms) {
    struct Case {
        std::uint8_t value;
        const char* shortForm;
        const char* longForm;
    };
    // The short form is two lowercase hex digits and the long form adds 0x; 0x00 and 0xFF check
    // the zero padding and the top of the range.
    for (const Case& c : {Case{0x05, "05", "0x05"}, Case{0xB9, "b9", "0xb9"},
                          Case{0x00, "00", "0x00"}, Case{0xFF, "ff", "0xff"}}) {
        SCOPED_TRACE(c.shortForm);
        h.Seam().State().StatusLogActive = true;
        h.Seam().State().StatusText.clear();
        h.Seam().Console().ByteTrace.clear();
        // Each case starts a new key capture: 0xB9 is the echo, 0x12 the key index, and the case's
        // byte lands at position 3, the flags byte, whose long form goes to KeyFlags.
        h.Seam().State().KeyCaptureActive = true;
        h.Seam().State().KeyCapturePrev = false;
        Receive({0xB9, 0x12, c.value});
        // The status text puts a space before each byte and the trace puts one after it, so " b9
        // 12 05" stands against "b9 12 05 ".
        EXPECT_EQ(h.State().StatusText, std::string(" b9 12 ") + c.shortForm);
        EXPECT_EQ(h.Console().ByteTrace, std::string("b9 12 ") + c.shortForm + " ");
        EXPECT_EQ(h.Console().KeyFlags, c.longForm);
        h.Seam().State().KeyCaptureActive = false;
    }
}

// With no script, capture or comparison, the bytes still raise ReceivedBytes and reach the status
// log and trace. Since no script runs, nothing joins the data text and the RunStep timer stays
// off.
TEST_F(ReceivePoller, BytesWithNothingActiveAreStillCountedLoggedAndTraced) {
    h.Seam().State().StatusLogActive = true;
    Receive({0x05, 0xFA, 0xAA});
    EXPECT_EQ(h.State().ReceivedBytes, 3);
    EXPECT_EQ(h.State().StatusText, " 05 fa aa");
    EXPECT_EQ(h.Console().ByteTrace, "05 fa aa ");
    EXPECT_EQ(h.State().DataText, "");
    EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
    // Without the status log the bytes are only counted and traced.
    h.Seam().State().StatusLogActive = false;
    Receive({0x06});
    EXPECT_EQ(h.State().StatusText, " 05 fa aa");
    EXPECT_EQ(h.State().ReceivedBytes, 4);
}

TEST_F(ReceivePoller, ASelfTestNobodyAskedForIsAKeypadAnnouncingItself) {
    // Clears earlier replies so that exactly one reply, the kAnnouncements answer, is expected;
    // its Value is the count of announcements so far.
    const auto announcements = [this] {
        h.Replies.clear();
        h.Request(protocol::kAskAnnouncements);
        EXPECT_EQ(h.Replies.size(), 1u);
        EXPECT_EQ(h.Replies.at(0).Code, protocol::kAnnouncements);
        return h.Replies.at(0).Value;
    };
    EXPECT_EQ(announcements(), 0);
    // A keypad plugged into the live port.
    Receive({0xAA});
    EXPECT_EQ(announcements(), 1);
    // The answer to a reset sent here, after the self-test's pause, is no announcement.
    ASSERT_EQ(h.Core().KeyboardReset(), service::ConsoleResult::Done);
    Receive({0xFA});
    h.RunFor(500);
    Receive({0xAA});
    EXPECT_EQ(announcements(), 1);
    // Inside a run's capture 0xAA is data.
    StartKeyCapture();
    Receive({0xAA});
    auto& s = h.Seam().State();
    // Stops the run so that a later 0xAA is read outside a capture again.
    s.ScriptActive = s.KeyCaptureActive = s.WaitActive = false;
    EXPECT_EQ(announcements(), 1);
    // A reset that was never answered excuses a 0xAA for about two seconds only.
    ASSERT_EQ(h.Core().KeyboardReset(), service::ConsoleResult::Done);
    // 2500 lies beyond that window, so the 0xAA after it is a new announcement and the count goes
    // from 1 to 2.
    h.RunFor(2500);
    Receive({0xAA});
    EXPECT_EQ(announcements(), 2);
}

TEST_F(ReceivePoller, SkipsItsTickWhileAnotherHandlerHoldsThePort) {
    // A nonzero PortBusyMask makes the poller skip its tick, so the bytes stay queued in the port
    // and ReceivedBytes stays 0. Once the mask is cleared, the next tick takes both bytes.
    h.Seam().State().PortBusyMask = 0x400;
    Receive({0x01, 0x02});
    EXPECT_EQ(h.State().ReceivedBytes, 0);
    EXPECT_EQ(h.State().PortBusyMask, 0x400u) << "the holder's bit is left alone";
    h.Seam().State().PortBusyMask = 0;
    h.RunFor(50);
    EXPECT_EQ(h.State().ReceivedBytes, 2) << "no byte is lost";
    EXPECT_EQ(h.State().PortBusyMask, 0u);
}

// A key record with MakeH 0x01: 256 macro bytes.
Bytes LongRecord() {
    // The echo, key index 0x01 and flags 0 come first. MakeH 1, MakeL 0 and Break 0 then give
    // 1*256 + 0 + 0 = 256 macro bytes, so the end byte 0xB5 stands at position 6 + 256 + 1 = 263.
    Bytes b = {0xB9, 0x01, 0x00, 0x01, 0x00, 0x00};
    b.insert(b.end(), 256, 0x2A);
    b.push_back(0xB5);
    return b;
}

std::string LongRecordText() {
    // The data-file line starts with CRLF and SetKey and takes every byte after the echo, each as
    // a space and two lowercase hex digits.
    std::string text = "\r\nSetKey 01 00 01 00 00";
    for (int i = 0; i < 256; ++i)
        text += " 2a";
    return text + " b5";
}

TEST_F(ReceivePoller, KeyRecordCaptures) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string dataText;
        int endsAtByte; // the byte after which the capture and the wait are over
        std::string keyIndex, keyBytes, keyEndByte, keyMacroSize;
    };
    // KeyBytes holds the bytes after the key index up to the last macro byte and leaves out the
    // end byte. KeyEndByte is empty for records that end on their MakeH, and KeyMacroSize is
    // checked only where a case gives it. In the long case, substr(11, ...) skips "\r\nSetKey 01"
    // (8 + 3 characters) and keeps the 4 header bytes and 256 macro bytes at 3 characters each.
    const Case cases[] = {
        {"three macro bytes",
         {0xB9, 0x12, 0x00, 0x00, 0x02, 0x01, 0x1C, 0xF0, 0x1C, 0xB5},
         "\r\nSetKey 12 00 00 02 01 1c f0 1c b5",
         10,
         "12",
         " 00 00 02 01 1c f0 1c",
         "b5",
         "3"},
        {"no macro bytes: the 7th byte is the end byte",
         {0xB9, 0x20, 0x00, 0x00, 0x00, 0x00, 0xB5},
         "\r\nSetKey 20 00 00 00 00 b5",
         7,
         "20",
         " 00 00 00 00",
         "b5",
         "0"},
        {"unprogrammed key adds nothing", {0xB9, 0x33, 0xFF, 0xB9}, "", 4, "33", " ff b9", "", ""},
        {"key without macro",
         {0xB9, 0x33, 0x00, 0xB9},
         "\r\nSetKey 33 00 b9",
         4,
         "33",
         " 00 b9",
         "",
         ""},
        {"count over 256 from MakeH", LongRecord(), LongRecordText(), 263, "01",
         LongRecordText().substr(11, 4 * 3 + 256 * 3), "b5", "256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.Seam().State().DataText.clear();
        // RunStep is switched off first, so the check below shows that completing the record
        // turned it back on.
        h.Disable(TimerId::RunStep);
        StartKeyCapture();
        Bytes withTrailer = c.bytes;
        withTrailer.push_back(0x77); // a byte after the record belongs to no record
        Receive(withTrailer);
        const auto& s = h.State();
        EXPECT_FALSE(s.KeyCaptureActive);
        EXPECT_FALSE(s.WaitActive);
        // Count stopping at endsAtByte shows that the capture ended on the record's last byte and
        // that the trailer was not taken into the record.
        EXPECT_EQ(s.KeyRecord.Count(), c.endsAtByte);
        EXPECT_FALSE(s.KeyReadFailed);
        EXPECT_TRUE(h.IsEnabled(TimerId::RunStep)) << "the script resumes";
        EXPECT_EQ(s.DataText, c.dataText);
        EXPECT_EQ(h.Console().KeyBytes, c.keyBytes);
        EXPECT_EQ(h.Console().KeyIndex, c.keyIndex);
        EXPECT_EQ(h.Console().KeyEndByte, c.keyEndByte);
        if (!c.keyMacroSize.empty()) {
            EXPECT_EQ(h.Console().KeyMacroSize, c.keyMacroSize);
        }
    }
}

TEST_F(ReceivePoller, EchoEndsTheWaitAndTheKeyIndexContinuesTheRecord) {
    StartKeyCapture();
    h.Seam().State().ResumeAfterQueue = false;
    // The lone echo ends the reply wait and resumes the script, while the capture stays open for
    // the rest of the record.
    Receive({0xB9});
    EXPECT_FALSE(h.State().WaitActive);
    EXPECT_TRUE(h.State().KeyCaptureActive);
    EXPECT_TRUE(h.IsEnabled(TimerId::RunStep));
    h.RunFor(200); // silence between the echo and the key index
    // With the wait over, 200 units of silence (four ticks) cannot fail the capture, and the rest
    // of the record still joins the line after SetKey.
    Receive({0x12, 0x00, 0x00, 0x00, 0x00, 0xB5});
    EXPECT_EQ(h.State().DataText, "\r\nSetKey 12 00 00 00 00 b5");

    // While the queue sender still owes the key index, the echo leaves resuming to the queue.
    h.Disable(TimerId::RunStep);
    StartKeyCapture();
    h.Seam().State().ResumeAfterQueue = true;
    Receive({0xB9});
    // With ResumeAfterQueue set, the echo still ends the wait but leaves RunStep off.
    EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
}

TEST_F(ReceivePoller, FlagKSetsTheLayerOfTheNextRead) {
    struct Case {
        int layerBefore;
        std::uint8_t flagK;
        int layerAfter;
    };
    // Layer 2 follows only from layer 1 with a flags byte that announces it (0x08 or 0x0C). From
    // layer 2 or 0, any flags give layer 1, and 0x00 or 0xFF keep layer 1. Each record ends on its
    // MakeH 0xB9, and Flags() reports the flags byte it took.
    for (const Case& c : {Case{1, 0x08, 2}, Case{1, 0x0C, 2}, Case{1, 0x00, 1}, Case{1, 0xFF, 1},
                          Case{2, 0x08, 1}, Case{2, 0x00, 1}, Case{2, 0xFF, 1}, Case{0, 0x08, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.layerBefore << " " << int(c.flagK));
        StartKeyCapture();
        h.Seam().State().CurrentLayer = c.layerBefore;
        Receive({0xB9, 0x01, c.flagK, 0xB9});
        EXPECT_EQ(h.State().CurrentLayer, c.layerAfter);
        EXPECT_EQ(h.State().KeyRecord.Flags(), c.flagK);
    }
}

TEST_F(ReceivePoller, GeneralRecordFollowsSetGenInTheDataText) {
    auto& s = h.Seam().State();
    s.ScriptActive = true;
    // The data text already ends in SetGen, so the six fields and the end byte follow it. The
    // leading 0xB8 answer and the 0x99 after the end byte are left out.
    s.DataText = "\r\nSetGen";
    s.GenCaptureActive = true;
    s.WaitActive = false; // the general read has no idle limit
    Receive({0xB8, 0x10, 0x20, 0x04, 0x50, 0x01, 0x0A, 0xB8, 0x99});
    EXPECT_EQ(s.DataText, "\r\nSetGen 10 20 04 50 01 0a b8");
    // ModelByte takes the third field, 0x04, the same value shown as GeneralModel.
    EXPECT_EQ(s.ModelByte, 4);
    EXPECT_FALSE(s.GenCaptureActive);
    EXPECT_FALSE(s.GenReadFailed);
    EXPECT_TRUE(h.IsEnabled(TimerId::RunStep));
    const auto& c = h.Console();
    EXPECT_EQ(c.GeneralBytes, " 10 20 04 50 01 0a b8");
    EXPECT_EQ((std::vector<std::string>{c.GeneralFlags, c.GeneralDelay, c.GeneralModel, c.GeneralId,
                                        c.GeneralRevisionHigh, c.GeneralRevisionLow}),
              (std::vector<std::string>{"0x10", "0x20", "0x04", "0x50", "0x01", "0x0a"}));
    EXPECT_EQ(c.DataText, s.DataText);
}

TEST_F(ReceivePoller, ComparisonMarksEveryDifferingByte) {
    struct Case {
        const char* name;
        Bytes expected;
        Bytes received;
        std::string compareProgress, testText;
        bool failed, captured;
    };
    // CompareProgress starts with A and the count, adds a dot per compared byte, and adds E once
    // the count is reached. A differing received byte gets a star in TestText. With nothing to
    // compare, the comparison ends at once with TestCaptured false.
    const Case cases[] = {
        {"all equal", {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}, "A3...E", " 12 34 56", false, true},
        {"second differs",
         {0x12, 0x34, 0x56},
         {0x12, 0x99, 0x56},
         "A3...E",
         " 12 99* 56",
         true,
         true},
        {"bytes after the compared ones are left alone",
         {0x12},
         {0x13, 0x14},
         "A1.E",
         " 13*",
         true,
         true},
        {"nothing to compare", {}, {0x12}, "A0E", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = h.Seam().State();
        s.TestText.clear();
        s.TestFailed = false;
        s.TestCaptured = false;
        // Only the expected bytes are copied over the buffer's start; TestByteCount tells the
        // poller how many of them to compare.
        std::copy(c.expected.begin(), c.expected.end(), s.TestBytes.begin());
        s.TestByteCount = static_cast<std::int32_t>(c.expected.size());
        s.TestCompareActive = true;
        Receive(c.received);
        EXPECT_EQ(h.Console().CompareProgress, c.compareProgress);
        EXPECT_EQ(s.TestText, c.testText);
        EXPECT_EQ(s.TestFailed, c.failed);
        EXPECT_EQ(s.TestCaptured, c.captured);
        EXPECT_FALSE(s.TestCompareActive);
        // Each comparison ends inactive with its count back at 0, whatever the outcome.
        EXPECT_EQ(s.TestByteCount, 0);
    }
}

TEST_F(ReceivePoller, ComparisonSpreadOverTicksContinues) {
    auto& s = h.Seam().State();
    const Bytes expected = {1, 2, 3};
    std::copy(expected.begin(), expected.end(), s.TestBytes.begin());
    s.TestByteCount = 3;
    s.TestCompareActive = true;
    // The progress text carries over between ticks: one byte leaves "A3.", and the next two finish
    // it as "A3...E" without starting again.
    Receive({1});
    EXPECT_EQ(h.Console().CompareProgress, "A3.");
    Receive({2, 3});
    EXPECT_EQ(h.Console().CompareProgress, "A3...E");
    EXPECT_FALSE(s.TestFailed);
}

TEST_F(ReceivePoller, ComparisonLongerThanItsBufferNeverReadsPastIt) {
    auto& s = h.Seam().State();
    // Every buffered byte matches, so the only star falls on the 2001st byte, which the count asks
    // for but the buffer does not hold. The text therefore ends with the last match followed by
    // that starred byte.
    s.TestBytes.fill(0x5A);
    s.TestByteCount = 2001;
    s.TestCompareActive = true;
    Receive(Bytes(2001, 0x5A));
    EXPECT_FALSE(s.TestCompareActive);
    EXPECT_TRUE(s.TestFailed) << "the byte beyond the buffer has nothing to match";
    EXPECT_EQ(s.TestText.substr(s.TestText.size() - 7), " 5a 5a*");
}

// A wait with IdleLimit 20 and ExpectedBytes 12: twelve bytes end it on the second empty tick
// after them, a thirteenth leaves only the idle limit.
TEST_F(ReceivePoller, WaitEndsOnTheCountOrOnSilence) {
    struct Case {
        int bytes;
        int emptyTicksUntilEnd;
    };
    // Eleven bytes fall short of the count, so, like thirteen, they wait out all 20 empty ticks.
    for (const Case& c : {Case{12, 2}, Case{13, 20}, Case{11, 20}}) {
        SCOPED_TRACE(c.bytes);
        auto& s = h.Seam().State();
        s.ScriptActive = true;
        s.StatusLogActive = true;
        s.StatusText.clear();
        s.WaitActive = true;
        s.IdleLimit = 20;
        s.ExpectedBytes = 12;
        s.ReceivedBytes = 0;
        s.IdlePolls = 0;
        h.Disable(TimerId::RunStep);
        Receive(Bytes(static_cast<std::size_t>(c.bytes), 0x5A));
        int emptyTicks = 0;
        // The limit of 100 ticks keeps a wait that never ends from looping forever; the count
        // check then fails instead.
        while (s.WaitActive && emptyTicks < 100) {
            h.RunFor(50);
            ++emptyTicks;
        }
        EXPECT_EQ(emptyTicks, c.emptyTicksUntilEnd);
        EXPECT_FALSE(s.WaitActive);
        EXPECT_TRUE(h.IsEnabled(TimerId::RunStep));
        // However the wait ends, by count or by silence, it adds a timeout line to the status log.
        EXPECT_EQ(s.StatusText.substr(s.StatusText.size() - 10), "\r\n timeout");
    }
}

TEST_F(ReceivePoller, SilenceFailsARunningCapture) {
    auto& s = h.Seam().State();
    StartKeyCapture();
    s.DataText = "\r\nSetGen 10 20 04 50 01 0a b8";
    Receive({0xB9}); // the echo ends the first wait; the record has a wait of its own
    s.WaitActive = true;
    // The record's own wait gets an idle limit of 2, so the 100 units of silence after two record
    // bytes are two empty ticks and end it.
    s.IdleLimit = 2;
    Receive({0x12, 0x00});
    h.RunFor(100);
    EXPECT_FALSE(s.WaitActive);
    EXPECT_FALSE(s.KeyCaptureActive);
    EXPECT_TRUE(s.KeyReadFailed);
    // The failed key adds the error line after the existing text and none of its own bytes.
    EXPECT_EQ(s.DataText, "\r\nSetGen 10 20 04 50 01 0a b8\r\n;Error reading key");

    // A general capture armed with a wait fails the same way, without a data text mark.
    s.GenCaptureActive = true;
    s.WaitActive = true;
    s.IdlePolls = 0;
    Receive({0xB8, 0x10});
    h.RunFor(100);
    EXPECT_TRUE(s.GenReadFailed);
    EXPECT_FALSE(s.GenCaptureActive);
    // The general record writes its fields into DataText as they arrive, so the " 10" taken before
    // the silence stays after the error line.
    EXPECT_EQ(s.DataText, "\r\nSetGen 10 20 04 50 01 0a b8\r\n;Error reading key 10");
}

TEST_F(ReceivePoller, ResumesTheScriptOnlyWhenOneIsActive) {
    struct Case {
        bool scriptActive, resumeAfterQueue, timer1;
    };
    // RunStep comes back only when a script is active and the queue does not own the resume. With
    // IdleLimit 2, RunFor(100) ends each wait by silence.
    for (const Case& c :
         {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.scriptActive << c.resumeAfterQueue);
        auto& s = h.Seam().State();
        h.Disable(TimerId::RunStep);
        s.ScriptActive = c.scriptActive;
        s.ResumeAfterQueue = c.resumeAfterQueue;
        s.WaitActive = true;
        s.IdleLimit = 2;
        s.IdlePolls = 0;
        h.RunFor(100);
        EXPECT_FALSE(s.WaitActive);
        EXPECT_EQ(h.IsEnabled(TimerId::RunStep), c.timer1);
    }
}

TEST_F(ReceivePoller, TraceIsCutToItsLast180CharactersOnceLongerThan190) {
    struct Case {
        std::size_t before, after;
        bool cut;
    };
    // The trace is cut to its last 180 characters only when it is longer than 190, and the cut
    // happens before a byte is added. So 190 + 3 = 193 is kept whole, while 191 becomes 180 + 3 =
    // 183.
    for (const Case& c : {Case{190, 193, false}, Case{191, 183, true}, Case{0, 3, false}}) {
        SCOPED_TRACE(c.before);
        std::string memo;
        for (std::size_t i = 0; i < c.before; ++i)
            memo += static_cast<char>('a' + i % 26);
        h.Seam().Console().ByteTrace = memo;
        Receive({0x05});
        const std::string kept = c.cut ? memo.substr(memo.size() - 180) : memo;
        EXPECT_EQ(h.Console().ByteTrace, kept + "05 ");
        EXPECT_EQ(h.Console().ByteTrace.size(), c.after);
    }
    // A long burst never lets the trace grow past 193 characters.
    h.Seam().Console().ByteTrace.clear();
    // Because the cut runs before each byte, 500 bytes in one tick still end at no more than 190 +
    // 3 characters.
    Receive(Bytes(500, 0x11));
    EXPECT_LE(h.Console().ByteTrace.size(), 193u);
}

} // namespace
