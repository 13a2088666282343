// SPDX-License-Identifier: GPL-3.0-or-later
#include "Jobs.h"

#include <KeypadListing.h>
#include <Protocol.h>

#include <filesystem>
#include <utility>

namespace tastra::link {

namespace {

namespace protocol = tastra::protocol;

// The outcome of a job that failed with `error` unless `ok`, and whose link recorded `detail`.
JobOutcome Outcome(bool ok, std::string error, std::string detail) {
    JobOutcome outcome;
    outcome.Ok = ok;
    // Error is kept only on failure, so an Ok outcome has an empty Error; Detail is kept either
    // way, since a job may go on past a failure that the link recorded.
    if (!ok)
        outcome.Error = std::move(error);
    outcome.Detail = std::move(detail);
    return outcome;
}

std::string WorkingFile(const ServiceLink& link, const char* name) {
    // The name is appended as it stands, so WorkingFolder must already end with its separator for
    // the result to name a file inside it.
    return link.Status().WorkingFolder + name;
}

// What differs between two reads of one keypad, given as data files; layer selections do not
// count.
std::vector<std::string> ReadsDiffer(const std::string& first, const std::string& second) {
    try {
        // Both files are parsed as data files; the labels name the two reads in each difference
        // text.
        return protocol::ListingDifferences(protocol::ParseDataFile(first),
                                            protocol::ParseDataFile(second), "the first read",
                                            "the second read");
    } catch (const protocol::ListingError& e) {
        // A parse failure comes back as a one-entry list holding its text, so callers treat the
        // reads as differing, never as agreeing.
        return {e.what()}; // a read that passed its check always parses
    }
}

} // namespace

// --- KeypadJobs ------------------------------------------------------------------------------

JobOutcome KeypadJobs::Bind(LinkObserver* observer) {
    // The mark is taken before the link is touched, so FailureSince reports only what this job
    // recorded; every job here follows the same pattern.
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool bound = link_.BindService(observer);
    std::string detail = link_.FailureSince(mark);
    // The error is chosen by the detail's prefix: a failure text starting with kKeypadInUseText
    // reports that; any other, an empty one included, reports kDeviceNotFoundText.
    const char* error =
        detail.starts_with(kKeypadInUseText) ? kKeypadInUseText : kDeviceNotFoundText;
    return Outcome(bound, error, std::move(detail));
}

JobOutcome KeypadJobs::BeginBatch() {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool held = link_.BeginJobBatch();
    std::string reason = link_.FailureSince(mark);
    // The link's reason serves as both the shown error and the detail; on success Outcome drops it
    // as Error.
    return Outcome(held, reason, reason);
}

JobOutcome KeypadJobs::LoadDriver() {
    // Already loaded: the job succeeds without calling the link, with an empty Detail.
    if (link_.Status().DriverLoaded)
        return Outcome(true, {}, {});
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool loaded = link_.LoadPortDriver();
    return Outcome(loaded, kDeviceNotFoundText, link_.FailureSince(mark));
}

JobOutcome KeypadJobs::Identify(std::optional<protocol::KeypadIdentity>& identity) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool identified = link_.IdentifyKeypad(identity);
    return Outcome(identified, kCannotIdentifyText, link_.FailureSince(mark));
}

JobOutcome KeypadJobs::IdentifyDestination(std::optional<protocol::KeypadIdentity>& identity,
                                           const std::optional<protocol::KeypadIdentity>& source) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    // What the keypad answered decides, not whether the link ran the identification.
    link_.IdentifyKeypad(identity);
    // No identity at all, whether the link refused or the keypad gave none, counts as no device.
    if (!identity)
        return Outcome(false, kDeviceNotFoundText, link_.FailureSince(mark));
    // With no source identity the test is false, so data of no model always fails with
    // kOtherModelText.
    return Outcome(source && source->SameModel(*identity), kOtherModelText,
                   link_.FailureSince(mark));
}

ReadingOutcome KeypadJobs::Read(std::string& status, const std::string& expectedIdentity,
                                bool keepPartial, bool quick) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    ReadingOutcome outcome;
    outcome.KeypadRead = link_.ReadKeypad(status, expectedIdentity, keepPartial, quick);
    // The cast assigns only the JobOutcome part, leaving KeypadRead as set above.
    static_cast<JobOutcome&>(outcome) =
        Outcome(outcome.KeypadRead, kReadFailedText, link_.FailureSince(mark));
    // ReadStatus is copied only after a successful read; UnreadKeys and PartialKept are taken
    // either way, since a failed incomplete read is where they matter.
    if (outcome.KeypadRead)
        outcome.ReadStatus = status;
    outcome.UnreadKeys = link_.Status().UnreadKeys;
    outcome.PartialKept = link_.Status().PartialRead;
    return outcome;
}

JobOutcome KeypadJobs::Write(bool protect) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool written = link_.WriteKeypad(protect);
    JobOutcome outcome = Outcome(written, kWriteFailedText, link_.FailureSince(mark));
    // Refused needs a failed write, the link's refusal flag and a non-empty Detail, since a
    // refusal's Detail is what says why.
    outcome.Refused = !written && link_.Status().WriteRefused && !outcome.Detail.empty();
    return outcome;
}

JobOutcome KeypadJobs::Protect(bool protect) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool done = link_.ProtectWorkingData(protect);
    return Outcome(done, kCannotProtectText, link_.FailureSince(mark));
}

ConfirmOutcome KeypadJobs::QuickConfirmedRead(std::string& status,
                                              const std::string& expectedIdentity) {
    std::string why;
    // First attempt: a quick read that keeps no partial read.
    ReadingOutcome first = Read(status, expectedIdentity, false, true);
    if (first.Ok) {
        ConfirmOutcome confirmed = ConfirmRead(expectedIdentity, true);
        // Returned as it is when confirmed, or when the confirmation failed without differing
        // reads and without Padlink breaking a quick read off, for example no keypad on the second
        // read.
        if (confirmed.Ok || (confirmed.Differences.empty() && !link_.Status().QuickReadBroken)) {
            if (confirmed.Ok)
                static_cast<ReadingOutcome&>(confirmed) = first;
            return confirmed;
        }
        why = confirmed.Differences.empty()
                  ? confirmed.Detail
                  : "the two quick reads differ: " + confirmed.Differences.front();
    } else if (link_.Status().QuickReadBroken) {
        why = first.Detail;
    } else {
        // Any other failure of the first quick read ends the job, as a paced read's failure would;
        // no confirmation runs.
        ConfirmOutcome failed;
        static_cast<ReadingOutcome&>(failed) = std::move(first);
        return failed;
    }
    // Neither quick read can be trusted: the keypad is read at its own pace, twice.
    ConfirmOutcome outcome;
    // A paced read that keeps no partial read.
    static_cast<ReadingOutcome&>(outcome) = Read(status, expectedIdentity);
    if (outcome.Ok) {
        ConfirmOutcome confirmed = ConfirmRead(expectedIdentity);
        if (confirmed.Ok)
            static_cast<ReadingOutcome&>(confirmed) = static_cast<ReadingOutcome&>(outcome);
        outcome = std::move(confirmed);
    }
    // FellBack is set whether or not the paced reads succeeded.
    outcome.FellBack = why;
    return outcome;
}

ConfirmOutcome KeypadJobs::ConfirmRead(const std::string& expectedIdentity, bool quick) {
    ConfirmOutcome outcome;
    CompareRound reads(link_);
    // Begin sets the first read aside in the comparison copy; when it fails, its outcome is the
    // job's and no second read runs.
    if (JobOutcome kept = reads.Begin(); !kept.Ok) {
        static_cast<JobOutcome&>(outcome) = std::move(kept);
        return outcome;
    }
    // The second read replaces the working data file.
    static_cast<ReadingOutcome&>(outcome) = reads.ReadKeypad(expectedIdentity, quick);
    if (!outcome.Ok)
        return outcome;
    const auto failed = [&](const char* error) {
        // The detail covers everything recorded since the second read's mark.
        static_cast<JobOutcome&>(outcome) =
            Outcome(false, error, link_.FailureSince(reads.stepMark_));
        return outcome;
    };
    const std::string dataFile = WorkingFile(link_, protocol::kDataFile);
    std::string first;
    std::string second;
    // `first` is the comparison copy, holding the first read; `second` is the working data file,
    // holding the second read.
    if (ReadDataFile(WorkingFile(link_, protocol::kCompareCopyFile), first) != 0 ||
        ReadDataFile(dataFile, second) != 0)
        return failed(kReadFailedText);
    outcome.Differences = ReadsDiffer(first, second);
    if (outcome.Differences.empty()) {
        // The reads agree: End puts the first read back into the working data file.
        if (!reads.End().Ok)
            return failed(kFirstReadNotRestoredText);
        return outcome;
    }
    // Neither read can be trusted: nothing is left to be saved or written into a keypad.
    std::error_code ec;
    // A removal error is ignored through `ec`; End is not called, so the first read stays only in
    // the comparison copy.
    std::filesystem::remove(dataFile, ec);
    // The detail is empty: Differences says what differs.
    static_cast<JobOutcome&>(outcome) = Outcome(false, kReadsDifferText, {});
    return outcome;
}

JobOutcome KeypadJobs::Open(const std::string& path, std::string& fileName,
                            std::optional<protocol::KeypadIdentity>& identity) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    if (!link_.OpenDataFile(path, fileName))
        return Outcome(false, kCannotOpenText, link_.FailureSince(mark));
    // Its return value is not used, so the job succeeds whatever identity the file gives.
    link_.DecodeIdentity(identity, fileName, false);
    return Outcome(true, {}, link_.FailureSince(mark));
}

JobOutcome KeypadJobs::MaySave() {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool may = link_.MaySave();
    return Outcome(may, kCannotSaveText, link_.FailureSince(mark));
}

JobOutcome KeypadJobs::Save(const std::string& path, std::string& fileName) {
    const ServiceLink::FailureMark mark = link_.MarkFailures();
    const bool saved = link_.SaveDataFile(path, fileName);
    return Outcome(saved, kCannotSaveText, link_.FailureSince(mark));
}

// --- CompareRound --------------------------------------------------------------------------

JobOutcome CompareRound::Begin() {
    // Each step restarts the mark, so End's detail covers only failures since the last step.
    stepMark_ = link_.MarkFailures();
    // A new round has not yet replaced the source.
    keypadRead_ = false;
    const bool kept = link_.KeepCompareCopy();
    return Outcome(kept, kNoCompareCopyText, link_.FailureSince(stepMark_));
}

ReadingOutcome CompareRound::ReadKeypad(const std::string& expectedIdentity, bool quick) {
    ReadingOutcome outcome;
    stepMark_ = link_.MarkFailures();
    // Without the copy a read would replace the source with nothing to put it back from.
    if (!link_.Status().CompareCopyKept) {
        outcome.Error = kNoCompareCopyText;
        return outcome;
    }
    // Set before the read runs, since even a failed read may have replaced the working data file.
    keypadRead_ = true;
    // A comparison's read never keeps a partial read.
    outcome.KeypadRead = link_.ReadKeypad(outcome.ReadStatus, expectedIdentity, false, quick);
    static_cast<JobOutcome&>(outcome) =
        Outcome(outcome.KeypadRead, kReadFailedText, link_.FailureSince(stepMark_));
    outcome.UnreadKeys = link_.Status().UnreadKeys;
    return outcome;
}

ReadingOutcome CompareRound::AgreeingReads(const std::string& expectedIdentity) {
    const std::string dataFile = WorkingFile(link_, protocol::kDataFile);
    // The source is in the comparison copy: the first read is kept here instead.
    std::string why;
    // The quick pass runs first; the paced pass runs only when the quick one was broken off or its
    // reads differed.
    for (const bool quick : {true, false}) {
        ReadingOutcome first = ReadKeypad(expectedIdentity, quick);
        std::string firstData;
        // A read that succeeded but whose data file cannot be read becomes a failed read, keeping
        // its detail.
        if (first.Ok && ReadDataFile(dataFile, firstData) != 0)
            static_cast<JobOutcome&>(first) = Outcome(false, kReadFailedText, first.Detail);
        // The second read runs only after a good first one; otherwise the first's failure stands
        // as the second.
        ReadingOutcome second = first.Ok ? ReadKeypad(expectedIdentity, quick) : std::move(first);
        std::string secondData;
        if (second.Ok && ReadDataFile(dataFile, secondData) != 0)
            static_cast<JobOutcome&>(second) = Outcome(false, kReadFailedText, second.Detail);
        // Only a quick read that Padlink broke off moves on to the paced pass; any other failure
        // is returned below.
        if (!second.Ok && quick && link_.Status().QuickReadBroken) {
            why = second.Detail;
            continue;
        }
        // Empty in the quick pass; in the paced pass, why the quick one was given up.
        second.FellBack = why;
        if (!second.Ok)
            return second;
        const std::vector<std::string> differences = ReadsDiffer(firstData, secondData);
        // The reads agree: the second stays in the working data file and is the one compared.
        if (differences.empty())
            return second;
        if (quick) {
            why = "the two quick reads differ: " + differences.front();
            continue;
        }
        // Neither read can be trusted, so neither is compared with the source.
        static_cast<JobOutcome&>(second) = Outcome(false, kReadsDifferText, differences.front());
        // The outcome does not count as a read of the keypad.
        second.KeypadRead = false;
        return second;
    }
    return {}; // not reached: the paced reads always return
}

CompareOutcome CompareRound::CompareKeypad(const std::string& expectedIdentity, bool quick) {
    CompareOutcome outcome;
    static_cast<ReadingOutcome&>(outcome) =
        quick ? AgreeingReads(expectedIdentity) : ReadKeypad(expectedIdentity);
    if (!outcome.Ok)
        return outcome;
    // A new mark, so the comparison's detail excludes the read's failures.
    stepMark_ = link_.MarkFailures();
    bool passed = false;
    const bool compared = link_.CompareWithCopy(passed);
    static_cast<JobOutcome&>(outcome) =
        Outcome(compared, kCannotCompareText, link_.FailureSince(stepMark_));
    outcome.Passed = compared && passed;
    // Only a failed match is explained further.
    if (!compared || passed)
        return outcome;
    // What differs between the file compared (the comparison copy) and the keypad just read (the
    // working data file), in key names; nothing when either cannot be read as a data file.
    std::string file;
    std::string keypad;
    if (ReadDataFile(WorkingFile(link_, protocol::kCompareCopyFile), file) != 0 ||
        ReadDataFile(WorkingFile(link_, protocol::kDataFile), keypad) != 0)
        return outcome;
    try {
        // The source goes through ComparableText so its layout does not count; the keypad read is
        // parsed as written.
        const protocol::KeypadListing source = protocol::ParseDataFile(ComparableText(file));
        const protocol::KeypadListing read = protocol::ParseDataFile(keypad);
        outcome.Differences = protocol::ListingDifferences(source, read);
        // The source with the keypad's protection bits: when that matches, the protection step
        // of a write is all that stands between the two.
        protocol::KeypadListing protectedAsRead = source;
        const std::uint8_t keypadBits = read.General.FlagG & protocol::kProtectBits;
        protectedAsRead.General.FlagG = static_cast<std::uint8_t>(
            (source.General.FlagG & ~protocol::kProtectBits) | keypadBits);
        // Only all protection bits or none qualify: a keypad with all of them set and otherwise
        // equal to the source gives true, none set gives false, and one set leaves ProtectionAlone
        // empty.
        if ((keypadBits == protocol::kProtectBits || keypadBits == 0) &&
            protocol::ListingDifferences(protectedAsRead, read).empty())
            outcome.ProtectionAlone = keypadBits != 0;
    } catch (const protocol::ListingError& e) {
        // A parse failure leaves Differences empty and gives its text as Unlisted.
        outcome.Unlisted = e.what();
    }
    return outcome;
}

std::optional<bool> MatchingProtectionStep(const CompareOutcome& outcome) {
    // The protection shows as one difference of its own; with any other, the keypad holds
    // something else whatever the protection.
    if (outcome.Differences.size() != 1)
        return std::nullopt;
    return outcome.ProtectionAlone;
}

JobOutcome CompareRound::End() {
    // No new mark is taken, so the detail runs from the last step's mark; keypadRead_ is left as
    // it is.
    const bool restored = link_.RestoreFromCompareCopy();
    return Outcome(restored, kSourceNotRestoredText, link_.FailureSince(stepMark_));
}

} // namespace tastra::link
