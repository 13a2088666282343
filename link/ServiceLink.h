// SPDX-License-Identifier: GPL-3.0-or-later
// The service link: the client side of Padlink, one per program. It finds or starts Padlink,
// loads the port driver, runs identify, read and write jobs and waits for them, decodes keypad
// identity, opens and saves data files, compares keypads with the source data and sets the
// keyboard protection. Its state is its own: the windows read it through Status(), and the jobs
// as the programs run them (link/Jobs) report what failed.
//
// One link serves every program; what differs between them is its flavour, given at
// construction: the copy flavour (Mirrorpad, the `tastra` client) and the factory flavour
// (Factorypad), which has no protection step, no save, opens data files from the Macros folder
// and keeps its working copy writable.
#pragma once

#include "DataFiles.h"
#include "LinkEnvironment.h"
#include "LinkObserver.h"
#include "WorkingData.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tastra::protocol {
struct ReplayWaits;
}

namespace tastra::link {

inline constexpr const char* kServiceProgram = "Padlink";
// What a window asks its user before it opens or saves a data file: the dialogs' titles and
// filter (description and pattern pairs separated by "|").
inline constexpr const char* kDataFileFilter =
    "Tastra keyboard files (*.TSP)|*.TSP|All files (*.*)|*.*";
inline constexpr const char* kOpenDialogTitle = "Select a keyboard data file";
inline constexpr const char* kSaveDialogTitle = "Save keyboard data as....";

// What a program's link does differently from another's.
struct LinkFlavour {
    // WriteKeypad sets or clears the keyboard protection first, asking whether to go on when
    // that fails; without it the data file is written unchanged and nothing is asked.
    bool ProtectStep = true;
    // SaveDataFile may run; without it a save is refused before the user is asked for a name.
    bool SaveAllowed = true;
    // Where a window's open dialog starts: "" or a wildcard name such as "./Macros/*.*".
    const char* OpenStart = "";
    // An opened data file's working copy is made writable whatever the source file's mode, for
    // a program that writes one opened file into keypad after keypad.
    bool WritableWorkingCopy = false;
};

// Mirrorpad and the `tastra` client.
inline constexpr LinkFlavour kCopyFlavour{};
// Factorypad: no protection step, no save, the open dialog in the Macros folder below the
// current folder.
inline constexpr LinkFlavour kFactoryFlavour{.ProtectStep = false,
                                             .SaveAllowed = false,
                                             .OpenStart = "./Macros/*.*",
                                             .WritableWorkingCopy = true};

// How long a job waits for another program's job to end before it gives up, and the text then.
inline constexpr int kJobLockWaitMs = 2000;
inline constexpr const char* kKeypadInUseText = "Another program is using the keypad";
// A write that Padlink ran to its end but whose check failed: a load frame went unanswered (the
// keypad went silent or was taken away) or a comparison in the data file did not match.
inline constexpr const char* kWriteNotTakenText = "The keypad did not take all of the data";
// The protection step failed and the user did not go on.
inline constexpr const char* kCannotProtectText = "Cannot protect/unprotect Tastra keyboard";
// A run that Padlink stopped because the port went away: its own message for that failure.
inline constexpr const char* kPortLostText = "Disconnect or Error in service 6";
// A quick read that Padlink broke off; followed by where (" key 9, layer 2").
inline constexpr const char* kQuickReadBrokenText =
    "The quick read met a byte that belongs to no record, around";

// What a link is and did, for the windows to show and the tests to check; only the link changes
// it.
struct LinkStatus {
    std::string ProgramFolder; // folder of the running program, with a trailing "/"
    // Folder of the working files, with a trailing "/"; Padlink runs there. Set by BindService
    // from the environment's choice, else the program folder.
    std::string WorkingFolder;
    MessageId ControlMessage = 0;
    std::string ServiceWindow; // Padlink's window; empty until found or started
    bool Ready = false;        // no request outstanding; the working data file may be used
    bool DriverLoaded = false;
    std::string LastFailure; // the last failure; never cleared by a success
    bool ProgressEnabled = false;
    bool ProgressSeen = false;
    std::string DataFilePath;
    LParam CompletionValue = 0;   // value of the last completion reply
    bool CompareCopyKept = false; // the last KeepCompareCopy succeeded
    // The last WriteKeypad was refused before anything reached Padlink (another program's job,
    // a data file that was replaced or that Padlink would stop in, the protection step declined):
    // its last failure says why, and the keypad was not touched.
    bool WriteRefused = false;
    // The keys the last read could not read, in the order it asked for them; empty when it read
    // them all or failed before any data arrived.
    std::vector<UnreadKey> UnreadKeys;
    // The last read could not read every key, and the working data file holds what did arrive
    // (ReadKeypad's keepPartial).
    bool PartialRead = false;
    // The last read was a quick one (ReadKeypad's quick) that Padlink broke off: the keypad sent
    // a byte that belonged to no record, and no data was kept.
    bool QuickReadBroken = false;
};

namespace testing {
class LinkSeam;
}

class ServiceLink {
public:
    explicit ServiceLink(LinkEnvironment& environment, const LinkFlavour& flavour = kCopyFlavour);
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    const LinkStatus& Status() const { return status_; }
    const LinkFlavour& Flavour() const { return flavour_; }

    // Every failure the link records is counted. A caller that takes a mark before a call learns
    // from FailureSince what that call recorded, while the last failure stays what the windows
    // show.
    using FailureMark = std::uint64_t;
    FailureMark MarkFailures() const { return failures_; }
    // The last failure recorded since `mark`; "" when there was none.
    std::string FailureSince(FailureMark mark) const {
        return failures_ != mark ? status_.LastFailure : std::string();
    }

    // --- Binding ----------------------------------------------------------------------------
    // Finds Padlink's window or starts Padlink from the program folder in the working folder,
    // and registers the control message. From now on `observer` (none: nothing is shown, and
    // questions are answered No) sees the jobs' progress, boxes, beeps and questions. The cursor
    // is left as the hourglass.
    bool BindService(LinkObserver* observer);
    // Request 2 and up to 16 waits of 250 ms. True when Padlink confirmed.
    bool LoadPortDriver();
    // How many keypads announced themselves on the port (plugged in, powered up) since Padlink
    // started; nothing when Padlink did not say within about a second.
    std::optional<long> KeypadAnnouncements();
    // Every message whose id is ControlMessage goes here, before the window's own handling.
    void HandleServiceReply(WParam code, LParam value);
    // Shows done of total as a percent in the progress view; its hint (elapsed time) and its
    // position change only when the percent does.
    void ShowProgress(std::int32_t done, std::int32_t total);
    void EnableProgress(bool on) { status_.ProgressEnabled = on; }
    // Sends the close message to Padlink's window, if one was found or started, unless another
    // program's job is still running there after kJobLockWaitMs, or another program that bound
    // to Padlink still lives: that program closes it later.
    void CloseService();
    // Padlink was found or started, and its window has gone since (another program closed it,
    // or it ended): the next command binds again.
    bool ServiceGone();

    // --- Jobs (each fails at once while the link is not ready or another of its jobs runs) ---
    // Every job that sends Padlink a request (driver load, identify, read, write) and the start
    // of Padlink hold the job lock (kJobLockFile where the programs meet Padlink, the station)
    // for their whole length, so that two programs never take each other's replies or restart
    // each other's runs, whatever their working folders. A job
    // that finds the lock held waits up to kJobLockWaitMs, then fails with kKeypadInUseText. A
    // read or write whose wait ran out keeps it until Padlink's late completion.
    //
    // Holds the job lock across the following jobs until EndJobBatch, for a program that runs
    // several jobs as one task (identify, write and verify). False, with kKeypadInUseText or the
    // reason the lock file cannot be used, when the lock cannot be had.
    bool BeginJobBatch();
    void EndJobBatch();
    // Runs the general-record script and decodes the keypad's identity ("58-keys, rev 01.0A").
    bool IdentifyKeypad(std::optional<protocol::KeypadIdentity>& identity);
    // Reads the whole keypad into the working data file; statusText = "Loaded at " + time. The
    // old working data file is removed first. A read whose data file lacks the general record
    // or reports keys that could not be read fails ("Incomplete read: ...", naming the keys,
    // which Status().UnreadKeys lists) and its data file is removed, so that nothing writes it
    // into a keypad. With `keepPartial`, a read that only lacks keys it can name keeps what did
    // arrive as the working data file instead (PartialReadText; Status().PartialRead), and
    // fails all the same. A read whose general record gives another identity than
    // `expectedIdentity`, when one is given, fails and keeps nothing: the model and the revision
    // come twice from the keypad, with the identification and with the read, and a byte changed
    // on the way in either shows here. A Padlink that ends during the read, or does not finish
    // it within the wait's limit, fails it with that reason.
    // With `quick`, Padlink reads at the keypad's pace (its quick read); a quick read it breaks
    // off fails (Status().QuickReadBroken), naming the key around whose record it broke.
    bool ReadKeypad(std::string& statusText, const std::string& expectedIdentity = {},
                    bool keepPartial = false, bool quick = false);
    // Before a write sends the working data file, it is refused (nothing sent, the keypad not
    // touched) when another program replaced it since this link made it (kDataChangedText) or
    // when Padlink would stop part-way through it ("Line <n>: ...", protocol::CheckReplay).
    // With the protection step, sets (protect) or clears the keyboard protection in the
    // working data file, asking the user whether to go on when that fails; then writes the file
    // into the keypad. Without it the file is written unchanged, whatever `protect` says. A
    // write whose run reports a failed check (kWriteNotTakenText) fails.
    bool WriteKeypad(bool protect);

    // --- Data files -------------------------------------------------------------------------
    // Identity from a status file's "GetGen" line (fromCapture) or a data file's "SetGen" line.
    bool DecodeIdentity(std::optional<protocol::KeypadIdentity>& identity,
                        const std::string& fileName, bool fromCapture);
    // Makes the data file `path` the working data file; the link is ready. `fileName` is then
    // its full path.
    bool OpenDataFile(const std::string& path, std::string& fileName);
    // Whether the working data file may be saved now, asked before the user is asked for a
    // name: not while a job runs or the link is not ready, nor when the working data file has
    // gone (that failure noted); a flavour without save refuses at once, with no text.
    bool MaySave();
    // Saves the working data file as `path` (".TSP" added when the file name has no extension),
    // which is then `fileName`; refused as MaySave refuses, and with kDataChangedText when
    // another program replaced the working data file.
    bool SaveDataFile(const std::string& path, std::string& fileName);

    // --- Compare and keyboard protect -------------------------------------------------------
    // Sets the source data aside in the comparison copy. False (after a beep, and a box when
    // access was denied) when the copy could not be made, or when another program replaced the
    // working data file (kDataChangedText); compare and restore then refuse.
    bool KeepCompareCopy();
    // Compares the comparison copy with the working data file. True when the comparison ran,
    // with passed set; false, passed untouched, when it could not run.
    bool CompareWithCopy(bool& passed);
    // Puts the source data back into the working data file. False, the file left alone, when
    // no comparison copy was kept or the copy failed.
    bool RestoreFromCompareCopy();
    // Rewrites the protection bits of every "SetGen" line of fileName; the file is replaced
    // with one rename, so on failure it is left as it was.
    bool SetProtectFlags(const std::string& fileName, bool protect);
    // The protection step of a write on the working data file, which stays this link's own
    // data: a comparison with a keypad then compares as the write left it.
    bool ProtectWorkingData(bool protect);

private:
    friend class testing::LinkSeam;
    class JobScope;
    enum class LockResult { Held, Busy, Failed };

    std::string WorkingFile(const char* name) const { return data_.File(name); }
    // Records a failure: the last one, which the windows show, and one more counted.
    void NoteFailure(std::string text);
    // The run was refused (PS/2 against USB) or stopped when the port went away: it left no
    // result.
    bool RunRefused() const;
    // The outstanding run is over (completed, or given up on a lost port): the link is ready for
    // the next job, and a lock held until the completion goes.
    void RunEnded();
    void SendRequest(WParam request);
    // Records why a job cannot start now (the link is not ready, or another of its jobs runs).
    bool JobMayStart();
    // Waits for the completion of a read or write; false when Padlink's window went meanwhile.
    // A write allows for the waits of the file it replays.
    bool RunJobWait(const protocol::ReplayWaits& replayWaits);
    // Sends a read or write and waits for it; a run that did not complete, or was refused,
    // fails with its reason recorded.
    bool SendJobAndWait(WParam request, const protocol::ReplayWaits& replayWaits);

    LockResult TakeJobLock();
    void ReleaseJobLock();

    const LinkFlavour flavour_;
    LinkEnvironment& env_;
    LinkStatus status_;
    FailureMark failures_ = 0;
    std::unique_ptr<LockFile> jobLock_; // the lock file while the lock is held
    bool jobActive_ = false;            // a job runs (its waits serve the program's messages)
    bool batch_ = false;                // the lock is held until EndJobBatch
    bool lockUntilCompletion_ = false;  // held for a read or write whose wait ran out
    bool runCheckFailed_ = false;       // the run of the last request reported (12, 1)
    bool runPortLost_ = false;          // the run of the last request stopped: the port went away
    // The run of the last request was a quick read that Padlink broke off, around this key.
    std::optional<long> quickBroken_;
    std::vector<UnreadKey>
        reportedUnread_;                // the keys Padlink named unread in the last request's run
    std::optional<long> announcements_; // Padlink's answer to kAskAnnouncements
    std::int32_t progressTicks_ = 0;    // 100 ms ticks of the current read or write wait
    std::int32_t hintPercent_ = -1;     // percent last shown in the view's hint
    std::int32_t barPosition_ = -1;     // position last shown in the view
    LinkObserver* observer_;            // what the user sees; a silent one until BindService
    WorkingData data_; // the working files: the connection's jobs fill them and send them
};

} // namespace tastra::link
