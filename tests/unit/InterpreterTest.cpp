// SPDX-License-Identifier: GPL-3.0-or-later
// The interpreter against a scripted port in virtual time: what each command sends, the send
// mode, the end of a run and its replies, the words it refuses, and the result writer's files.
#include <PadlinkHarness.h>
#include <ScriptedPort.h>
#include <WorkingFolder.h>

#include <Protocol.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ReplyRecord;
using harness::ScriptedPort;
using service::TimerId;
using Lines = std::vector<std::string>;

// What the end of every run sends: the reset sequence, whose delay and controller steps send
// nothing of their own.
const Lines kReset = {"byte bf", "controller 47", "release"};

Lines Plus(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Interpreter : public ::testing::Test {
protected:
    void SetUp() override { h.Request(protocol::kLoadVxd); }

    // Runs `script` as the job script until the completion reply or `maxMs` of virtual time.
    bool Run(const std::string& script, std::int64_t maxMs = 60000) {
        folder.Write(protocol::kJobScriptFile, script);
        h.Replies.clear();
        port.Requests.clear();
        h.Request(protocol::kRunScript);
        return h.RunUntil([&] { return Finished(); }, maxMs);
    }

    bool Finished() const {
        for (const ReplyRecord& r : h.Replies)
            if (r.Code == protocol::kFinished)
                return true;
        return false;
    }

    // Replies other than the reader's progress.
    std::vector<std::pair<std::uint32_t, std::int64_t>> Results() const {
        std::vector<std::pair<std::uint32_t, std::int64_t>> results;
        for (const ReplyRecord& r : h.Replies)
            if (r.Code != protocol::kProgress)
                results.emplace_back(r.Code, r.Value);
        return results;
    }

    // Every operation but the fetches: "byte b6" for a command byte, "frame ..." with the
    // frame's bytes.
    Lines Sent() const { return port.SentTexts(); }

    harness::WorkingFolder folder{"interp"};
    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock, folder.Folder()};
};

TEST_F(Interpreter, CommandsSendWhatTheyMean) {
    struct Case {
        std::string script;
        Lines sent;
        Lines boxes = {};
    };
    const Case cases[] = {
        // Only every second value after "S" is sent: the others come up as words.
        {"S 01 02 03 R2", {"byte 01", "byte 03"}},
        {"SetLayer 01", {"byte b6"}},
        {"SetLayer 02", {"byte b7"}},
        {"SetLayer 00", {"byte b7"}},
        {"SetLayer 1F", {"byte b7"}},
        // Check byte: 0x10 + 0x20 + 0x30 + 0x50 = 0xB0, bit 7 cleared.
        {"SetGen 10 20 30 50", {"frame ba 10 20 30 50 30"}},
        {"SetGen 00 05 04 00 01 0a b8", {"frame ba 00 05 04 00 09"}},
        {"SetKey 05 c8 b9", {"frame bc 05 c8"}},
        // Three macro bytes, 0xF0 goes out as 0xB0, the frame ends with 0xB5 whatever the line
        // holds after the macro.
        {"SetKey 05 00 00 02 01 1c f0 33 77", {"frame bc 05 00 00 02 01 1c b0 33 b5"}},
        // MakeH 01: 256 + MakeL bytes; W = 2, L = 0.
        {std::string("SetKey 07 00 01 00 00") +
             [] {
                 std::string macro;
                 for (int i = 0; i < 256; ++i)
                     macro += " 2a";
                 return macro;
             }(),
         {[] {
             std::string frame = "frame bc 07 00 02 00 00";
             for (int i = 0; i < 256; ++i)
                 frame += " 2a";
             return frame + " b5";
         }()}},
        {"GetKey 08", {"byte b9", "byte 08"}, {"Failed reading key data"}},
        // Without an answer the general read ends once the line has been silent a while.
        {"GetGen", {"byte b8"}, {"Failed reading general data"}},
        {"PS2 ; a comment R9\r\nunknown words 42 End S 01 R1", {}},
        {"", {}},
    };
    port.AnswerFrames = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        h.Boxes.clear();
        const bool finished = Run(c.script);
        ASSERT_TRUE(finished);
        EXPECT_EQ(Sent(), Plus(c.sent, kReset));
        EXPECT_EQ(Results(), (decltype(Results()){{12, 0}, {10, 0}}));
        EXPECT_EQ(h.BoxTexts(), c.boxes);
        EXPECT_EQ(h.State().PortBusyMask, 0u);
        EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
    }
}

TEST_F(Interpreter, SendModeEndsWithTheWaitOfItsRCommand) {
    folder.Write(protocol::kJobScriptFile, "S 01 02 03 R2 W9");
    h.Request(protocol::kRunScript);
    const auto& s = h.State();
    ASSERT_TRUE(h.RunUntil([&] { return !h.IsEnabled(TimerId::RunStep); }, 1000));
    EXPECT_EQ(h.Console().ScriptWords, " S 02 R2");
    EXPECT_TRUE(s.WaitActive);
    EXPECT_EQ(s.IdleLimit, 50);
    EXPECT_EQ(s.ExpectedBytes, 2);
    EXPECT_FALSE(s.SendBytesMode);
    // Two answer bytes and two quiet polls end the wait long before its idle limit.
    port.Deliver({0xBE, 0xFA});
    ASSERT_TRUE(h.RunUntil([&] { return h.IsEnabled(TimerId::RunStep); }, 300));
    EXPECT_EQ(s.WaitTicks, 0);
}

TEST_F(Interpreter, RWithoutSCountsOnFromTheLastReset) {
    h.Seam().State().ReceivedBytes = 1;
    folder.Write(protocol::kJobScriptFile, "R2");
    h.Request(protocol::kRunScript);
    h.RunFor(40);
    port.Deliver({0x07});
    const std::int64_t start = h.NowMs();
    ASSERT_TRUE(h.RunUntil([&] { return h.IsEnabled(TimerId::RunStep); }, 3000));
    EXPECT_LT(h.NowMs() - start, 500) << "ended by the count, not by 50 quiet polls";
}

TEST_F(Interpreter, WSkipsThatManyTicksBeforeTheNextWord) {
    folder.Write(protocol::kJobScriptFile, "W3 PS2 End");
    h.Request(protocol::kRunScript);
    h.RunFor(30);
    EXPECT_EQ(h.Console().ScriptWords, " W3");
    h.RunFor(90);
    EXPECT_EQ(h.Console().ScriptWords, " W3") << "three ticks do nothing";
    h.RunFor(30);
    EXPECT_EQ(h.Console().ScriptWords, " W3 PS2");
}

TEST_F(Interpreter, TLoadsTheExpectedBytesOfTheNextComparison) {
    ASSERT_TRUE(Run("T3 01 02 ff"));
    const auto& s = h.State();
    EXPECT_EQ(s.TestByteCount, 3);
    EXPECT_EQ(s.TestBytes[0], 0x01);
    EXPECT_EQ(s.TestBytes[2], 0xFF);
    EXPECT_TRUE(s.TestCompareActive);
}

TEST_F(Interpreter, UsbRefusesTheRunWithoutEndProcessing) {
    ASSERT_TRUE(Run("USB PS2 End"));
    h.RunFor(3000);
    EXPECT_EQ(Results(), (decltype(Results()){{10, 12}}));
    EXPECT_EQ(Sent(), Lines{});
    EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
    EXPECT_TRUE(h.State().ScriptActive);
    EXPECT_TRUE(h.Core().ScriptOpen());
    EXPECT_FALSE(folder.Exists(protocol::kStatusFile));
    EXPECT_EQ(h.State().PortBusyMask, 0u);
}

TEST_F(Interpreter, EndIgnoresTheRestAndReportsOneTickAfterTheWriting) {
    bool statusBeforeCompare = true;
    h.OnReply = [&](const ReplyRecord& r) {
        if (r.Code == protocol::kCompare)
            statusBeforeCompare = folder.Exists(protocol::kStatusFile);
    };
    ASSERT_TRUE(Run("End GetGen SetKey 01 02 03"));
    EXPECT_FALSE(statusBeforeCompare) << "(12, 0) goes out before the files are written";
    EXPECT_EQ(h.Console().ScriptWords, " End");
    EXPECT_EQ(h.Console().CompareProgress, "End 0");
    EXPECT_EQ(folder.Read(protocol::kStatusFile), "\r\nEnd");
    ASSERT_EQ(h.Replies.size(), 3u);
    EXPECT_EQ(h.Replies[1], (ReplyRecord{h.Replies[1].TimeMs, 12, 0}));
    EXPECT_EQ(h.Replies[2].TimeMs - h.Replies[1].TimeMs, 30);
    EXPECT_FALSE(h.Core().ScriptOpen());
    EXPECT_FALSE(h.State().ScriptActive);
}

// R, T and W without their decimal number, and records too long for their buffers, end the run
// with a message; nothing after them is read or sent.
TEST_F(Interpreter, WordsThatCannotBeCarriedOutEndTheRunWithAMessage) {
    auto macro = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += " 11";
        return text;
    };
    struct Case {
        std::string script;
        std::string box; // empty: accepted
        Lines sent;
    };
    // MakeH 07, MakeL c6: W = 15, L = 70, so 1990 + Break macro bytes.
    const std::string full = "frame bc 01 00 0f 46 00" + [] {
        std::string t;
        for (int i = 0; i < 1990; ++i)
            t += " 11";
        return t + " b5";
    }();
    const Case cases[] = {
        {"R SetLayer 01", "Invalid script command R", {}},
        {"Reset SetLayer 01", "Invalid script command Reset", {}},
        {"W SetLayer 01", "Invalid script command W", {}},
        {"Wx1 SetLayer 01", "Invalid script command Wx1", {}},
        {"T SetLayer 01", "Invalid script command T", {}},
        {"R1234567890 SetLayer 01", "Invalid script command R1234567890", {}},
        {"T2001" + macro(2001) + " SetLayer 01", "Invalid script command T2001", {}},
        {"T2000" + macro(2000) + " SetLayer 01", "", {"byte b6"}},
        {"SetKey 01 00 07 c6 01" + macro(1991) + " SetLayer 01",
         "Invalid script command SetKey",
         {}},
        {"SetKey 01 00 07 c6 00" + macro(1990) + " b5", "", {full}},
    };
    port.AnswerFrames = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        h.Boxes.clear();
        ASSERT_TRUE(Run(c.script));
        if (c.box.empty())
            EXPECT_TRUE(h.Boxes.empty()) << ::testing::PrintToString(h.BoxTexts());
        else
            EXPECT_EQ(h.BoxTexts(), Lines{c.box});
        EXPECT_EQ(Sent(), Plus(c.sent, kReset));
        EXPECT_EQ(Results(), (decltype(Results()){{12, 0}, {10, 0}}));
        EXPECT_EQ(h.State().PortBusyMask, 0u);
        EXPECT_FALSE(h.State().SetKeyPending);
    }
}

// A record the keypad did not take (the frame could not be sent, or its answers did not all
// come) ends the run at once: nothing more goes into the keypad, and the run's result says it
// failed, so that no write of part of the data passes for a whole one.
TEST_F(Interpreter, ALoadFrameWithoutItsAnswersEndsTheRunAsFailed) {
    const std::string script = "SetGen 10 20 30 50 SetKey 05 c8 b9 SetLayer 01";
    port.FailOp = ScriptedPort::Op::kFrame;
    ASSERT_TRUE(Run(script));
    EXPECT_EQ(h.BoxTexts(),
              (Lines{"Error in call to VxD service 3", "Failed loading keypad data"}));
    EXPECT_EQ(Sent(), Plus({"frame ba 10 20 30 50 30"}, kReset));
    EXPECT_EQ(Results(), (decltype(Results()){{12, 1}, {10, 0}}));

    // The first record is answered in full, the second only in part.
    port.FailOp.reset();
    h.Boxes.clear();
    folder.Write(protocol::kJobScriptFile, script);
    h.Replies.clear();
    port.Requests.clear();
    h.Request(protocol::kRunScript);
    ASSERT_TRUE(h.RunUntil([&] { return !port.Sends().empty(); }, 1000));
    port.Deliver(std::vector<std::uint8_t>(12, 0xFA));
    ASSERT_TRUE(h.RunUntil([&] { return port.Sends().size() == 2; }, 5000));
    port.Deliver({0xFA, 0xFA, 0xFA});
    ASSERT_TRUE(h.RunUntil([&] { return Finished(); }, 10000));
    EXPECT_EQ(h.BoxTexts(), Lines{"Failed loading keypad data"});
    EXPECT_EQ(Sent(), Plus({"frame ba 10 20 30 50 30", "frame bc 05 c8"}, kReset));
    EXPECT_EQ(Results(), (decltype(Results()){{12, 1}, {10, 0}}));

    // Every answer in: the run goes to the end of the script and passes.
    h.Boxes.clear();
    port.AnswerFrames = true;
    ASSERT_TRUE(Run(script));
    EXPECT_TRUE(h.Boxes.empty()) << ::testing::PrintToString(h.BoxTexts());
    EXPECT_EQ(Sent(), Plus({"frame ba 10 20 30 50 30", "frame bc 05 c8", "byte b6"}, kReset));
    EXPECT_EQ(Results(), (decltype(Results()){{12, 0}, {10, 0}}));
}

TEST_F(Interpreter, FailuresAreReportedOnceEachAtTheEnd) {
    // The comparison expects 05 and gets 06; neither key read is answered, and the second one
    // starts after the first has timed out.
    folder.Write(protocol::kJobScriptFile, "T1 05 GetKey 01 W30 GetKey 02");
    h.Seam().State().DataText.clear();
    h.Replies.clear();
    h.Request(protocol::kRunScript);
    h.RunFor(40);
    port.Deliver({0x06});
    ASSERT_TRUE(h.RunUntil([&] { return Finished(); }, 20000));
    EXPECT_EQ(h.BoxTexts(), (Lines{"Failed reading key data", "Failed on Test"}));
    EXPECT_EQ(Results(), (decltype(Results()){{12, 1}, {10, 0}}));
    EXPECT_EQ(h.State().DataText, "\r\n;Error reading key\r\n;Error reading key");
    EXPECT_EQ(folder.Read(protocol::kTestFile), " 06*");
    EXPECT_FALSE(folder.Exists(protocol::kDataFile)) << "a script run writes no data file";
    EXPECT_FALSE(h.State().KeyReadFailed);
    EXPECT_FALSE(h.State().TestFailed);
}

class ResultWriter : public Interpreter {};

TEST_F(ResultWriter, WritesEachTextByteForByteAndOnlyTheFilesOfTheRun) {
    auto& s = h.Seam().State();
    s.DataText = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 0a 05 02 00 01 02 b8";
    s.StatusText = "\r\nGetGen b8 0a\r\n timeout\r\n-1";
    s.TestText = " 01 02*";
    struct Case {
        bool data, status, test;
    };
    for (const Case& c : {Case{true, false, false}, Case{false, true, false},
                          Case{false, false, true}, Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.data) + std::to_string(c.status) + std::to_string(c.test));
        for (const char* name : {protocol::kDataFile, protocol::kStatusFile, protocol::kTestFile})
            folder.Write(name, "old");
        s.WriteDataFile = c.data;
        s.StatusLogActive = c.status;
        s.TestCaptured = c.test;
        h.Core().WriteResults();
        EXPECT_EQ(folder.Read(protocol::kDataFile), c.data ? s.DataText : "old");
        EXPECT_EQ(folder.Read(protocol::kStatusFile), c.status ? s.StatusText : "old");
        EXPECT_EQ(folder.Read(protocol::kTestFile), c.test ? s.TestText : "old");
        EXPECT_FALSE(s.TestCaptured);
        EXPECT_EQ(s.WriteDataFile, c.data) << "stays set until the next request";
    }
    EXPECT_EQ(h.Beeps, 0) << "every status file replaced an old one";
    EXPECT_TRUE(h.Boxes.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              3)
        << "no temporary file is left beside the results";
}

TEST_F(ResultWriter, ReportsEachFailureOnceThenTheComparisonResult) {
    struct Case {
        bool key, gen, test;
        Lines boxes;
        std::int64_t compare;
    };
    const Case cases[] = {
        {false, false, false, {}, 0},
        {true, false, false, {"Failed reading key data"}, 0},
        {false, true, false, {"Failed reading general data"}, 0},
        {true,
         true,
         true,
         {"Failed reading key data", "Failed reading general data", "Failed on Test"},
         1},
    };
    for (const Case& c : cases) {
        auto& s = h.Seam().State();
        s.KeyReadFailed = c.key;
        s.GenReadFailed = c.gen;
        s.TestFailed = c.test;
        h.Boxes.clear();
        h.Replies.clear();
        h.Core().WriteResults();
        EXPECT_EQ(h.BoxTexts(), c.boxes);
        EXPECT_EQ(Results(), (decltype(Results()){{12, c.compare}}));
        EXPECT_FALSE(s.KeyReadFailed || s.GenReadFailed || s.TestFailed);
        for (const auto& box : h.Boxes)
            EXPECT_EQ(box.Caption, "DirAZ");
    }
}

TEST_F(ResultWriter, ADataFileThatCannotBeWrittenIsReportedAndNothingIsLeftBehind) {
    // A folder in the data file's place cannot be replaced by a file.
    std::filesystem::create_directory(folder / protocol::kDataFile);
    folder.Write(std::string(protocol::kDataFile) + "/inside", "kept");
    auto& s = h.Seam().State();
    s.WriteDataFile = true;
    s.DataText = "PS2";
    h.Core().WriteResults();
    EXPECT_EQ(h.BoxTexts(), Lines{"Failed writing data file"});
    EXPECT_EQ(folder.Read(std::string(protocol::kDataFile) + "/inside"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ResultWriter, StatusFileBeepsWhenThereWasNoneToReplaceOrItCannotBeWritten) {
    auto& s = h.Seam().State();
    s.StatusLogActive = true;
    s.StatusText = "\r\n-1";
    h.Core().WriteResults();
    EXPECT_EQ(h.Beeps, 1) << "no old status file";
    EXPECT_EQ(folder.Read(protocol::kStatusFile), "\r\n-1");
    h.Core().WriteResults();
    EXPECT_EQ(h.Beeps, 1);
    std::filesystem::remove(folder / protocol::kStatusFile);
    std::filesystem::create_directory(folder / protocol::kStatusFile);
    folder.Write(std::string(protocol::kStatusFile) + "/inside", "x");
    h.Core().WriteResults();
    EXPECT_EQ(h.Beeps, 2) << "the failed write; the folder was there to be replaced";
    EXPECT_TRUE(h.Boxes.empty());
}

} // namespace
