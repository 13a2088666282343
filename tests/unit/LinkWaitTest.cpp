// SPDX-License-Identifier: GPL-3.0-or-later
// The link's binding, replies, progress and waits, in virtual time against a played service:
// these need replies at chosen moments, refusal codes and services that never answer or never
// start, which the real core cannot be made to give. The main paths run on the real core
// (LinkCoreTest).
#include <FakeLinkEnvironment.h>
#include <LinkSeam.h>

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
using testing::LinkSeam;
using testing::ReadWhole;
using testing::TempFolder;
using testing::WriteWhole;

constexpr const char* kDemoStatus =
    "\r\nStartDev\r\nClearBuffer\r\nGetGen b8 0a 05 04 00 01 0a b8\r\n-1";

// ---------------------------------------------------------------------------------------------
// Binding

struct BindCase {
    const char* name;
    bool programPresent;
    bool serviceRunning;
    std::optional<std::int64_t> windowAppearsAtMs;
    std::uint32_t startError;
    MessageId registeredId;
    bool expectBound;
    const char* expectText; // "<folder>" stands for the program folder
    bool expectStart;
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindTest, FindsOrStartsTheServiceAndRegistersTheMessage) {
    const BindCase& c = GetParam();
    TempFolder dir;
    FakeLinkEnvironment env(dir.Path());
    ServiceLink link(env);
    env.Link = &link;
    if (c.programPresent)
        WriteWhole(dir.Path() / "Padlink", "");
    env.ServiceRunning = c.serviceRunning;
    env.WindowAppearsAtMs = c.windowAppearsAtMs;
    env.StartError = c.startError;
    env.RegisteredId = c.registeredId;
    LinkSeam::SetDriverLoaded(link, true);
    EXPECT_EQ(link.BindService(&env), c.expectBound);

    const std::string folder = dir.Path().string() + "/";
    EXPECT_EQ(link.Status().ProgramFolder, folder);
    EXPECT_FALSE(link.Status().DriverLoaded);
    EXPECT_TRUE(env.Busy) << "the hourglass stays until the caller or a reply restores it";
    std::string text = c.expectText;
    if (auto at = text.find("<folder>"); at != std::string::npos)
        text.replace(at, 8, folder);
    EXPECT_EQ(link.Status().LastFailure, text);
    if (c.expectStart) {
        ASSERT_EQ(env.Started.size(), 1u);
        EXPECT_EQ(env.Started[0].first, folder + "Padlink");
        EXPECT_EQ(env.Started[0].second, folder);
    } else {
        EXPECT_TRUE(env.Started.empty());
    }
    EXPECT_EQ(link.Status().ControlMessage, c.expectBound ? FakeLinkEnvironment::kMessage : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindTest,
    ::testing::Values(
        BindCase{"AlreadyRunning", true, true, std::nullopt, 0, FakeLinkEnvironment::kMessage, true,
                 "", false},
        BindCase{"StartedWindowOnTwentiethPoll", true, false, 10000, 0,
                 FakeLinkEnvironment::kMessage, true, "", true},
        BindCase{"StartedWindowTooLate", true, false, 10001, 0, FakeLinkEnvironment::kMessage,
                 false, "<folder>Padlink.exe cannot be loaded [0]", true},
        BindCase{"StartCallFailed", true, false, std::nullopt, 2, FakeLinkEnvironment::kMessage,
                 false, "<folder>Padlink.exe cannot be loaded [2]", true},
        BindCase{"ProgramFileMissing", false, true, std::nullopt, 0, FakeLinkEnvironment::kMessage,
                 false, "Cannot find file Padlink", false},
        BindCase{"RegistrationFails", true, true, std::nullopt, 0, 0, false,
                 "Cannot register windows message", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A user who cannot write the program folder has a working folder of their own: Padlink is
// started from the program folder in that folder, and every working file and the job lock live
// there.
TEST(BindTest, StartsPadlinkInTheWorkingFolderWhereTheWorkingFilesLive) {
    struct WorkingEnvironment : FakeLinkEnvironment {
        using FakeLinkEnvironment::FakeLinkEnvironment;
        std::string WorkingFolder() override { return Working; }
        std::string Working;
    };
    TempFolder programs;
    TempFolder working;
    WorkingEnvironment env(programs.Path());
    env.Working = working.Path().string() + "/";
    ServiceLink link(env);
    env.Link = &link;
    WriteWhole(programs.Path() / "Padlink", "");
    env.ServiceRunning = false;
    env.WindowAppearsAtMs = 500;
    env.OnRequest = [&](WParam request) {
        if (request == protocol::kLoadVxd)
            env.ReplyNow(10, 0);
        if (request == protocol::kRunScript)
            env.ReplyAt(env.NowMs + 500, 10, 0,
                        [&] { WriteWhole(working.Path() / protocol::kStatusFile, kDemoStatus); });
    };

    ASSERT_TRUE(link.BindService(&env));
    EXPECT_EQ(link.Status().ProgramFolder, programs.Path().string() + "/");
    EXPECT_EQ(link.Status().WorkingFolder, env.Working);
    ASSERT_EQ(env.Started.size(), 1u);
    EXPECT_EQ(env.Started[0].first, programs.Path().string() + "/Padlink");
    EXPECT_EQ(env.Started[0].second, env.Working);
    ASSERT_TRUE(link.LoadPortDriver());
    std::optional<tastra::protocol::KeypadIdentity> identity;
    ASSERT_TRUE(link.IdentifyKeypad(identity)) << link.Status().LastFailure;
    EXPECT_EQ(tastra::protocol::IdentityText(identity), "58-keys, rev 01.0A");
    EXPECT_TRUE(std::filesystem::exists(working.Path() / protocol::kJobScriptFile));
    EXPECT_TRUE(std::filesystem::exists(working.Path() / protocol::kJobLockFile));
    for (const auto& entry : std::filesystem::directory_iterator(programs.Path()))
        EXPECT_EQ(entry.path().filename(), "Padlink") << "nothing written beside the programs";
}

// Installed, Padlink lies in libexec/tastra/ of the prefix and not beside the programs in bin/:
// it is started from there, in the working folder.
TEST(BindTest, StartsAnInstalledPadlinkFromLibexec) {
    TempFolder prefix;
    std::filesystem::create_directories(prefix.Path() / "bin");
    std::filesystem::create_directories(prefix.Path() / "libexec/tastra");
    WriteWhole(prefix.Path() / "libexec/tastra/Padlink", "");
    FakeLinkEnvironment env(prefix.Path() / "bin");
    ServiceLink link(env);
    env.Link = &link;
    env.ServiceRunning = false;
    env.WindowAppearsAtMs = 500;
    ASSERT_TRUE(link.BindService(&env)) << link.Status().LastFailure;
    ASSERT_EQ(env.Started.size(), 1u);
    EXPECT_EQ(env.Started[0].first, (prefix.Path() / "libexec/tastra/Padlink").string());
    EXPECT_EQ(env.Started[0].second, (prefix.Path() / "bin").string() + "/");
}

TEST(BindTest, StartPollOnlySleepsAndStopsWhenTheWindowShows) {
    TempFolder dir;
    FakeLinkEnvironment env(dir.Path());
    ServiceLink link(env);
    env.Link = &link;
    WriteWhole(dir.Path() / "Padlink", "");
    env.ServiceRunning = false;
    env.WindowAppearsAtMs = 1200;
    ASSERT_TRUE(link.BindService(&env));
    EXPECT_EQ(env.NowMs, 1500);
    EXPECT_EQ(link.Status().ServiceWindow, FakeLinkEnvironment::kWindow);

    link.CloseService();
    EXPECT_EQ(env.Closed, std::vector<std::string>{FakeLinkEnvironment::kWindow});
}

TEST(BindTest, CloseServiceDoesNothingWithoutAWindow) {
    TempFolder dir;
    FakeLinkEnvironment env(dir.Path());
    ServiceLink link(env);
    env.Link = &link;
    EXPECT_FALSE(link.BindService(&env)); // no program file, nothing found
    link.CloseService();
    EXPECT_TRUE(env.Closed.empty());
}

// ---------------------------------------------------------------------------------------------
// Loading the port driver

struct DriverCase {
    const char* name;
    std::optional<std::int64_t> replyAtMs; // -1: inside the broadcast
    bool expectLoaded;
    int expectSleeps;
};

class DriverLoadTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverLoadTest, WaitsSixteenTimesForTheCompletion) {
    const DriverCase& c = GetParam();
    TempFolder dir;
    FakeLinkEnvironment env(dir.Path());
    ServiceLink link(env);
    env.Link = &link;
    WriteWhole(dir.Path() / "Padlink", "");
    ASSERT_TRUE(link.BindService(&env));
    env.OnRequest = [&](WParam request) {
        ASSERT_EQ(request, protocol::kLoadVxd);
        if (c.replyAtMs == -1)
            env.ReplyNow(10, 0);
        else if (c.replyAtMs)
            env.ReplyAt(env.NowMs + *c.replyAtMs, 10, 0);
    };
    LinkSeam::SetLastFailure(link, "earlier");

    EXPECT_EQ(link.LoadPortDriver(), c.expectLoaded);
    EXPECT_EQ(link.Status().DriverLoaded, c.expectLoaded);
    EXPECT_EQ(link.Status().Ready, c.expectLoaded);
    EXPECT_EQ(env.Sleeps, c.expectSleeps);
    EXPECT_EQ(link.Status().LastFailure,
              c.expectLoaded ? "earlier" : "Cannot load PS/2 driver Portgate.VxD");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverLoadTest,
    ::testing::Values(DriverCase{"AnsweredInsideTheRequest", -1, true, 0},
                      DriverCase{"AnsweredDuringFirstWait", 10, true, 1},
                      DriverCase{"AnsweredDuringSixteenthWait", 15 * 250 + 100, true, 16},
                      DriverCase{"AnsweredJustAfterSixteenthWait", 16 * 250 + 1, false, 16},
                      DriverCase{"NeverAnswered", std::nullopt, false, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Identify

struct IdentifyCase {
    const char* name;
    std::int64_t completionAtMs;
    bool writesStatus;
    bool expectOk;
    const char* expectText;
};

class IdentifyWaitTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyWaitTest, FortyWaitsOfAQuarterSecond) {
    const IdentifyCase& c = GetParam();
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Env.OnRequest = [&](WParam) {
        b.Env.ReplyAt(b.Env.NowMs + c.completionAtMs, 10, 0, [&] {
            if (c.writesStatus)
                WriteWhole(b.File(protocol::kStatusFile), kDemoStatus);
        });
    };
    LinkSeam::SetLastFailure(b.Link, "");
    std::optional<tastra::protocol::KeypadIdentity> identity;
    EXPECT_EQ(b.Link.IdentifyKeypad(identity), c.expectOk);
    EXPECT_EQ(tastra::protocol::IdentityText(identity), c.expectOk ? "58-keys, rev 01.0A" : "");
    EXPECT_EQ(b.Link.Status().LastFailure, c.expectText);
    EXPECT_TRUE(b.Link.Status().Ready) << "identify always leaves the link ready";
    EXPECT_FALSE(b.Env.Busy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyWaitTest,
    ::testing::Values(
        IdentifyCase{"CompletionDuringFortiethWait", 39 * 250 + 200, true, true, ""},
        IdentifyCase{"CompletionAfterFortiethWait", 40 * 250 + 1, true, false, "Timed Out...."},
        // A service without its driver answers at once and runs nothing (no status written).
        IdentifyCase{"CompletionWithoutRun", 0, false, false, "Error Reading Data"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The job wait of read and write

struct JobCase {
    const char* name;
    std::vector<std::int64_t> progressAtMs;
    std::optional<std::int64_t> completionAtMs;
    bool expectOk;
    std::int32_t expectTicks;
};

class JobWaitTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobWaitTest, TenSecondsExtendedByProgressUpToEighty) {
    const JobCase& c = GetParam();
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Env.OnRequest = [&](WParam request) {
        ASSERT_EQ(request, protocol::kReadTs);
        int percent = 0;
        for (std::int64_t at : c.progressAtMs)
            b.Env.ReplyAt(at, 11, percent++ % 100);
        if (c.completionAtMs)
            b.Env.ReplyAt(*c.completionAtMs, 10, 0, b.WritesData());
    };
    LinkSeam::SetLastFailure(b.Link, "");
    std::string status = "unchanged";
    EXPECT_EQ(b.Link.ReadKeypad(status), c.expectOk);
    EXPECT_EQ(LinkSeam::ProgressTicks(b.Link), c.expectTicks);
    EXPECT_EQ(b.Link.Status().Ready, c.expectOk);
    EXPECT_EQ(status, c.expectOk ? "Loaded at 10:11:12 16/12/2026" : "unchanged");
    // A wait that ran out says how long the link waited.
    EXPECT_EQ(b.Link.Status().LastFailure, c.expectOk
                                               ? ""
                                               : "Padlink did not finish the read within " +
                                                     std::to_string(c.expectTicks / 10) + " s");
}

std::vector<std::int64_t> EverySecond(std::int64_t untilMs) {
    std::vector<std::int64_t> times;
    for (std::int64_t at = 1000; at <= untilMs; at += 1000)
        times.push_back(at);
    return times;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobWaitTest,
    ::testing::Values(
        JobCase{"NoProgressDoneWithinTenSeconds", {}, 9950, true, 100},
        JobCase{"NoProgressTimesOutAtTenSeconds", {}, 11000, false, 100},
        JobCase{"SteadyProgressFinishesAfterSixtySeconds", EverySecond(60000), 60000, true, 600},
        JobCase{"StillRunningAfterEightySeconds", EverySecond(120000), 120000, false, 800},
        // Progress seen on the last tick raises the limit twice: 10 s more, not 5 s.
        JobCase{"ProgressOnLastTickGrantsTenSeconds", {9950}, 19950, true, 200},
        JobCase{"ProgressOnLastTickStillEnds", {9950}, 20050, false, 200},
        // Progress buys 5 s only when fewer than 5 s of the wait are left.
        JobCase{"ProgressWithFiveSecondsLeftBuysNothing", {4950}, 10050, false, 100},
        JobCase{"ProgressInTheLastFiveSecondsBuysFive", {5050}, 14950, true, 150},
        JobCase{"ProgressInTheLastFiveSecondsEnds", {5050}, 15050, false, 150},
        // Progress early in the wait buys nothing.
        JobCase{"EarlyProgressBuysNothing", {1000, 2000}, 10050, false, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A replayed file's W words pass steps of 30 ms that send no progress: a write's wait allows for
// them, all of them on the first limit and the longest on the time that progress buys, and a
// file without them keeps the ten seconds.
TEST(JobWaitTest, AWriteAllowsForTheWaitsOfTheFileItReplays) {
    const std::string records = "\r\nSetGen 0a 05 04 00 01 0a b8";
    struct Case {
        const char* name;
        std::string waits;
        std::vector<std::int64_t> progressAtMs;
        std::int64_t completionAtMs;
        bool expectOk;
    } cases[] = {
        // W2000 is 60 s: the first limit is 70 s.
        {"OneLongWait", "\r\nW2000", {}, 69950, true},
        {"OneLongWaitAndMore", "\r\nW2000", {}, 70050, false},
        {"NoWait", "", {}, 10050, false},
        // Two waits of 15 s each: a first limit of 40 s, and progress with less than 20 s of it
        // left buys 20 s (5 s and the longest wait), once here: 60 s.
        {"ProgressThenTheLongestWait", "\r\nW500\r\nW500", EverySecond(39000), 59950, true},
        {"ProgressThenTheLongestWaitAndMore", "\r\nW500\r\nW500", EverySecond(39000), 60050, false},
    };
    for (const Case& c : cases) {
        BoundLink b;
        ASSERT_TRUE(b.Bound);
        WriteWhole(b.File(protocol::kDataFile), "PS2" + records + c.waits);
        b.Env.OnRequest = [&](WParam request) {
            ASSERT_EQ(request, protocol::kCopy);
            int percent = 0;
            for (std::int64_t at : c.progressAtMs)
                b.Env.ReplyAt(at, 11, percent++ % 100);
            b.Env.ReplyAt(c.completionAtMs, 10, 0);
        };
        EXPECT_EQ(b.Link.WriteKeypad(false), c.expectOk)
            << c.name << ": " << b.Link.Status().LastFailure;
    }
}

TEST(JobWaitTest, AfterATimeOutTheLinkStaysBusyUntilTheLateCompletion) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Env.OnRequest = [&](WParam request) {
        if (request == protocol::kReadTs)
            b.Env.ReplyAt(11000, 10, 0);
        if (request == protocol::kRunScript)
            b.Env.ReplyNow(10, 0);
    };
    std::string status;
    ASSERT_FALSE(b.Link.ReadKeypad(status));
    EXPECT_TRUE(b.Env.Busy) << "the hourglass stays after a wait that ran out";

    std::optional<tastra::protocol::KeypadIdentity> identity;
    EXPECT_FALSE(b.Link.IdentifyKeypad(identity));
    EXPECT_FALSE(b.Link.ReadKeypad(status));
    EXPECT_FALSE(b.Link.WriteKeypad(false));
    EXPECT_EQ(b.Env.Requests.size(), 1u) << "nothing is sent while the link is busy";
    EXPECT_EQ(b.Link.Status().LastFailure, "Padlink has not finished the last job yet");

    b.Env.RunEventLoopUntil(11000);
    EXPECT_TRUE(b.Link.Status().Ready);
    EXPECT_FALSE(b.Env.Busy);
    EXPECT_FALSE(b.Link.IdentifyKeypad(identity)); // runs now: the played run writes no status
    EXPECT_EQ(b.Env.Requests.size(), 2u);
}

// A Padlink that goes (closed, or killed) during a read or a write sends no completion: the job
// fails when its window has gone, not at the wait's limit, and nothing is outstanding after it.
TEST(JobWaitTest, APadlinkThatEndsDuringTheJobFailsItAtOnce) {
    for (const WParam request : {protocol::kReadTs, protocol::kCopy}) {
        BoundLink b;
        ASSERT_TRUE(b.Bound);
        WriteWhole(b.File(protocol::kDataFile), "PS2\r\nSetGen 0a 05 04 00 01 0a b8");
        b.Env.OnRequest = [&](WParam) {
            b.Env.ReplyAt(b.Env.NowMs + 2000, 11, 30, [&] { b.Env.ServiceRunning = false; });
        };
        const std::int64_t start = b.Env.NowMs;
        std::string status;
        EXPECT_FALSE(request == protocol::kReadTs ? b.Link.ReadKeypad(status)
                                                  : b.Link.WriteKeypad(false));
        const std::string job = request == protocol::kReadTs ? "read" : "write";
        EXPECT_EQ(b.Link.Status().LastFailure,
                  "Padlink ended during the " + job + " (closed or killed)");
        EXPECT_LT(b.Env.NowMs - start, 2500) << job;
        EXPECT_TRUE(b.Link.Status().Ready) << job;
        EXPECT_FALSE(b.Env.Busy) << job;
    }
}

// A run refused (completion 11, 12) or stopped because the port went away (Padlink's port-lost
// notice, which comes instead of a completion) fails the job at once with its own text; the
// refusals beep, the lost port has Padlink's own box.
TEST(JobWaitTest, RefusedRunReportsFailure) {
    struct Case {
        WParam code;
        LParam value;
        const char* text;
        int beep;
    };
    for (const Case& c :
         {Case{10, 11, "Cannot copy PS/2 to USB", 1}, Case{10, 12, "Cannot copy USB to PS/2", 1},
          Case{protocol::kPortLost, 0, "Disconnect or Error in service 6", 0}}) {
        BoundLink b;
        ASSERT_TRUE(b.Bound);
        b.Env.OnRequest = [&](WParam) { b.Env.ReplyAt(b.Env.NowMs + 300, c.code, c.value); };

        std::string status = "unchanged";
        const std::int64_t start = b.Env.NowMs;
        EXPECT_FALSE(b.Link.ReadKeypad(status)) << c.text;
        EXPECT_EQ(status, "unchanged");
        EXPECT_EQ(b.Link.Status().LastFailure, c.text);
        EXPECT_TRUE(b.Link.Status().Ready) << "a refused run still ends the job";
        EXPECT_LT(b.Env.NowMs - start, 1000) << "at once, not at the wait's limit";
        EXPECT_EQ(b.Env.Beeps, c.beep);

        WriteWhole(b.File(protocol::kDataFile), "PS2\r\nSetGen 0a 05 04 00 01 0a b8");
        EXPECT_FALSE(b.Link.WriteKeypad(false)) << c.text;

        WriteWhole(b.File(protocol::kStatusFile), kDemoStatus);
        std::optional<tastra::protocol::KeypadIdentity> identity;
        EXPECT_FALSE(b.Link.IdentifyKeypad(identity)) << c.text;
        EXPECT_EQ(b.Link.Status().LastFailure, c.text) << "the refusal's text is not overwritten";
        EXPECT_EQ(b.Env.Beeps, 3 * c.beep);
    }
}

// A port-lost notice while no job waits (a late one, or another client's) ends nothing: the next
// job runs as usual and its completion is its own.
TEST(JobWaitTest, APortLostNoticeOutsideAJobChangesNothing) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Link.HandleServiceReply(protocol::kPortLost, 0);
    EXPECT_TRUE(b.Link.Status().Ready);
    b.Env.OnRequest = [&](WParam) { b.Env.ReplyAt(b.Env.NowMs + 300, 10, 0); };
    WriteWhole(b.File(protocol::kDataFile), "PS2\r\nSetGen 0a 05 04 00 01 0a b8");
    EXPECT_TRUE(b.Link.WriteKeypad(false)) << b.Link.Status().LastFailure;
}

TEST(JobWaitTest, CompletionWithValueOneLeavesTheCursor) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Env.Busy = true;
    b.Link.HandleServiceReply(10, 1);
    EXPECT_TRUE(b.Env.Busy);
    EXPECT_TRUE(b.Link.Status().Ready);
    b.Link.HandleServiceReply(10, 0);
    EXPECT_FALSE(b.Env.Busy);
}

TEST(JobWaitTest, OtherCodesAreIgnored) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    LinkSeam::SetReady(b.Link, false);
    LinkSeam::SetProgressSeen(b.Link, false);
    b.Link.EnableProgress(true);
    for (WParam code : {0, 1, 2, 3, 4, 5, 12, 13})
        b.Link.HandleServiceReply(code, 50);
    EXPECT_FALSE(b.Link.Status().Ready);
    EXPECT_FALSE(b.Link.Status().ProgressSeen);
    EXPECT_TRUE(b.Env.Positions.empty());
}

// ---------------------------------------------------------------------------------------------
// Progress display

TEST(ProgressTest, EqualPercentsUpdateNeitherHintNorBar) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Link.EnableProgress(true);
    b.Env.OnRequest = [&](WParam) {
        b.Env.ReplyAt(1000, 11, 5);
        b.Env.ReplyAt(2000, 11, 5);
        b.Env.ReplyAt(3000, 11, 5);
        b.Env.ReplyAt(4000, 11, 7);
        b.Env.ReplyAt(5000, 10, 0, b.WritesData());
    };
    std::string status;
    ASSERT_TRUE(b.Link.ReadKeypad(status));
    EXPECT_EQ(b.Env.Positions, (std::vector<int>{0, 5, 7, 100}));
    // The hint shows the elapsed time when the percent changes, not at every reply.
    EXPECT_EQ(b.Env.Hints, (std::vector<std::string>{" 0.0 seconds", " 1.0 seconds", " 4.0 seconds",
                                                     " 5.0 seconds"}));

    // Neither value is reset between jobs: a second job starting at 0 shows it again.
    b.Env.NowMs = 0;
    b.Env.Hints.clear();
    b.Env.Positions.clear();
    b.Env.OnRequest = [&](WParam) { b.Env.ReplyAt(100, 10, 0, b.WritesData()); };
    ASSERT_TRUE(b.Link.ReadKeypad(status));
    EXPECT_EQ(b.Env.Positions, (std::vector<int>{0, 100}));
}

TEST(ProgressTest, DisabledProgressChangesNothingButTheRepliesStillCount) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Link.EnableProgress(false);
    LinkSeam::SetReady(b.Link, false);
    b.Link.HandleServiceReply(11, 40);
    EXPECT_TRUE(b.Link.Status().ProgressSeen);
    LinkSeam::SetProgressSeen(b.Link, false);
    b.Link.HandleServiceReply(10, 0);
    EXPECT_TRUE(b.Link.Status().ProgressSeen);
    EXPECT_TRUE(b.Link.Status().Ready);
    EXPECT_TRUE(b.Env.Hints.empty());
    EXPECT_TRUE(b.Env.Positions.empty());
    EXPECT_EQ(LinkSeam::HintPercent(b.Link), -1);
}

TEST(ProgressTest, OutsideValuesDoNotBreakTheArithmetic) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    b.Link.EnableProgress(true);
    b.Link.HandleServiceReply(11, std::numeric_limits<LParam>::max());
    b.Link.HandleServiceReply(11, std::numeric_limits<LParam>::min());
    b.Link.ShowProgress(5, 0);
    EXPECT_EQ(b.Env.Positions, (std::vector<int>{std::numeric_limits<std::int32_t>::max(),
                                                 std::numeric_limits<std::int32_t>::min()}));
}

// ---------------------------------------------------------------------------------------------
// Write with the protection step

TEST(WriteTest, FailedProtectionAsksTheUser) {
    for (bool yes : {false, true}) {
        BoundLink b;
        ASSERT_TRUE(b.Bound);
        b.Env.Answer = yes;
        // No data file: the protection step fails first, then the write finds no file.
        EXPECT_FALSE(b.Link.WriteKeypad(true));
        EXPECT_EQ(
            b.Env.Questions,
            std::vector<std::string>{"DEZiri|Cannot protect/unprotect Tastra keyboard, continue?"});
        EXPECT_EQ(b.Link.Status().LastFailure, yes ? "Data file has been deleted, cannot save"
                                                   : "Cannot protect/unprotect Tastra keyboard");
        EXPECT_TRUE(b.Env.Requests.empty());
        EXPECT_TRUE(b.Link.Status().Ready);
    }
}

TEST(WriteTest, AnswerYesWritesTheFileUnchanged) {
    BoundLink b;
    ASSERT_TRUE(b.Bound);
    // A one-digit FlagG is replayed as any value is, but the protection step cannot set its bits.
    const std::string data = "PS2\r\nSetGen 5 05 04 00 01 0a b8";
    WriteWhole(b.File(protocol::kDataFile), data);
    b.Env.OnRequest = [&](WParam) { b.Env.ReplyNow(10, 0); };
    EXPECT_TRUE(b.Link.WriteKeypad(true));
    EXPECT_EQ(b.Env.Questions.size(), 1u);
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), data);
    EXPECT_EQ(b.Env.Requests, std::vector<WParam>{protocol::kCopy});
}

} // namespace
} // namespace tastra::link
