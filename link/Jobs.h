// SPDX-License-Identifier: GPL-3.0-or-later
// The jobs as the programs run them on the service link: binding and the driver, identifying the
// attached keypad (a source, or the destination of a write, which must be of the source's model),
// reading, writing, opening and saving data files, comparing keypads with the source data and
// confirming a read with a second one. The windows and the command line both run them here, so
// that they take the same steps and fail with the same texts; each job returns what it did, and
// the program only shows it.
#pragma once

#include "ServiceLink.h"

#include <optional>
#include <string>
#include <vector>

namespace tastra::link {

// The texts of failed jobs, the same in every program.
inline constexpr const char* kDeviceNotFoundText = "Device Not Found";
inline constexpr const char* kCannotIdentifyText = "Cannot identify Tastra";
inline constexpr const char* kOtherModelText =
    "Cannot overwrite existing macro, new macro is for another Tastra keyboard type";
inline constexpr const char* kReadFailedText = "Read failed";
inline constexpr const char* kWriteFailedText = "Write failed";
// These two are followed by the file's name where the program knows which file it asked for.
inline constexpr const char* kCannotOpenText = "Cannot open";
inline constexpr const char* kCannotSaveText = "Cannot save";
inline constexpr const char* kNoCompareCopyText = "Cannot keep the comparison copy";
inline constexpr const char* kCannotCompareText = "Cannot compare";
inline constexpr const char* kSourceNotRestoredText =
    "The source data could not be put back into the working data file";
inline constexpr const char* kFirstReadNotRestoredText =
    "The first read could not be put back into the working data file";
inline constexpr const char* kReadsDifferText = "The two reads of the keypad differ";

// What a job did.
struct JobOutcome {
    bool Ok = false;
    std::string Error; // what failed, as the user is told; empty when Ok
    // The link's own reason: the last failure it recorded during the job, "" for none. A job
    // that went on past a failure (a file it could not make writable) may have one though Ok.
    std::string Detail;
    // Refused before anything reached the keypad: Detail says why.
    bool Refused = false;
};

// A job that reads the attached keypad: a read, a comparison, a confirming read.
struct ReadingOutcome : JobOutcome {
    bool KeypadRead = false; // the keypad was read, at ReadStatus ("Loaded at ...")
    std::string ReadStatus;
    // The keys an incomplete read could not read (ServiceLink::ReadKeypad), each by column
    // (Key / 8), row (Key % 8) and layer; the failure's detail names the first of them.
    std::vector<UnreadKey> UnreadKeys;
    // The read was incomplete, and what did arrive was kept as the working data file (a read
    // asked to keep a partial read), with the unread keys listed at its head.
    bool PartialKept = false;
    // A read asked to be quick that fell back to two reads at the keypad's pace: why (the quick
    // reads differed, or Padlink broke one off). Empty when the quick reads agreed, or none ran.
    std::string FellBack;
};

struct CompareOutcome : ReadingOutcome {
    bool Passed = false; // Ok: the keypad holds the source data
    // When it does not: what differs, in key names, and why nothing is listed when the two
    // cannot be listed.
    std::vector<std::string> Differences;
    std::string Unlisted;
    // The keyboard protection alone differs, and the keypad's is on (true) or off (false): the
    // keypad holds the source as a write with that protection step left it.
    std::optional<bool> ProtectionAlone;
};

// The protection step with which a write of the source would have left the keypad as it is
// (on: true), when the keyboard protection is all that differs; nothing otherwise. A comparison
// made as that write left the keypad matches: worth saying, since the keypad holds the source.
std::optional<bool> MatchingProtectionStep(const CompareOutcome& outcome);

struct ConfirmOutcome : ReadingOutcome {
    std::vector<std::string> Differences; // between the two reads, when they differ
};

// The jobs of one program on its link. Each job that fails says why in its JobOutcome; the link
// keeps its last failure besides (Status().LastFailure), which the windows show as a hint.
class KeypadJobs {
public:
    explicit KeypadJobs(ServiceLink& link) : link_(link) {}

    // --- The link as the programs see it ----------------------------------------------------
    // What the link is and did: its last failure (the windows' hint), its folders, Padlink's
    // window and control message.
    const LinkStatus& Status() const { return link_.Status(); }
    const LinkFlavour& Flavour() const { return link_.Flavour(); }
    // Whether the jobs that follow show their progress (copying a file is no part of it).
    void EnableProgress(bool on) { link_.EnableProgress(on); }
    // Every message whose id is Status().ControlMessage goes here.
    void HandleServiceReply(WParam code, LParam value) { link_.HandleServiceReply(code, value); }
    // The Padlink bound to has gone since: the next job binds again.
    bool ServiceGone() { return link_.ServiceGone(); }
    // How many keypads announced themselves on the port since Padlink started.
    std::optional<long> KeypadAnnouncements() { return link_.KeypadAnnouncements(); }
    // Closes Padlink, unless another program's job or window still uses it.
    void CloseService() { link_.CloseService(); }

    // Binds the link to Padlink (ServiceLink::BindService). Fails with kKeypadInUseText when
    // another program's job held it off, else with kDeviceNotFoundText.
    JobOutcome Bind(LinkObserver* observer);
    // Holds the job lock across the jobs that follow until EndBatch; fails with the reason the
    // lock cannot be had.
    JobOutcome BeginBatch();
    void EndBatch() { link_.EndJobBatch(); }
    // Loads the port driver unless it is loaded.
    JobOutcome LoadDriver();

    // The attached keypad's identity ("58-keys, rev 01.0A") into `identity`.
    JobOutcome Identify(std::optional<protocol::KeypadIdentity>& identity);
    // The identity of the keypad that data of `source`'s identity is to be written into: it must
    // answer (kDeviceNotFoundText) and be of the same model (kOtherModelText; data without an
    // identity is of no model). An identification that the link refused before asking the
    // keypad leaves `identity` as it was.
    JobOutcome IdentifyDestination(std::optional<protocol::KeypadIdentity>& identity,
                                   const std::optional<protocol::KeypadIdentity>& source);
    // Reads the attached keypad into the working data file; `status` says when. A read whose
    // general record gives another identity than `expectedIdentity` (when one is given) fails.
    // An incomplete read fails with its unread keys; with `keepPartial` what did arrive stays
    // the working data file, to be saved (PartialKept).
    ReadingOutcome Read(std::string& status, const std::string& expectedIdentity = {},
                        bool keepPartial = false, bool quick = false);
    // Writes the working data file into the attached keypad, with the protection step of the
    // link's flavour.
    JobOutcome Write(bool protect);
    // The protection step of a write (on or off) on the working data file alone, so that a
    // comparison compares as such a write left the keypad.
    JobOutcome Protect(bool protect);
    // Reads the keypad a second time and fails when the two reads do not hold the same
    // programming: a byte changed on the way, where the keypad's answers carry no check, shows
    // as a difference. Layer selections do not count: the second read of one Padlink selects
    // layer 1 only where it changes. The first read is set aside as a compare sets its source
    // aside, and put back when the reads agree, so that the working data file is the one a
    // single read gives; when they do not, the working data file is removed.
    // With `quick`, the second read is a quick one.
    ConfirmOutcome ConfirmRead(const std::string& expectedIdentity, bool quick = false);
    // Two quick reads of the keypad compared as ConfirmRead compares: when they agree, the first
    // is the working data file. When they differ, or Padlink broke a quick read off, the keypad
    // is read again at its pace and confirmed by a second paced read (FellBack says why), whose
    // difference fails the job as ConfirmRead's does. A quick read that failed for another
    // reason (no keypad, a lost port, unread keys) fails the job as a paced read would.
    ConfirmOutcome QuickConfirmedRead(std::string& status, const std::string& expectedIdentity);

    // Makes the data file `path` the working data file, whose full path `fileName` then is;
    // `identity` is the one its general record gives, none when it gives none.
    JobOutcome Open(const std::string& path, std::string& fileName,
                    std::optional<protocol::KeypadIdentity>& identity);
    // Whether the working data file may be saved now: a window asks before it asks its user for
    // a name.
    JobOutcome MaySave();
    // Saves the working data file as `path` (".TSP" added when it has no extension), which is
    // then `fileName`.
    JobOutcome Save(const std::string& path, std::string& fileName);

private:
    friend class CompareRound;
    ServiceLink& link_;
};

// A comparison of keypads with the source data. The source (the working data file) is set aside
// in the comparison copy once; then each keypad compared is read into the working data file and
// compared with it; at the end the source is put back. The copy programs compare keypad after
// keypad in one session, the command line one keypad.
class CompareRound {
public:
    explicit CompareRound(ServiceLink& link) : link_(link) {}
    // A comparison on the link of a program's jobs.
    explicit CompareRound(KeypadJobs& jobs) : link_(jobs.link_) {}

    // Sets the source aside. When that fails, no keypad is read (CompareKeypad fails at once) and
    // the working data file keeps the source.
    JobOutcome Begin();
    // Reads the attached keypad and compares it with the source set aside. A read whose general
    // record gives another identity than `expectedIdentity` (when one is given) fails.
    // With `quick` the keypad is read twice quickly, and the two reads must agree before the
    // second is compared; when they differ, or Padlink broke one off, it is read twice at its
    // pace instead (FellBack says why), and reads that differ then fail the comparison with
    // kReadsDifferText.
    CompareOutcome CompareKeypad(const std::string& expectedIdentity = {}, bool quick = false);
    // Puts the source back into the working data file. Its detail is what the last keypad's
    // read or comparison recorded.
    JobOutcome End();
    // A keypad's read went to the working data file since Begin (even a read that failed may
    // have replaced it): when End fails, the working data file no longer holds the source.
    bool SourceReplaced() const { return keypadRead_; }

private:
    friend class KeypadJobs;
    // The read of the attached keypad into the working data file, from the step's mark on.
    ReadingOutcome ReadKeypad(const std::string& expectedIdentity, bool quick = false);
    // Two reads of the attached keypad that agree, quick ones first (CompareKeypad's `quick`).
    ReadingOutcome AgreeingReads(const std::string& expectedIdentity);

    ServiceLink& link_;
    ServiceLink::FailureMark stepMark_ = 0; // where the failures of the running step begin
    bool keypadRead_ = false;
};

} // namespace tastra::link
