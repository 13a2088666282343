// SPDX-License-Identifier: GPL-3.0-or-later
// The jobs as the programs run them (link/Jobs) against Padlink's real core and the simulated
// keypads, in virtual time: what each job reports (its text, the link's detail), the comparison
// session and the confirming read, with the working data file as the proof of what they left.
#include <CoreBridge.h>
#include <FakeLinkEnvironment.h>

#include <Jobs.h>
#include <KeypadImage.h>
#include <KeypadListing.h>
#include <Protocol.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tastra::link {
namespace {

using harness::CoreLink;
using portgate::KeypadImage;
using testing::ReadWhole;

// A footpedal with one key programmed as `scanCode`.
KeypadImage Pedal(std::uint8_t scanCode) {
    KeypadImage image = portgate::BlankImage(1);
    portgate::KeyRecord key;
    key.hasMacro = true;
    key.makeCount = 1;
    key.macro = {scanCode};
    image.layers[0][3] = key;
    return image;
}

// Keypads "source" and "same" (the same programming) and "other" (another key), and "twenty" of
// another model; "source" is plugged in.
struct Rig {
    Rig() {
        Core.Env.AddKeypad("source", Pedal(0x1c));
        Core.Env.AddKeypad("same", Pedal(0x1c));
        Core.Env.AddKeypad("other", Pedal(0x32));
        Core.Env.AddKeypad("twenty", portgate::BlankImage(2, 0x02, 0x03));
        Core.Env.Plug("source");
    }
    std::string WorkingData() const { return ReadWhole(Core.File(protocol::kDataFile)); }
    bool HasWorkingData() const { return std::filesystem::exists(Core.File(protocol::kDataFile)); }

    CoreLink Core;
    ServiceLink& Link = Core.Link;
    KeypadJobs Jobs{Core.Link};
};

TEST(KeypadJobsTest, IdentifyDestinationWantsAnAnsweringKeypadOfTheSourceModel) {
    struct Case {
        const char* plugged; // nullptr: nothing plugged in
        bool ok;
        const char* identity;
        const char* error;
        const char* detail;
    };
    const Case cases[] = {
        {"same", true, "footpedal, rev 01.0A", "", ""},
        {"twenty", false, "20-keys, rev 02.03", kOtherModelText, ""},
        {nullptr, false, "", kDeviceNotFoundText, "Error Reading Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugged ? c.plugged : "nothing");
        Rig r;
        ASSERT_TRUE(r.Core.Bound);
        if (c.plugged)
            r.Core.Env.Plug(c.plugged);
        else
            r.Core.Env.Unplug();
        std::optional<tastra::protocol::KeypadIdentity> identity;
        const JobOutcome outcome = r.Jobs.IdentifyDestination(
            identity, tastra::protocol::KeypadIdentity{"footpedal", "01.0A"});
        EXPECT_EQ(outcome.Ok, c.ok);
        EXPECT_EQ(tastra::protocol::IdentityText(identity), c.identity);
        EXPECT_EQ(outcome.Error, c.error);
        EXPECT_EQ(outcome.Detail, c.detail);
    }
    // Data whose file gave no identity is of no model: no keypad takes it, not even one of a
    // model without a name.
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    r.Core.Env.Plug("same");
    std::optional<tastra::protocol::KeypadIdentity> identity;
    const JobOutcome outcome = r.Jobs.IdentifyDestination(identity, std::nullopt);
    EXPECT_FALSE(outcome.Ok);
    EXPECT_EQ(tastra::protocol::IdentityText(identity), "footpedal, rev 01.0A");
    EXPECT_EQ(outcome.Error, kOtherModelText);
}

// A job's detail is what the link recorded during that job; the link's last failure stays for
// the windows to show.
TEST(KeypadJobsTest, TheDetailIsTheJobsOwnFailure) {
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    KeypadImage dead = Pedal(0x1c);
    dead.faults[portgate::FaultKind::kDeadKey] = 3;
    r.Core.Env.AddKeypad("dead", dead);
    r.Core.Env.Plug("dead");
    std::string status;
    const ReadingOutcome read = r.Jobs.Read(status);
    const std::string unread =
        "Incomplete read: 1 key could not be read: key 3 (column 0, row 3), layer 1";
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Error, kReadFailedText);
    EXPECT_EQ(read.Detail, unread);
    EXPECT_EQ(read.UnreadKeys, (std::vector<UnreadKey>{{3, 1}}));
    EXPECT_FALSE(read.PartialKept);

    std::optional<tastra::protocol::KeypadIdentity> identity;
    const JobOutcome identified = r.Jobs.Identify(identity);
    EXPECT_TRUE(identified.Ok);
    EXPECT_EQ(identified.Error, "");
    EXPECT_EQ(identified.Detail, "");
    EXPECT_EQ(r.Link.Status().LastFailure, unread);
}

// Asked to keep a partial read, the read still fails and names the keys it could not read, and
// what did arrive stays as the working data file: those keys listed in a comment at its head,
// the rest as a read writes it. A read that lacks its general record keeps nothing.
TEST(KeypadJobsTest, APartialReadKeepsWhatArrivedWithTheUnreadKeysAtItsHead) {
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    KeypadImage dead = Pedal(0x1c);
    dead.faults[portgate::FaultKind::kDeadKey] = 3;
    r.Core.Env.AddKeypad("dead", dead);
    r.Core.Env.Plug("dead");
    std::string status;
    const ReadingOutcome read = r.Jobs.Read(status, {}, true);
    EXPECT_FALSE(read.Ok);
    EXPECT_TRUE(read.PartialKept);
    EXPECT_EQ(read.UnreadKeys, (std::vector<UnreadKey>{{3, 1}}));
    const std::string kept = ReadWhole(r.Core.File(protocol::kDataFile));
    EXPECT_TRUE(kept.starts_with(
        "; Partial read: 1 key could not be read: key 3 (column 0, row 3), layer 1\r\nPS2\r\n"))
        << kept;
    EXPECT_EQ(kept.find(protocol::kUnreadKeyMark), std::string::npos) << kept;
    EXPECT_NO_THROW(protocol::ParseDataFile(kept));
    std::string saved;
    EXPECT_TRUE(r.Jobs.Save(r.Core.File("partial.TSP").string(), saved).Ok)
        << "the partial read is this link's own data";

    dead.faults.clear();
    dead.faults[portgate::FaultKind::kAbsent] = 0;
    r.Core.Env.AddKeypad("absent", dead);
    r.Core.Env.Plug("absent");
    const ReadingOutcome nothing = r.Jobs.Read(status, {}, true);
    EXPECT_FALSE(nothing.Ok);
    EXPECT_FALSE(nothing.PartialKept);
    EXPECT_FALSE(std::filesystem::exists(r.Core.File(protocol::kDataFile)));
}

// The model and the revision come with the identification and again with the read: a read whose
// general record names another keypad than the one identified is damaged and leaves no data.
TEST(KeypadJobsTest, AReadThatGivesAnotherIdentityIsRefused) {
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    std::string status;
    const JobOutcome read = r.Jobs.Read(status, "20-keys, rev 02.03");
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Error, kReadFailedText);
    EXPECT_EQ(read.Detail, "Incomplete read: the data read is damaged: its general record gives "
                           "\"footpedal, rev 01.0A\", the keypad identified as \"20-keys, rev "
                           "02.03\"");
    EXPECT_FALSE(r.HasWorkingData());

    EXPECT_TRUE(r.Jobs.Read(status, "footpedal, rev 01.0A").Ok);
    EXPECT_EQ(status, "Loaded at 10:11:12 16/12/2026");
}

// The windows' session: the source set aside once, keypad after keypad read and compared with
// it, the source put back at the end.
TEST(CompareSessionTest, ComparesKeypadAfterKeypadAndPutsTheSourceBack) {
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    std::string status;
    ASSERT_TRUE(r.Jobs.Read(status).Ok);
    const std::string source = r.WorkingData();

    CompareRound session(r.Link);
    ASSERT_TRUE(session.Begin().Ok);
    EXPECT_FALSE(session.SourceReplaced());
    for (const auto& [keypad, expectPass] : {std::pair{"same", true}, std::pair{"other", false}}) {
        SCOPED_TRACE(keypad);
        r.Core.Env.Plug(keypad);
        const CompareOutcome compared = session.CompareKeypad();
        ASSERT_TRUE(compared.Ok) << compared.Detail;
        EXPECT_TRUE(compared.KeypadRead);
        EXPECT_EQ(compared.ReadStatus, "Loaded at 10:11:12 16/12/2026");
        EXPECT_EQ(compared.Passed, expectPass);
        EXPECT_EQ(compared.Differences.empty(), expectPass);
        EXPECT_EQ(compared.Unlisted, "");
    }
    EXPECT_TRUE(session.SourceReplaced());
    EXPECT_TRUE(session.End().Ok);
    EXPECT_EQ(r.WorkingData(), source);
}

// Without the copy, no keypad is read over the source: it stays where it is.
TEST(CompareSessionTest, WithoutTheCopyNothingIsRead) {
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    CompareRound session(r.Link); // no working data file to set aside
    const JobOutcome kept = session.Begin();
    EXPECT_FALSE(kept.Ok);
    EXPECT_EQ(kept.Error, kNoCompareCopyText);
    const std::size_t requests = r.Core.Env.Requests.size();

    const CompareOutcome compared = session.CompareKeypad();
    EXPECT_FALSE(compared.Ok);
    EXPECT_FALSE(compared.KeypadRead);
    EXPECT_EQ(compared.Error, kNoCompareCopyText);
    EXPECT_EQ(r.Core.Env.Requests.size(), requests) << "nothing was sent to Padlink";
    EXPECT_FALSE(session.SourceReplaced());
    const JobOutcome restored = session.End();
    EXPECT_FALSE(restored.Ok);
    EXPECT_EQ(restored.Error, kSourceNotRestoredText);
}

// A read confirmed by a second: reads that agree leave the first read as the working data file;
// reads that differ leave none, to be saved or written into a keypad.
TEST(ConfirmReadTest, KeepsTheFirstReadOnlyWhenTheReadsAgree) {
    for (const auto& [second, agree] : {std::pair{"same", true}, std::pair{"other", false}}) {
        SCOPED_TRACE(second);
        Rig r;
        ASSERT_TRUE(r.Core.Bound);
        std::string status;
        ASSERT_TRUE(r.Jobs.Read(status).Ok);
        const std::string first = r.WorkingData();
        r.Core.Env.Plug(second);

        const ConfirmOutcome confirmed = r.Jobs.ConfirmRead("footpedal, rev 01.0A");
        EXPECT_TRUE(confirmed.KeypadRead);
        EXPECT_EQ(confirmed.ReadStatus, "Loaded at 10:11:12 16/12/2026");
        EXPECT_EQ(confirmed.Ok, agree);
        EXPECT_EQ(confirmed.Error, agree ? "" : kReadsDifferText);
        EXPECT_EQ(confirmed.Detail, "");
        EXPECT_EQ(confirmed.Differences.empty(), agree);
        if (agree)
            EXPECT_EQ(r.WorkingData(), first);
        else
            EXPECT_FALSE(r.HasWorkingData());
    }
}

// Two quick reads that agree are the result; a quick read Padlink broke off (a keypad that
// sends a byte after a record) falls back to two paced reads, which give the same data as a
// paced read, and says why; a quick read without a keypad fails as the paced read does.
TEST(QuickConfirmedReadTest, AgreesWithThePacedReadOrFallsBackToIt) {
    KeypadImage trailing = Pedal(0x1c);
    trailing.faults[portgate::FaultKind::kTrailing] = 3;
    struct Case {
        const char* plugged;
        bool fallsBack;
    };
    for (const Case& c : {Case{"same", false}, Case{"trailing", true}}) {
        SCOPED_TRACE(c.plugged);
        Rig r;
        r.Core.Env.AddKeypad("trailing", trailing);
        ASSERT_TRUE(r.Core.Bound);
        std::string status;
        r.Core.Env.Plug(c.plugged);
        ASSERT_TRUE(r.Jobs.Read(status).Ok);
        const std::string paced = r.WorkingData();

        const ConfirmOutcome quick = r.Jobs.QuickConfirmedRead(status, "footpedal, rev 01.0A");
        EXPECT_TRUE(quick.Ok) << quick.Error << ": " << quick.Detail;
        EXPECT_EQ(quick.ReadStatus, "Loaded at 10:11:12 16/12/2026");
        EXPECT_EQ(quick.FellBack.empty(), !c.fallsBack) << quick.FellBack;
        if (c.fallsBack)
            EXPECT_TRUE(quick.FellBack.starts_with(kQuickReadBrokenText)) << quick.FellBack;
        // The same programming; a later read of one Padlink selects layer 1 only where it changes.
        EXPECT_EQ(protocol::ListingDifferences(protocol::ParseDataFile(r.WorkingData()),
                                               protocol::ParseDataFile(paced)),
                  std::vector<std::string>{});
    }
    Rig r;
    ASSERT_TRUE(r.Core.Bound);
    r.Core.Env.Unplug();
    std::string status;
    const ConfirmOutcome none = r.Jobs.QuickConfirmedRead(status, "footpedal, rev 01.0A");
    EXPECT_FALSE(none.Ok);
    EXPECT_EQ(none.Error, kReadFailedText);
    EXPECT_TRUE(none.FellBack.empty());
    EXPECT_FALSE(r.HasWorkingData());
}

} // namespace
} // namespace tastra::link
