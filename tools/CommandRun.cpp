// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandRun.h"

#include <DataFiles.h>
#include <KeypadListing.h>
#include <Protocol.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tastra::tools {

namespace {

// On failure the name is kept as given; otherwise "./a/../b.dat", run in /home/u, becomes
// "/home/u/b.dat".
std::string Absolute(const std::string& file) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(file, ec);
    return ec ? file : path.lexically_normal().string();
}

} // namespace

// The members are built in their declared order: env_ needs station_ and progress_, link_ needs
// env_, and jobs_ needs link_. progress_ is told whether standard error is a terminal.
CommandRun::CommandRun(const std::filesystem::path& stationFolder, const Output& output,
                       const char* name)
    : output_(output), progress_(std::cerr, ::isatty(STDERR_FILENO) == 1, output.quiet),
      station_(stationFolder), env_(station_, output_, progress_), link_(env_, link::kCopyFlavour),
      jobs_(link_) {
    result_["command"] = name;
    // The client's own window, through which Padlink's replies reach the link.
    station_.CreateWindow(
        "Tastra client",
        [this](station::MessageId msg, station::WParam w, station::LParam l) -> station::LResult {
            // The control message's id is 0 until it is known, and no message is taken as a reply
            // then; progress replies come often and are left out of the detail lines.
            const link::MessageId control = jobs_.Status().ControlMessage;
            if (control != 0 && msg == control) {
                if (w != protocol::kProgress)
                    env_.Detail("reply " + std::to_string(w) + " " + std::to_string(l) +
                                " from Padlink");
                jobs_.HandleServiceReply(w, l);
            }
            return 0;
        });
}

void CommandRun::BeginStep(const char* name, std::vector<int> runs) {
    step_ = name;
    // A step run again starts from an empty object under the same name.
    result_[step_] = nlohmann::ordered_json::object();
    progress_.Begin(step_, std::move(runs));
}

bool CommandRun::EndStep(bool ok, bool ran) {
    // ok || ran lets a comparison that ran but did not match show as done. 12.34 s is kept as
    // 12.3.
    const double seconds = progress_.End(ok || ran);
    // With no step running, nothing is recorded.
    if (!step_.empty()) {
        result_[step_]["ok"] = ok;
        result_[step_]["seconds"] = std::round(seconds * 10) / 10; // as the line shows it
    }
    step_.clear();
    return ok;
}

void CommandRun::Report(const std::string& key, const std::string& value) {
    Result()[key] = value;
    Print(key + ": " + value);
}

void CommandRun::Print(const std::string& line) {
    if (!output_.quiet)
        PrintResult(line);
}

void CommandRun::PrintResult(const std::string& line) {
    if (output_.json)
        return;
    progress_.Clear();
    std::cout << line << std::endl;
}

bool CommandRun::Rebind() {
    // Clearing begun_ makes Begin bind again; rebinding_ tells Stop, while Prepare runs, to close
    // the Padlink that Begin may have started.
    begun_ = false;
    rebinding_ = true;
    const bool ready = Prepare();
    rebinding_ = false;
    return ready;
}

bool CommandRun::Begin() {
    if (begun_)
        return true;
    // Set before binding, so a later Begin does not bind again, whatever Bind returns.
    begun_ = true;
    env_.Detail("working folder " + env_.WorkingFolder());
    const link::JobOutcome bound = jobs_.Bind(&env_);
    // Boxes come first, so the port's reasons for a failed bind show before the error.
    ShowPadlinkBoxes();
    if (!bound.Ok)
        return Fail(bound);
    // StartProgram sets OutputLog, so an empty one means this command started no Padlink.
    if (env_.OutputLog.empty())
        env_.Detail("Padlink was running already, started by another program");
    else
        result_["padlinkLog"] = env_.OutputLog;
    if (const link::JobOutcome batch = jobs_.BeginBatch(); !batch.Ok)
        return Fail(batch);
    // Set only once the batch began, so Close ends only a batch that this command holds.
    batch_ = true;
    return true;
}

bool CommandRun::Prepare() {
    if (!Begin())
        return false;
    // Loading the driver is no part of the keypad's progress; a driver already loaded is kept.
    jobs_.EnableProgress(false);
    if (jobs_.Status().DriverLoaded)
        return true;
    const link::JobOutcome loaded = jobs_.LoadDriver();
    ShowPadlinkBoxes();
    // Fail always returns false, so this is loaded.Ok, with the failure recorded when it is false.
    return loaded.Ok || Fail(loaded);
}

bool CommandRun::OpenFile(const std::string& file) {
    if (!Begin())
        return false;
    std::string fileName;
    std::optional<protocol::KeypadIdentity> identity;
    // The error names the file as the user gave it.
    if (const link::JobOutcome opened = jobs_.Open(file, fileName, identity); !opened.Ok)
        return Fail(opened.Error + " " + file, opened.Detail);
    // The JSON names the file absolutely; the text as the user gave it.
    Result()["file"] = Absolute(fileName);
    // Kept for TellPartWritten, which names the file to write again.
    file_ = Absolute(fileName);
    Print("file: " + fileName);
    Report("source", protocol::IdentityText(identity));
    // IdentifyDestination checks the keypad against this identity.
    source_ = identity;
    return true;
}

bool CommandRun::Identify() {
    std::optional<protocol::KeypadIdentity> identity;
    const link::JobOutcome identified = jobs_.Identify(identity);
    ShowPadlinkBoxes();
    // Kept whether or not the job succeeded; the reads that follow pass its text on.
    identity_ = identity;
    return identified.Ok || Fail(identified);
}

bool CommandRun::IdentifyForRead() {
    if (!Identify())
        return false;
    Report("identity", protocol::IdentityText(identity_));
    return true;
}

bool CommandRun::IdentifyDestination() {
    std::optional<protocol::KeypadIdentity> identity;
    const link::JobOutcome destination = jobs_.IdentifyDestination(identity, source_);
    ShowPadlinkBoxes();
    identity_ = identity;
    // Reported before the outcome is checked, so a keypad that is refused still shows what it is.
    if (identity)
        Report("identity", identity->Text());
    return destination.Ok || Fail(destination);
}

bool CommandRun::Read(bool keepPartial) {
    jobs_.EnableProgress(true);
    std::string status;
    const link::ReadingOutcome read =
        jobs_.Read(status, protocol::IdentityText(identity_), keepPartial);
    ShowMode(false, read);
    ShowPadlinkBoxes();
    ShowUnreadKeys(read.UnreadKeys);
    // Recorded before the check: a read that failed with keepPartial may still have kept what
    // arrived.
    partialRead_ = read.PartialKept;
    if (!read.Ok)
        return Fail(read);
    Report("read", status);
    return true;
}

bool CommandRun::Protect(bool protect) {
    const link::JobOutcome done = jobs_.Protect(protect);
    return done.Ok || Fail(done);
}

bool CommandRun::QuickRead() {
    jobs_.EnableProgress(true);
    std::string status;
    const link::ConfirmOutcome read =
        jobs_.QuickConfirmedRead(status, protocol::IdentityText(identity_));
    ShowMode(true, read);
    return Confirmed(read);
}

std::optional<bool> CommandRun::WriteVerified(bool protect, bool verify, bool quick) {
    BeginStep("write");
    // Without verify, Padlink's boxes during the write are the only sign of failure, so they fail
    // it. A failed write leaves the step open for Finish or Stop to end.
    if (!Write(protect, !verify))
        return std::nullopt;
    const std::string protection = protect ? "Keyboard Protect On" : "Keyboard Protect Off";
    if (!verify) {
        // Padlink finished and reported nothing wrong; the keypad was not read back.
        Report("sent, not verified", protection);
        EndStep(true);
        return true;
    }
    Report("written", protection);
    EndStep(true);
    BeginStep("verify", quick ? kQuickCompareRuns : kCompareRuns);
    const std::optional<bool> passed = Compare(quick);
    // Nothing (a failed read or restore) leaves the step open; a mismatch ends it as ran, so its
    // line says done though not ok.
    if (passed)
        EndStep(*passed, true);
    return passed;
}

bool CommandRun::Write(bool protect, bool boxesFail) {
    jobs_.EnableProgress(true);
    const link::JobOutcome written = jobs_.Write(protect);
    const std::size_t boxes = ShowPadlinkBoxes();
    if (!written.Ok)
        return Fail(written);
    if (boxesFail && boxes > 0)
        return Fail("Padlink reported an error during the write", written.Detail);
    return true;
}

bool CommandRun::CheckSavable(const std::string& file) {
    // Checked under the name Save will write, with the data file's extension.
    const std::string target = link::WithDataFileExtension(file);
    if (const int err = link::CheckSavable(target); err != 0)
        return Fail(std::string(link::kCannotSaveText) + " " + file,
                    link::SaveFailureText(err, target));
    return true;
}

bool CommandRun::Save(const std::string& file, const char* key) {
    // Copying the file is no part of the keypad's progress.
    jobs_.EnableProgress(false);
    std::string fileName;
    if (const link::JobOutcome saved = jobs_.Save(file, fileName); !saved.Ok)
        return Fail(saved.Error + " " + file, saved.Detail);
    Result()["saved"] = Absolute(fileName);
    // Only the backup is remembered, for TellPartWritten.
    if (std::string_view(key) == "backup")
        backup_ = Absolute(fileName);
    Print(std::string(key) + ": " + fileName);
    return true;
}

std::optional<bool> CommandRun::Compare(bool quick) {
    link::CompareRound session(jobs_);
    // End puts the source back into the working data file, so it runs whatever the comparison
    // gave; a failed End turns any outcome into nothing.
    if (const link::JobOutcome kept = session.Begin(); !kept.Ok) {
        Fail(kept);
        return std::nullopt;
    }
    jobs_.EnableProgress(true);
    const link::CompareOutcome compared =
        session.CompareKeypad(protocol::IdentityText(identity_), quick);
    ShowMode(quick, compared);
    std::optional<bool> outcome;
    // When the keypad was not read, ShowRead records the failure and outcome stays nothing.
    if (ShowRead(compared)) {
        if (compared.Ok)
            outcome = compared.Passed;
        else
            Fail(compared);
        if (!compared.Unlisted.empty())
            env_.Detail("the differences cannot be listed: " + compared.Unlisted);
    }
    if (const link::JobOutcome restored = session.End(); !restored.Ok) {
        Fail(restored);
        return std::nullopt;
    }
    if (outcome && *outcome) {
        Report("compare", "Pass");
    } else if (outcome) {
        // A keypad that does not match is what the user must see, even with --quiet.
        Result()["compare"] = "Fail";
        // Written directly, not through Fail: a mismatch is a result, with no error text.
        Result()["ok"] = false;
        Result()["differences"] = compared.Differences;
        std::vector<std::string> differences = compared.Differences;
        // When the differences are those a write with the other protection step would leave, the
        // hint rides on the first difference, the one printed without -v.
        if (const std::optional<bool> step = link::MatchingProtectionStep(compared)) {
            const std::string hint = *step ? "compare --protect compares as a protected write "
                                             "left it"
                                           : "compare --unprotect compares as an unprotected "
                                             "write left it";
            Result()["hint"] = hint;
            differences.front() += " (" + hint + ")";
        }
        PrintResult("compare: Fail");
        ShowDifferences(differences, std::cout);
    }
    return outcome;
}

void CommandRun::ShowDifferences(const std::vector<std::string>& differences, std::ostream& out) {
    if (output_.json)
        return;
    progress_.Clear();
    // Five differences without -v print the first and then "(4 more; ...)"; with none, nothing is
    // printed.
    const std::size_t shown = output_.verbose ? differences.size() : 1;
    for (std::size_t i = 0; i < std::min(shown, differences.size()); ++i)
        out << "differs: " << differences[i] << std::endl;
    if (shown < differences.size())
        out << "(" << differences.size() - shown << " more; -v lists every difference)"
            << std::endl;
}

bool CommandRun::Confirm() {
    jobs_.EnableProgress(true);
    return Confirmed(jobs_.ConfirmRead(protocol::IdentityText(identity_)));
}

bool CommandRun::Confirmed(const link::ConfirmOutcome& confirmed) {
    // ShowRead returns false when no read was made, its failure already recorded.
    if (!ShowRead(confirmed))
        return false;
    if (confirmed.Ok) {
        Report("confirm", "both reads match");
        return true;
    }
    // A failure without a list of differences: the outcome's error says why.
    if (confirmed.Differences.empty())
        return Fail(confirmed);
    Result()["differences"] = confirmed.Differences;
    Fail(confirmed);
    // The differences follow the error on standard error, since here they detail a failure, not a
    // result.
    ShowDifferences(confirmed.Differences, std::cerr);
    return false;
}

void CommandRun::ForgetResults() {
    // Copied out before result_ is replaced, since it is the only key kept.
    const nlohmann::ordered_json command = result_["command"];
    result_ = nlohmann::ordered_json::object();
    result_["command"] = command;
    padlink_ = nlohmann::ordered_json::array();
    env_.Messages.clear();
}

bool CommandRun::Fail(const std::string& text, const std::string& detail) {
    // A detail that only repeats the text is dropped. With no step running, only the command's
    // object is written.
    const bool detailed = !detail.empty() && detail != text;
    // The step's object and the command's both say what failed. (A reference into the
    // command's object would not survive adding keys to it.)
    for (bool step : {true, false}) {
        if (step && step_.empty())
            continue;
        nlohmann::ordered_json& object = step ? result_[step_] : result_;
        object["ok"] = false;
        object["error"] = text;
        if (detailed)
            object["detail"] = detail;
    }
    // Say prints the text even with --quiet, and keeps it for the JSON's messages.
    env_.Say(text);
    if (detailed && !output_.json) {
        progress_.Clear();
        std::cerr << "detail: " << detail << std::endl;
    }
    return false;
}

int CommandRun::Stop(int signal) {
    // Until the write's request went out, nothing reached the keypad.
    partWritten_ = step_ == "write" && !jobs_.Status().WriteRefused;
    if (!step_.empty())
        EndStep(false);
    // A nonempty OutputLog means this command started a Padlink; it is closed here only when the
    // link found no window for it, or while Rebind was bringing one up.
    if ((jobs_.Status().ServiceWindow.empty() || rebinding_) && !env_.OutputLog.empty())
        CloseStartedPadlink();
    Close();
    // A SIGINT, signal 2, gives 130.
    return 128 + signal;
}

void CommandRun::TellPartWritten() {
    if (!partWritten_)
        return;
    progress_.Clear();
    std::cerr << "The write was stopped part-way: the keypad may be left erased or "
                 "part-written. ";
    if (!backup_.empty())
        std::cerr << "Write the backup " << backup_
                  << " into it to restore its own programming, or write " << file_ << " again."
                  << std::endl;
    else
        std::cerr << "Write " << file_ << " into it again." << std::endl;
}

int CommandRun::Finish(int status) {
    if (!step_.empty())
        EndStep(status == kExitOk);
    Close();
    // An ok that Fail or Compare set stands; otherwise the exit status decides it.
    if (!result_.contains("ok"))
        result_["ok"] = status == kExitOk;
    // Printed after Close, so the boxes shown while closing are in the padlink list.
    if (output_.json) {
        result_["exit"] = status;
        result_["messages"] = env_.Messages;
        result_["padlink"] = padlink_;
        std::cout << result_.dump(2) << std::endl;
    }
    return status;
}

void CommandRun::CloseStartedPadlink() {
    std::optional<std::string> window;
    // Up to 20 polls of 500 ms, 10 s, for the started Padlink's window, then as long again for
    // that window to go after the close request.
    for (int poll = 0; poll < kStartedPolls && !window; ++poll) {
        env_.Sleep(kStartedPollMs);
        window = env_.FindWindow(protocol::kServiceTitle);
    }
    // No window found: there is nothing to ask to close.
    if (!window)
        return;
    env_.SendClose(*window);
    for (int poll = 0; poll < kStartedPolls && env_.FindWindow(protocol::kServiceTitle) == window;
         ++poll)
        env_.Sleep(kStartedPollMs);
}

bool CommandRun::ShowRead(const link::ReadingOutcome& read) {
    ShowPadlinkBoxes();
    ShowUnreadKeys(read.UnreadKeys);
    if (!read.KeypadRead)
        return Fail(read);
    Report("read", read.ReadStatus);
    return true;
}

void CommandRun::ShowMode(bool quick, const link::ReadingOutcome& read) {
    // Asked quick but fell back counts as paced.
    const bool fellBack = !read.FellBack.empty();
    Result()["mode"] = quick && !fellBack ? "quick" : "paced";
    if (!fellBack)
        return;
    Result()["fellBack"] = read.FellBack;
    Print("quick reads not trusted, read again at the keypad's pace: " + read.FellBack);
}

void CommandRun::Close() {
    if (closed_)
        return;
    // Set first, since the destructor calls Close too and it must run once. Closing comes before
    // closing the service so that no signal breaks off its waits.
    closed_ = true;
    env_.Closing();
    jobs_.CloseService();
    ShowPadlinkBoxes();
    // Left logs are removed only when Padlink is gone and this command still holds the job lock,
    // which is ended just after.
    if (batch_ && jobs_.ServiceGone())
        env_.RemoveLeftLogs();
    if (batch_)
        jobs_.EndBatch();
}

std::size_t CommandRun::ShowPadlinkBoxes() {
    const auto boxes = env_.NewPadlinkBoxes();
    for (const PadlinkBox& box : boxes) {
        // Every box is kept for the JSON's padlink list, and printed only without --json.
        padlink_.push_back({{"caption", box.caption}, {"text", box.text}});
        if (!output_.json) {
            progress_.Clear();
            std::cerr << "Padlink: " << box.caption << ": " << box.text << std::endl;
        }
    }
    return boxes.size();
}

void CommandRun::ShowUnreadKeys(const std::vector<link::UnreadKey>& keys) {
    if (keys.empty())
        return;
    nlohmann::ordered_json& list = Result()["unreadKeys"] = nlohmann::ordered_json::array();
    for (const link::UnreadKey& key : keys) {
        // Key 19 is column 2, row 3: eight rows to a column.
        list.push_back({{"column", key.Key / 8}, {"row", key.Key % 8}, {"layer", key.Layer}});
        if (output_.verbose && !output_.json) {
            progress_.Clear();
            std::cerr << "unread: " << protocol::KeyHead(key.Key, key.Layer) << std::endl;
        }
    }
}

} // namespace tastra::tools
