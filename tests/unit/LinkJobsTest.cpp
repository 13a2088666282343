// SPDX-License-Identifier: GPL-3.0-or-later
// The link's jobs against what goes wrong around them: a keypad that did not answer a read, a
// data file left from an earlier read, another program's job at the same time, another
// program's data in the shared working file, and a data file that Padlink would stop part-way.
// The service is played: these need data files and reply timings that the real core does not
// produce on demand (a read that lost its general record, a completion after the wait ran out).
// And the one rule drawn from a comparison: the protection step it would have matched with.
#include <FakeLinkEnvironment.h>
#include <LinkSeam.h>

#include <Jobs.h>
#include <Protocol.h>

#include <gtest/gtest.h>

namespace tastra::link {
namespace {

// Table cases show under their names in test listings.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using testing::BoundLink;
using testing::FakeLinkEnvironment;
using testing::kReadData;
using testing::LinkSeam;
using testing::ReadWhole;
using testing::WriteWhole;

const std::string kHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";

std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += "\r\n" + line;
    return text;
}

// ---------------------------------------------------------------------------------------------
// What a read must have brought back

struct ReadCase {
    const char* name;
    std::optional<std::string> written; // what the played service writes; nothing: no file
    const char* expectText;             // "" for a read that succeeds
};

class ReadResultTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadResultTest, OnlyACompleteReadIsLoaded) {
    const ReadCase& c = GetParam();
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    const auto dataFile = b.File(protocol::kDataFile);
    WriteWhole(dataFile, kReadData + "\r\nSetKey 0a 00 b9"); // an earlier keypad's read
    bool oldFileAtRequest = true;
    b.Env.OnRequest = [&](WParam request) {
        ASSERT_EQ(request, protocol::kReadTs);
        oldFileAtRequest = std::filesystem::exists(dataFile);
        b.Env.ReplyAt(b.Env.NowMs + 1000, 10, 0, [&] {
            if (c.written)
                WriteWhole(dataFile, *c.written);
        });
    };
    LinkSeam::SetLastFailure(b.Link, "");
    std::string status = "unchanged";
    const bool ok = b.Link.ReadKeypad(status);

    EXPECT_FALSE(oldFileAtRequest) << "the earlier read's file is gone before the request";
    EXPECT_EQ(ok, *c.expectText == '\0');
    EXPECT_EQ(b.Link.Status().LastFailure, c.expectText);
    EXPECT_TRUE(b.Link.Status().Ready);
    if (ok) {
        EXPECT_EQ(status, "Loaded at 10:11:12 16/12/2026");
        EXPECT_EQ(ReadWhole(dataFile), c.written.value_or("(no file)"));
        return;
    }
    EXPECT_EQ(status, "unchanged");
    EXPECT_FALSE(std::filesystem::exists(dataFile)) << "incomplete data is not kept";

    // Nothing can save it or write it into a keypad.
    std::string fileName;
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("saved.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot save");
    EXPECT_FALSE(std::filesystem::exists(b.File("saved.TSP")));
    b.Env.Answer = true; // go on without the protection step
    EXPECT_FALSE(b.Link.WriteKeypad(false));
    EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot save");
    EXPECT_EQ(b.Env.Requests, std::vector<WParam>{protocol::kReadTs});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadResultTest,
    ::testing::Values(
        ReadCase{"Complete", kReadData, ""},
        ReadCase{"KeypadWithoutKeys", kHeader + "SetGen 00 00 01 00 01 0a b8\r\nSetLayer 01", ""},
        ReadCase{"AbsentKeypad",
                 kHeader + "SetGen\r\nSetLayer 01" + Repeated(";Error reading key", 192),
                 "Incomplete read: the general record is missing, 192 keys could not be read"},
        ReadCase{"DeadKey", kReadData + "\r\n;Error reading key\r\nSetKey 0b 00 b9",
                 "Incomplete read: 1 key could not be read"},
        ReadCase{"NoiseInTheGeneralRecord", kHeader + "SetGen 00 00 01 00 00 01 0a\r\nSetLayer 01",
                 "Incomplete read: the general record is missing"},
        ReadCase{"GeneralRecordCutShort", kHeader + "SetGen 0a 05 04 00 01 0a",
                 "Incomplete read: the general record is missing"},
        // Padlink could not write its result (a full disk, no permission): the file of the read
        // before must not pass for this one.
        ReadCase{"NoFileWritten", std::nullopt, "Incomplete read: no data file was written"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Two programs at once

// A second program with a link of its own on the same program folder.
struct OtherProgram {
    explicit OtherProgram(const std::filesystem::path& folder) : Env(folder), Link(Env) {
        Env.Link = &Link;
        Env.OnRequest = [this](WParam request) {
            Requests.push_back(request);
            if (request == protocol::kLoadVxd || request == protocol::kRunScript)
                Env.ReplyNow(10, 0);
        };
        Bound = Link.BindService(&Env);
    }
    FakeLinkEnvironment Env;
    ServiceLink Link;
    bool Bound = false;
    std::vector<WParam> Requests;
};

TEST(JobLockTest, AnotherProgramWaitsThenGivesUpWithoutSendingAnything) {
    BoundLink a;
    OtherProgram b(a.Dir.Path());
    ASSERT_TRUE(a.Bound && b.Bound);
    a.Env.OnRequest = [&](WParam) {
        // Every job of the other program while this read runs.
        LinkSeam::SetReady(b.Link, true);
        const std::int64_t start = b.Env.NowMs;
        EXPECT_FALSE(b.Link.LoadPortDriver());
        EXPECT_EQ(b.Link.Status().LastFailure, kKeypadInUseText);
        EXPECT_EQ(b.Env.NowMs - start, kJobLockWaitMs) << "it waited, in its own time";
        std::optional<tastra::protocol::KeypadIdentity> identity;
        EXPECT_FALSE(b.Link.IdentifyKeypad(identity));
        std::string text;
        EXPECT_FALSE(b.Link.ReadKeypad(text));
        WriteWhole(a.File("keys.TSP"), kReadData);
        EXPECT_FALSE(b.Link.WriteKeypad(false));
        EXPECT_FALSE(b.Link.BeginJobBatch());
        EXPECT_EQ(b.Link.Status().LastFailure, kKeypadInUseText);
        b.Link.CloseService();
        EXPECT_TRUE(b.Requests.empty());
        EXPECT_TRUE(b.Env.Closed.empty()) << "Padlink is not closed under another's job";
        EXPECT_TRUE(b.Link.Status().Ready);
        a.Env.ReplyAt(a.Env.NowMs + 3000, 10, 0, a.WritesData());
    };
    std::string status;
    ASSERT_TRUE(a.Link.ReadKeypad(status));
    EXPECT_EQ(ReadWhole(a.File(protocol::kDataFile)), kReadData);

    // Once the job has ended the other program runs its own.
    std::optional<tastra::protocol::KeypadIdentity> identity;
    b.Env.OnRequest = [&](WParam) { b.Env.ReplyNow(10, 0); };
    b.Link.IdentifyKeypad(identity);
    EXPECT_EQ(b.Env.Requests, std::vector<WParam>{protocol::kRunScript});
}

TEST(JobLockTest, AJobGoesOnWhenTheOtherEndsWithinTheWait) {
    BoundLink a;
    OtherProgram b(a.Dir.Path());
    ASSERT_TRUE(b.Link.BeginJobBatch());
    a.Env.ReplyAt(700, 0, 0, [&] { b.Link.EndJobBatch(); }); // b ends while a waits
    a.Env.OnRequest = [&](WParam) { a.Env.ReplyNow(10, 0); };
    std::optional<tastra::protocol::KeypadIdentity> identity;
    a.Link.IdentifyKeypad(identity);
    EXPECT_EQ(a.Env.Requests, std::vector<WParam>{protocol::kRunScript});
    EXPECT_EQ(a.Env.RequestTimesMs, std::vector<std::int64_t>{700});
}

TEST(JobLockTest, AReadWhoseWaitRanOutKeepsTheLockUntilItsLateCompletion) {
    BoundLink a;
    OtherProgram b(a.Dir.Path());
    a.Env.OnRequest = [&](WParam) { a.Env.ReplyAt(15000, 10, 0, a.WritesData()); };
    std::string status;
    ASSERT_FALSE(a.Link.ReadKeypad(status)); // the wait ran out at 10 s; Padlink still reads

    std::optional<tastra::protocol::KeypadIdentity> identity;
    LinkSeam::SetReady(b.Link, true);
    EXPECT_FALSE(b.Link.IdentifyKeypad(identity));
    EXPECT_EQ(b.Link.Status().LastFailure, kKeypadInUseText);

    a.Env.RunEventLoopUntil(15000);
    EXPECT_TRUE(a.Link.Status().Ready);
    b.Link.IdentifyKeypad(identity);
    EXPECT_EQ(b.Requests, std::vector<WParam>{protocol::kRunScript});
}

TEST(JobLockTest, ABatchHoldsTheLockAcrossItsJobs) {
    BoundLink a;
    OtherProgram b(a.Dir.Path());
    a.Env.OnRequest = [&](WParam) { a.Env.ReplyNow(10, 0); };
    ASSERT_TRUE(a.Link.BeginJobBatch());
    std::optional<tastra::protocol::KeypadIdentity> identity;
    a.Link.IdentifyKeypad(identity);
    a.Link.IdentifyKeypad(identity);
    EXPECT_EQ(a.Env.Requests.size(), 2u);
    LinkSeam::SetReady(b.Link, true);
    EXPECT_FALSE(b.Link.IdentifyKeypad(identity)) << "not even between the batch's jobs";
    a.Link.CloseService();
    EXPECT_EQ(a.Env.Closed.size(), 1u) << "its own batch does not stop the close";
    a.Link.EndJobBatch();
    b.Link.IdentifyKeypad(identity);
    EXPECT_EQ(b.Requests, std::vector<WParam>{protocol::kRunScript});
}

// ---------------------------------------------------------------------------------------------
// The working data file is shared by every program in the folder

TEST(WorkingDataTest, AnotherProgramsDataIsNeitherWrittenNorSavedNorKeptForACompare) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    const auto dataFile = b.File(protocol::kDataFile);
    WriteWhole(b.File("keys.TSP"), kReadData);
    std::string fileName;
    ASSERT_TRUE(b.Link.OpenDataFile(b.File("keys.TSP").string(), fileName));

    const std::string other = kReadData + "\r\nSetKey 0a 00 b9";
    WriteWhole(dataFile, other); // another program read its keypad meanwhile
    EXPECT_FALSE(b.Link.WriteKeypad(true));
    EXPECT_EQ(b.Link.Status().LastFailure, kDataChangedText);
    EXPECT_TRUE(b.Env.Requests.empty());
    EXPECT_TRUE(b.Env.Questions.empty());
    LinkSeam::SetLastFailure(b.Link, "");
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("saved.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, kDataChangedText);
    EXPECT_FALSE(std::filesystem::exists(b.File("saved.TSP")));
    LinkSeam::SetLastFailure(b.Link, "");
    EXPECT_FALSE(b.Link.KeepCompareCopy());
    EXPECT_EQ(b.Link.Status().LastFailure, kDataChangedText);
    EXPECT_EQ(ReadWhole(dataFile), other);

    // Opened again it is this program's data; its own protection rewrite, read and restore
    // keep it so.
    ASSERT_TRUE(b.Link.OpenDataFile(b.File("keys.TSP").string(), fileName));
    b.Env.OnRequest = [&](WParam request) {
        b.Env.ReplyNow(10, 0);
        if (request == protocol::kReadTs)
            WriteWhole(dataFile, other); // this program's own read of a destination
    };
    EXPECT_TRUE(b.Link.WriteKeypad(true));
    EXPECT_TRUE(b.Link.WriteKeypad(false));
    ASSERT_TRUE(b.Link.KeepCompareCopy());
    std::string status;
    ASSERT_TRUE(b.Link.ReadKeypad(status));
    ASSERT_TRUE(b.Link.RestoreFromCompareCopy());
    EXPECT_TRUE(b.Link.SaveDataFile(b.File("saved.TSP").string(), fileName));
    EXPECT_EQ(ReadWhole(b.File("saved.TSP")), ReadWhole(dataFile));
    EXPECT_TRUE(b.Link.WriteKeypad(false));
}

TEST(WriteCheckTest, AFilePadlinkWouldStopPartWayIsRefusedBeforeAnythingIsSent) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    // Key 0a announces five macro bytes and carries one: its replay would take the next lines'
    // values, after the clear command had erased the keypad.
    const std::string data = kReadData + "\r\nSetKey 0a 00 00 05 00 01 b5\r\nSetKey 0b 00 b9";
    WriteWhole(b.File(protocol::kDataFile), data);
    EXPECT_FALSE(b.Link.WriteKeypad(true));
    EXPECT_EQ(b.Link.Status().LastFailure,
              "Line 8: SetKey runs into \"SetKey\": a value is missing or "
              "is not a hexadecimal number");
    EXPECT_TRUE(b.Env.Requests.empty());
    EXPECT_TRUE(b.Env.Questions.empty());
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), data) << "not even the protection bits";
    EXPECT_TRUE(b.Link.Status().Ready);
}

// A comparison that found the protection alone different names the protection step with which
// it would have matched; with anything else different, or nothing, it names none.
TEST(CompareOutcomeTest, OnlyAProtectionThatIsAllThatDiffersNamesTheMatchingStep) {
    struct Case {
        const char* name;
        std::vector<std::string> differences;
        std::optional<bool> protectionAlone;
        std::optional<bool> step;
    };
    const Case cases[] = {
        {"protection on, alone", {"keyboard protection"}, true, true},
        {"protection off, alone", {"keyboard protection"}, false, false},
        {"a key as well", {"keyboard protection", "key 3/4"}, true, std::nullopt},
        {"a key, the protection the same", {"key 3/4"}, std::nullopt, std::nullopt},
        {"nothing listed", {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        CompareOutcome outcome;
        outcome.Differences = c.differences;
        outcome.ProtectionAlone = c.protectionAlone;
        EXPECT_EQ(MatchingProtectionStep(outcome), c.step) << c.name;
    }
}

} // namespace
} // namespace tastra::link
