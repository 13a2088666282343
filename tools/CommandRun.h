// SPDX-License-Identifier: GPL-3.0-or-later
// One client command's connection to Padlink and what it reports. The command's jobs run as one
// batch under the link's job lock, so that no other program's job comes between them. Its steps
// (identify, read, write, verify, ...) each show their progress and keep their results in a JSON
// object of their own, printed at the end with --json.
#pragma once

#include "ClientExit.h"
#include "CommandLineEnvironment.h"
#include "StepProgress.h"

#include <Jobs.h>
#include <ServiceLink.h>
#include <Station.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tastra::tools {

class CommandRun {
public:
    CommandRun(const std::filesystem::path& stationFolder, const Output& output, const char* name);
    ~CommandRun() { Close(); }

    CommandLineEnvironment& Env() { return env_; }

    // How long each of Padlink's runs in a step takes, relatively, so that the step shows one
    // progress: a keypad read is its script (about 2 s) and then its full read (about 12 s); a
    // comparison adds Padlink's comparison of the two files.
    static inline const std::vector<int> kReadRuns = {15, 85};
    static inline const std::vector<int> kTwoReadRuns = {15, 85, 15, 85};
    static inline const std::vector<int> kCompareRuns = {15, 80, 5};
    // A quick comparison reads the keypad twice before it compares.
    static inline const std::vector<int> kQuickCompareRuns = {15, 80, 15, 80, 5};

    // A step's results go into its own object of the JSON result, named after the step; `runs`
    // as above, none for a step of one run.
    void BeginStep(const char* name, std::vector<int> runs = {});
    // `ran`: the step ran to its end though its outcome is not ok (a comparison that did not
    // match); its progress line then says done.
    bool EndStep(bool ok, bool ran = false);

    // Records a result line: printed at once as text (not with --quiet), or kept for the JSON
    // object, in the step that runs.
    void Report(const std::string& key, const std::string& value);

    // A line of the command's output, unless the user asked for errors only or for JSON.
    void Print(const std::string& line);

    // A line of what the command was asked for (an identity, a comparison that failed): printed
    // even with --quiet, not with --json.
    void PrintResult(const std::string& line);

    // How many keypads Padlink heard announce themselves on the port; nothing when it did not say.
    std::optional<long> KeypadAnnouncements() { return jobs_.KeypadAnnouncements(); }

    // The Padlink this session bound to has gone (it ended, or was killed).
    bool PadlinkGone() { return jobs_.ServiceGone(); }
    // Binds again, starting a Padlink, and loads its driver: for a session that outlives the
    // Padlink it bound to (a production line). Its job lock stays held.
    bool Rebind();

    // Binds to Padlink once and takes the job lock for the whole command.
    bool Begin();

    // Loads the driver, as the windows' commands prepare the link.
    bool Prepare();

    bool OpenFile(const std::string& file);

    // The attached keypad's identity; the reads that follow must give the same.
    bool Identify();

    // Read, compare and the backup read go no further with a keypad that gave no identity: it
    // did not answer, and its read could only be incomplete.
    bool IdentifyForRead();

    // The keypad that the source is to be written into: it must answer, and be of the source's
    // model.
    bool IdentifyDestination();

    // Reads the keypad into the working data file. A read that could not read every key fails
    // and names them; with `keepPartial` what did arrive is kept to be saved (PartialRead).
    bool Read(bool keepPartial = false);
    bool PartialRead() const { return partialRead_; }
    // Reads the keypad twice quickly, as link::KeypadJobs::QuickConfirmedRead does, and fails as
    // Confirm does when the reads differ; says so when it read at the keypad's pace instead.
    bool QuickRead();

    // The protection step of a write on the file to compare, as `write --protect` or
    // `--unprotect` would take it.
    bool Protect(bool protect);

    // The verified write, as `write` and the line run it: writes the working data file into the
    // keypad (the step "write") and, with `verify`, reads it back and compares (the step
    // "verify"). Nothing when the write or the read back failed; else whether the keypad holds
    // the file (true without `verify` once Padlink reported nothing wrong). With `quick` the
    // read back is quick (Compare's `quick`); the write itself keeps the keypad's pace.
    std::optional<bool> WriteVerified(bool protect, bool verify, bool quick = false);

    // A file that the command is to save is checked before the job: a name that cannot be saved
    // fails at once, with the system's reason, not after the keypad was read.
    bool CheckSavable(const std::string& file);

    bool Save(const std::string& file, const char* key);

    // Reads the keypad and compares it with the working data file, as the Compare command
    // does; the working data file holds the source again afterwards. With `quick` the keypad is
    // read twice quickly (link::CompareRound::CompareKeypad's `quick`).
    std::optional<bool> Compare(bool quick = false);

    // The first difference tells the technician what to look at; -v lists all. Printed even
    // with --quiet: it says why the command failed. The differences of a comparison are its
    // result; those of a confirming read detail its failure.
    void ShowDifferences(const std::vector<std::string>& differences, std::ostream& out);

    // Reads the keypad a second time (link::KeypadJobs::ConfirmRead) and fails when the two reads
    // differ.
    bool Confirm();

    const std::optional<protocol::KeypadIdentity>& Identity() const { return identity_; }
    const std::optional<protocol::KeypadIdentity>& Source() const { return source_; }

    // The command's results so far: what failed ("error", "detail"), and each step's object.
    const nlohmann::ordered_json& Results() const { return result_; }
    // Forgets the results, messages and Padlink's boxes so far, for a session that runs job
    // after job (a production line): what it keeps would otherwise grow with every job.
    void ForgetResults();

    bool Fail(const link::JobOutcome& outcome) { return Fail(outcome.Error, outcome.Detail); }

    // What failed, and the link's own reason when it says more.
    bool Fail(const std::string& text, const std::string& detail = {});

    // After a signal: the job is given up and Padlink closed as at a normal end (which stops
    // its run and hands the port back); no result is printed. The exit status is 128 + the
    // signal's number, as for a command the signal ended.
    int Stop(int signal);

    // After Stop: a write stopped once its request went out may have left the keypad erased (the
    // replay erases it first) and written only in part, which the user must hear about with the
    // way back, whatever the output asked for.
    void TellPartWritten();

    int Finish(int status);

private:
    // The object results go into: the running step's, else the command's own.
    nlohmann::ordered_json& Result() { return step_.empty() ? result_ : result_[step_]; }

    // A signal came while the Padlink this command started was coming up: the link never
    // found its window, so it would close nothing, and that Padlink would stay for nobody.
    void CloseStartedPadlink();

    // Writes the working data file into the keypad. A box of Padlink during the write counts
    // as a failure: with --no-verify nothing else would tell.
    bool Write(bool protect, bool boxesFail);

    // Shows what Padlink said during a job that read the keypad, and the read: when it was made,
    // or why it failed.
    bool ShowRead(const link::ReadingOutcome& read);

    // Records which pace the step's reads kept ("mode": "quick" or "paced") and, when quick
    // reads could not be trusted, why they were read again at the keypad's pace ("fellBack").
    void ShowMode(bool quick, const link::ReadingOutcome& read);

    // The end of a confirmed read: both reads match, or what differs.
    bool Confirmed(const link::ConfirmOutcome& confirmed);

    // Closes Padlink (unless another program's job still runs there), shows what it said on the
    // way, and lets other programs' jobs run again.
    void Close();

    // Prints the boxes Padlink logged since the last call, so that the user sees why a job
    // failed; returns how many there were.
    std::size_t ShowPadlinkBoxes();

    // The keys a read could not read, in the step's JSON object; the failure's detail names the
    // first of them, -v every one.
    void ShowUnreadKeys(const std::vector<link::UnreadKey>& keys);

    // How long a command stopped while its Padlink came up waits for that Padlink's window,
    // and then for it to go: as long as the link waits for a start.
    static constexpr int kStartedPolls = 20;
    static constexpr int kStartedPollMs = 500;

    const Output& output_;
    StepProgress progress_;
    station::Station station_;
    CommandLineEnvironment env_;
    link::ServiceLink link_;
    link::KeypadJobs jobs_;
    bool begun_ = false;
    bool rebinding_ = false; // Rebind is starting Padlink, or a signal broke that off
    bool batch_ = false;
    bool closed_ = false;
    bool partialRead_ = false; // the last read kept what arrived of an incomplete read
    std::string step_;
    std::optional<protocol::KeypadIdentity> source_;   // the opened file's, when it gives one
    std::optional<protocol::KeypadIdentity> identity_; // the attached keypad's, as it identified
                                                       // itself
    std::string file_;                                 // the data file opened, absolute
    std::string backup_;                               // the backup saved before a write, absolute
    bool partWritten_ = false; // a signal stopped a write after its request went out
    nlohmann::ordered_json result_;
    nlohmann::ordered_json padlink_ = nlohmann::ordered_json::array();
};

} // namespace tastra::tools
