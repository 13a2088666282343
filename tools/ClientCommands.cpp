// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientCommands.h"
#include "StepProgress.h"

#include <Jobs.h>
#include <KeypadListing.h>
#include <Protocol.h>
#include <ServiceLink.h>
#include <Station.h>
#include <SystemEnvironment.h>
#include <UiLogLine.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::tools {

namespace {

// A message box that Padlink logged instead of showing it.
struct PadlinkBox {
    std::string caption;
    std::string text;
};

// What the user asked to see of a command. Standard output carries its results, standard error
// its failures, their details, Padlink's messages and the progress.
struct Output {
    bool json = false;    // one JSON object on standard output, nothing else there
    bool quiet = false;   // errors and the result asked for only
    bool verbose = false; // also the link's detail lines, on standard error
};

// The termination signal that arrived during a client command, 0 for none. The handler only
// notes it; the link's waits look at it between their sleeps.
volatile std::sig_atomic_t caughtSignal = 0;

void NoteSignal(int signal) {
    if (caughtSignal == 0)
        caughtSignal = signal;
}

// A client command is stopped by an interrupt, a termination, a hang-up or a reader of its
// output that has gone; while it runs, those signals are noted instead of ending it at once,
// so that it can stop its job and close the Padlink it started.
class SignalNotes {
public:
    SignalNotes() {
        struct sigaction action {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &action, &before_[i]);
            // A signal the command was started to ignore (an interrupt for a job a script put
            // in the background) stays ignored.
            if (before_[i].sa_handler == SIG_IGN)
                ::sigaction(kSignals[i], &before_[i], nullptr);
        }
    }
    ~SignalNotes() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &before_[i], nullptr);
    }
    SignalNotes(const SignalNotes&) = delete;
    SignalNotes& operator=(const SignalNotes&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction before_[std::size(kSignals)]{};
};

// Thrown out of a wait of the link when a signal stops the command.
struct Stopped {
    int signal;
};

// The user side of the link on a terminal: the file dialogs answer with the names given on the
// command line, boxes go to standard error (as the progress does, from the session's
// StepProgress). Nobody can be asked, so a question is answered No, the safe answer for every
// question the link asks.
class ConsoleEnvironment final : public link::SystemEnvironment {
public:
    ConsoleEnvironment(station::Station& station, const Output& output, StepProgress& progress)
        : SystemEnvironment(station, link::RunningProgramFile()), output_(output),
          progress_(progress) {}
    ~ConsoleEnvironment() override {
        if (!padlinkLog_.empty())
            ::unlink(padlinkLog_.c_str());
    }

    // A Padlink started here has nobody to show its boxes to, and without a display a box
    // would hold it, and this command, for ever: it logs them (answered at once) into a file of
    // this command's own, whose lines the command prints. What Padlink itself prints (the
    // toolkit's warnings) goes into a log in the working folder, never into this command's
    // output.
    std::uint32_t StartProgram(const std::string& file, const std::string& folder) override {
        if (padlinkLog_.empty())
            CreatePadlinkLog();
        OutputLog = folder + "padlink.log";
        if (!PrepareOutputLog())
            OutputLog = "/dev/null";
        SetOutputFile(OutputLog);
        Detail("starting " + file + " in " + folder + "; its output goes to " + OutputLog);
        return SystemEnvironment::StartProgram(file, folder);
    }

    link::MessageId RegisterMessage(std::string_view name) override {
        const link::MessageId id = SystemEnvironment::RegisterMessage(name);
        if (name == protocol::kControlMessageName)
            controlMessage_ = id;
        return id;
    }

    void Broadcast(link::MessageId message, link::WParam wParam, link::LParam lParam) override {
        if (message == controlMessage_ && controlMessage_ != 0)
            Detail("request " + std::to_string(wParam) + " to Padlink");
        SystemEnvironment::Broadcast(message, wParam, lParam);
    }

    // Sleeps in short slices, and ends the job that waits when a signal stops the command. The
    // waits of the stop itself (closing Padlink) go on whatever comes.
    void Sleep(int milliseconds) override {
        for (int left = milliseconds; left > 0; left -= kSleepSliceMs) {
            SystemEnvironment::Sleep(std::min(left, kSleepSliceMs));
            if (caughtSignal != 0 && !stopping_) {
                stopping_ = true;
                throw Stopped{caughtSignal};
            }
        }
        progress_.Tick();
    }

    // The boxes that Padlink logged since the last call, and the reasons its port gave for not
    // opening; none when this command did not start Padlink.
    std::vector<PadlinkBox> NewPadlinkBoxes() {
        std::vector<PadlinkBox> boxes;
        if (padlinkLog_.empty())
            return boxes;
        std::ifstream in(padlinkLog_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(logRead_));
        for (std::string line; std::getline(in, line) && !in.eof();) {
            logRead_ += line.size() + 1;
            const auto entry = protocol::ReadUiLogLine(line, "Padlink");
            if (!entry)
                continue;
            if (entry->What == protocol::UiLogEntry::Kind::PortReason)
                boxes.push_back({"port", entry->Text});
            else
                boxes.push_back({entry->Caption, entry->Text});
        }
        return boxes;
    }

    // The name the next file dialog answers with.
    std::optional<std::string> NextFile;
    std::vector<std::string> Messages;
    // Where the output of the Padlink this command started goes; empty when it started none.
    std::string OutputLog;

    void Beep() override {}
    void SetBusyCursor(bool) override {}
    void ShowMessage(link::OwnerWindow*, const std::string& text) override { Say(text); }
    bool AskYesNo(const std::string&, const std::string& text) override {
        Say(text + " No");
        return false;
    }
    std::optional<std::string> ChooseOpenFile(link::OwnerWindow*, const std::string&,
                                              const std::string&, const std::string&) override {
        return std::exchange(NextFile, std::nullopt);
    }
    std::optional<std::string> ChooseSaveFile(link::OwnerWindow*, const std::string&,
                                              const std::string&, const std::string&) override {
        return std::exchange(NextFile, std::nullopt);
    }

    // A message the user must see, errors included: printed on standard error even with
    // --quiet.
    void Say(const std::string& text) {
        Messages.push_back(text);
        if (!output_.json) {
            progress_.Clear();
            std::cerr << text << std::endl;
        }
    }

    // Removes the logs that commands killed before they could remove their own left in the
    // station. Called once Padlink has ended, under the job lock: no Padlink writes one then,
    // and no other command is starting one.
    void RemoveLeftLogs() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(station_.Folder(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("padlink-ui-") && name.ends_with(".log") &&
                entry.path() != padlinkLog_)
                std::filesystem::remove(entry.path(), ec);
        }
    }

    // From here on the command only closes: no signal breaks off its waits any more.
    void Closing() { stopping_ = true; }

    // One of the link's detail lines, on standard error with --verbose.
    void Detail(const std::string& text) {
        if (!output_.verbose)
            return;
        progress_.Clear();
        std::cerr << "link: " << text << std::endl;
    }

private:
    void CreatePadlinkLog() {
        // The station folder is this user's alone (mode 0700), and the file is created new.
        std::string path = (station_.Folder() / "padlink-ui-XXXXXX.log").string();
        const int fd = ::mkstemps(path.data(), 4);
        if (fd < 0) {
            std::cerr << "tastra: no log for Padlink's messages: " << std::strerror(errno) << "\n";
            return;
        }
        ::close(fd);
        padlinkLog_ = path;
        SetStartVariable("TASTRA_UI_LOG", padlinkLog_);
    }

    // The output log is made new for each Padlink; a name that is not a plain file of ours (a
    // link someone left there) is not followed.
    bool PrepareOutputLog() {
        const int fd =
            ::open(OutputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::cerr << "tastra: no log for Padlink's output (" << OutputLog
                      << "): " << std::strerror(errno) << "\n";
            return false;
        }
        ::close(fd);
        return true;
    }

    static constexpr int kSleepSliceMs = 50;

    const Output& output_;
    StepProgress& progress_;
    bool stopping_ = false;
    link::MessageId controlMessage_ = 0;
    std::string padlinkLog_;
    std::size_t logRead_ = 0;
};

struct Options {
    std::string file;
    Output output;
    bool protect = false;
    bool unprotect = false;
    bool noVerify = false;
    bool confirm = false;
    bool partial = false;
    std::string backup;
};

std::string Absolute(const std::string& file) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(file, ec);
    return ec ? file : path.lexically_normal().string();
}

// One command's connection to Padlink and what it reports. The command's jobs run as one batch
// under the link's job lock, so that no other program's job comes between them. Its steps
// (identify, read, write, verify, ...) each show their progress and keep their results in a
// JSON object of their own.
class Session {
public:
    Session(const std::filesystem::path& stationFolder, const Options& options, const char* name)
        : output_(options.output),
          progress_(std::cerr, ::isatty(STDERR_FILENO) == 1, options.output.quiet),
          station_(stationFolder), env_(station_, output_, progress_),
          link_(env_, link::kCopyFlavour), jobs_(link_) {
        result_["command"] = name;
        // The client's own window, through which Padlink's replies reach the link.
        station_.CreateWindow("Tastra client",
                              [this](station::MessageId msg, station::WParam w,
                                     station::LParam l) -> station::LResult {
                                  const link::MessageId control = link_.Status().ControlMessage;
                                  if (control != 0 && msg == control) {
                                      if (w != protocol::kProgress)
                                          env_.Detail("reply " + std::to_string(w) + " " +
                                                      std::to_string(l) + " from Padlink");
                                      link_.HandleServiceReply(w, l);
                                  }
                                  return 0;
                              });
    }
    ~Session() { Close(); }

    ConsoleEnvironment& Env() { return env_; }

    // A step's results go into its own object of the JSON result, named after the step.
    void BeginStep(const char* name) {
        step_ = name;
        result_[step_] = nlohmann::ordered_json::object();
        progress_.Begin(step_);
    }
    // `ran`: the step ran to its end though its outcome is not ok (a comparison that did not
    // match); its progress line then says done.
    bool EndStep(bool ok, bool ran = false) {
        const double seconds = progress_.End(ok || ran);
        if (!step_.empty()) {
            result_[step_]["ok"] = ok;
            result_[step_]["seconds"] = std::round(seconds * 10) / 10; // as the line shows it
        }
        step_.clear();
        return ok;
    }

    // Records a result line: printed at once as text (not with --quiet), or kept for the JSON
    // object, in the step that runs.
    void Report(const std::string& key, const std::string& value) {
        Result()[key] = value;
        Print(key + ": " + value);
    }

    // A line of the command's output, unless the user asked for errors only or for JSON.
    void Print(const std::string& line) {
        if (!output_.quiet)
            PrintResult(line);
    }

    // A line of what the command was asked for (an identity, a comparison that failed): printed
    // even with --quiet, not with --json.
    void PrintResult(const std::string& line) {
        if (output_.json)
            return;
        progress_.Clear();
        std::cout << line << std::endl;
    }

    // How many keypads Padlink heard announce themselves on the port; nothing when it did not say.
    std::optional<long> KeypadAnnouncements() { return link_.KeypadAnnouncements(); }

    // The Padlink this session bound to has gone (it ended, or was killed).
    bool PadlinkGone() { return link_.ServiceGone(); }
    // Binds again, starting a Padlink, and loads its driver: for a session that outlives the
    // Padlink it bound to (a production line). Its job lock stays held.
    bool Rebind() {
        begun_ = false;
        rebinding_ = true;
        const bool ready = Prepare();
        rebinding_ = false;
        return ready;
    }

    // Binds to Padlink once and takes the job lock for the whole command.
    bool Begin() {
        if (begun_)
            return true;
        begun_ = true;
        env_.Detail("working folder " + env_.WorkingFolder());
        const link::JobOutcome bound = jobs_.Bind(nullptr, &progress_);
        ShowPadlinkBoxes();
        if (!bound.Ok)
            return Fail(bound);
        if (env_.OutputLog.empty())
            env_.Detail("Padlink was running already, started by another program");
        else
            result_["padlinkLog"] = env_.OutputLog;
        if (const link::JobOutcome batch = jobs_.BeginBatch(); !batch.Ok)
            return Fail(batch);
        batch_ = true;
        return true;
    }

    // Loads the driver, as the windows' commands prepare the link.
    bool Prepare() {
        if (!Begin())
            return false;
        link_.EnableProgress(false);
        if (link_.Status().DriverLoaded)
            return true;
        const link::JobOutcome loaded = jobs_.LoadDriver();
        ShowPadlinkBoxes();
        return loaded.Ok || Fail(loaded);
    }

    bool OpenFile(const std::string& file) {
        if (!Begin())
            return false;
        env_.NextFile = file;
        std::string fileName;
        std::string identity;
        if (const link::JobOutcome opened = jobs_.Open(fileName, identity); !opened.Ok)
            return Fail(opened.Error + " " + file, opened.Detail);
        // The JSON names the file absolutely; the text as the user gave it.
        Result()["file"] = Absolute(fileName);
        file_ = Absolute(fileName);
        Print("file: " + fileName);
        Report("source", identity);
        source_ = identity;
        return true;
    }

    // The attached keypad's identity; the reads that follow must give the same.
    bool Identify() {
        std::string identity;
        const link::JobOutcome identified = jobs_.Identify(identity);
        ShowPadlinkBoxes();
        identity_ = identity;
        return identified.Ok || Fail(identified);
    }

    // Read, compare and the backup read go no further with a keypad that gave no identity: it
    // did not answer, and its read could only be incomplete.
    bool IdentifyForRead() {
        if (!Identify())
            return false;
        Report("identity", identity_);
        return true;
    }

    // The keypad that the source is to be written into: it must answer, and be of the source's
    // model.
    bool IdentifyDestination() {
        std::string identity;
        const link::JobOutcome destination = jobs_.IdentifyDestination(identity, source_);
        ShowPadlinkBoxes();
        identity_ = identity;
        if (!identity.empty())
            Report("identity", identity);
        return destination.Ok || Fail(destination);
    }

    // Reads the keypad into the working data file. A read that could not read every key fails
    // and names them; with `keepPartial` what did arrive is kept to be saved (PartialRead).
    bool Read(bool keepPartial = false) {
        link_.EnableProgress(true);
        std::string status;
        const link::ReadingOutcome read = jobs_.Read(status, identity_, keepPartial);
        ShowPadlinkBoxes();
        ShowUnreadKeys(read.UnreadKeys);
        partialRead_ = read.PartialKept;
        if (!read.Ok)
            return Fail(read);
        Report("read", status);
        return true;
    }
    bool PartialRead() const { return partialRead_; }

    // The protection step of a write on the file to compare, as `write --protect` or
    // `--unprotect` would take it.
    bool Protect(bool protect) {
        const link::JobOutcome done = jobs_.Protect(protect);
        return done.Ok || Fail(done);
    }

    // Writes the working data file into the keypad. A box of Padlink during the write counts
    // as a failure: with --no-verify nothing else would tell.
    bool Write(bool protect, bool boxesFail) {
        link_.EnableProgress(true);
        const link::JobOutcome written = jobs_.Write(protect);
        const std::size_t boxes = ShowPadlinkBoxes();
        if (!written.Ok)
            return Fail(written);
        if (boxesFail && boxes > 0)
            return Fail("Padlink reported an error during the write", written.Detail);
        return true;
    }

    // A file that the command is to save is checked before the job: a name that cannot be saved
    // fails at once, with the system's reason, not after the keypad was read.
    bool CheckSavable(const std::string& file) {
        const std::string target = link::WithDataFileExtension(file);
        if (const int err = link::CheckSavable(target); err != 0)
            return Fail(std::string(link::kCannotSaveText) + " " + file,
                        link::SaveFailureText(err, target));
        return true;
    }

    bool Save(const std::string& file, const char* key) {
        // Copying the file is no part of the keypad's progress.
        link_.EnableProgress(false);
        env_.NextFile = file;
        std::string fileName;
        if (const link::JobOutcome saved = jobs_.Save(fileName); !saved.Ok)
            return Fail(saved.Error + " " + file, saved.Detail);
        Result()["saved"] = Absolute(fileName);
        if (std::string_view(key) == "backup")
            backup_ = Absolute(fileName);
        Print(std::string(key) + ": " + fileName);
        return true;
    }

    // Reads the keypad and compares it with the working data file, as the Compare command
    // does; the working data file holds the source again afterwards.
    std::optional<bool> Compare() {
        link::CompareSession session(link_);
        if (const link::JobOutcome kept = session.Begin(); !kept.Ok) {
            Fail(kept);
            return std::nullopt;
        }
        link_.EnableProgress(true);
        const link::CompareOutcome compared = session.CompareKeypad(identity_);
        std::optional<bool> outcome;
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
            Result()["ok"] = false;
            Result()["differences"] = compared.Differences;
            std::vector<std::string> differences = compared.Differences;
            if (compared.ProtectionAlone && differences.size() == 1) {
                // The keypad holds the file as a write with a protection step left it.
                const std::string hint = *compared.ProtectionAlone
                                             ? "compare --protect compares as a protected write "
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

    // The first difference tells the technician what to look at; -v lists all. Printed even
    // with --quiet: it says why the command failed. The differences of a comparison are its
    // result; those of a confirming read detail its failure.
    void ShowDifferences(const std::vector<std::string>& differences, std::ostream& out) {
        if (output_.json)
            return;
        progress_.Clear();
        const std::size_t shown = output_.verbose ? differences.size() : 1;
        for (std::size_t i = 0; i < std::min(shown, differences.size()); ++i)
            out << "differs: " << differences[i] << std::endl;
        if (shown < differences.size())
            out << "(" << differences.size() - shown << " more; -v lists every difference)"
                << std::endl;
    }

    // Reads the keypad a second time (link::KeypadJobs::ConfirmRead) and fails when the two reads
    // differ.
    bool Confirm() {
        link_.EnableProgress(true);
        const link::ConfirmOutcome confirmed = jobs_.ConfirmRead(identity_);
        if (!ShowRead(confirmed))
            return false;
        if (confirmed.Ok) {
            Report("confirm", "both reads match");
            return true;
        }
        if (confirmed.Differences.empty())
            return Fail(confirmed);
        Result()["differences"] = confirmed.Differences;
        Fail(confirmed);
        ShowDifferences(confirmed.Differences, std::cerr);
        return false;
    }

    const std::string& Identity() const { return identity_; }
    const std::string& Source() const { return source_; }

    // The command's results so far: what failed ("error", "detail"), and each step's object.
    const nlohmann::ordered_json& Results() const { return result_; }
    // Forgets the results, messages and Padlink's boxes so far, for a session that runs job
    // after job (a production line): what it keeps would otherwise grow with every job.
    void ForgetResults() {
        const nlohmann::ordered_json command = result_["command"];
        result_ = nlohmann::ordered_json::object();
        result_["command"] = command;
        padlink_ = nlohmann::ordered_json::array();
        env_.Messages.clear();
    }

    bool Fail(const link::JobOutcome& outcome) { return Fail(outcome.Error, outcome.Detail); }

    // What failed, and the link's own reason when it says more.
    bool Fail(const std::string& text, const std::string& detail = {}) {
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
        env_.Say(text);
        if (detailed && !output_.json) {
            progress_.Clear();
            std::cerr << "detail: " << detail << std::endl;
        }
        return false;
    }

    // After a signal: the job is given up and Padlink closed as at a normal end (which stops
    // its run and hands the port back); no result is printed. The exit status is 128 + the
    // signal's number, as for a command the signal ended.
    int Stop(int signal) {
        // Until the write's request went out, nothing reached the keypad.
        partWritten_ = step_ == "write" && !link_.Status().WriteRefused;
        if (!step_.empty())
            EndStep(false);
        if ((link_.Status().ServiceWindow.empty() || rebinding_) && !env_.OutputLog.empty())
            CloseStartedPadlink();
        Close();
        return 128 + signal;
    }

    // After Stop: a write stopped once its request went out may have left the keypad erased (the
    // replay erases it first) and written only in part, which the user must hear about with the
    // way back, whatever the output asked for.
    void TellPartWritten() {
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

    int Finish(int status) {
        if (!step_.empty())
            EndStep(status == kExitOk);
        Close();
        if (!result_.contains("ok"))
            result_["ok"] = status == kExitOk;
        if (output_.json) {
            result_["exit"] = status;
            result_["messages"] = env_.Messages;
            result_["padlink"] = padlink_;
            std::cout << result_.dump(2) << std::endl;
        }
        return status;
    }

private:
    // The object results go into: the running step's, else the command's own.
    nlohmann::ordered_json& Result() { return step_.empty() ? result_ : result_[step_]; }

    // A signal came while the Padlink this command started was coming up: the link never
    // found its window, so it would close nothing, and that Padlink would stay for nobody.
    void CloseStartedPadlink() {
        std::optional<std::string> window;
        for (int poll = 0; poll < kStartedPolls && !window; ++poll) {
            env_.Sleep(kStartedPollMs);
            window = env_.FindWindow(protocol::kServiceTitle);
        }
        if (!window)
            return;
        env_.SendClose(*window);
        for (int poll = 0;
             poll < kStartedPolls && env_.FindWindow(protocol::kServiceTitle) == window; ++poll)
            env_.Sleep(kStartedPollMs);
    }

    // Shows what Padlink said during a job that read the keypad, and the read: when it was made,
    // or why it failed.
    bool ShowRead(const link::ReadingOutcome& read) {
        ShowPadlinkBoxes();
        ShowUnreadKeys(read.UnreadKeys);
        if (!read.KeypadRead)
            return Fail(read);
        Report("read", read.ReadStatus);
        return true;
    }

    // Closes Padlink (unless another program's job still runs there), shows what it said on the
    // way, and lets other programs' jobs run again.
    void Close() {
        if (closed_)
            return;
        closed_ = true;
        env_.Closing();
        link_.CloseService();
        ShowPadlinkBoxes();
        if (batch_ && link_.ServiceGone())
            env_.RemoveLeftLogs();
        if (batch_)
            jobs_.EndBatch();
    }

    // Prints the boxes Padlink logged since the last call, so that the user sees why a job
    // failed; returns how many there were.
    std::size_t ShowPadlinkBoxes() {
        const auto boxes = env_.NewPadlinkBoxes();
        for (const PadlinkBox& box : boxes) {
            padlink_.push_back({{"caption", box.caption}, {"text", box.text}});
            if (!output_.json) {
                progress_.Clear();
                std::cerr << "Padlink: " << box.caption << ": " << box.text << std::endl;
            }
        }
        return boxes.size();
    }

    // The keys a read could not read, in the step's JSON object; the failure's detail names the
    // first of them, -v every one.
    void ShowUnreadKeys(const std::vector<link::UnreadKey>& keys) {
        if (keys.empty())
            return;
        nlohmann::ordered_json& list = Result()["unreadKeys"] = nlohmann::ordered_json::array();
        for (const link::UnreadKey& key : keys) {
            list.push_back({{"column", key.Key / 8}, {"row", key.Key % 8}, {"layer", key.Layer}});
            if (output_.verbose && !output_.json) {
                progress_.Clear();
                std::cerr << "unread: " << protocol::KeyHead(key.Key, key.Layer) << std::endl;
            }
        }
    }

    // How long a command stopped while its Padlink came up waits for that Padlink's window,
    // and then for it to go: as long as the link waits for a start.
    static constexpr int kStartedPolls = 20;
    static constexpr int kStartedPollMs = 500;

    const Output& output_;
    StepProgress progress_;
    station::Station station_;
    ConsoleEnvironment env_;
    link::ServiceLink link_;
    link::KeypadJobs jobs_;
    bool begun_ = false;
    bool rebinding_ = false; // Rebind is starting Padlink, or a signal broke that off
    bool batch_ = false;
    bool closed_ = false;
    bool partialRead_ = false; // the last read kept what arrived of an incomplete read
    std::string step_;
    std::string source_;
    std::string identity_;     // the attached keypad's, as it identified itself
    std::string file_;         // the data file opened, absolute
    std::string backup_;       // the backup saved before a write, absolute
    bool partWritten_ = false; // a signal stopped a write after its request went out
    nlohmann::ordered_json result_;
    nlohmann::ordered_json padlink_ = nlohmann::ordered_json::array();
};

int Identify(Session& s, const Options& o) {
    s.BeginStep("identify");
    if (!s.Prepare())
        return kExitFailed;
    if (!s.Identify())
        return kExitFailed;
    if (o.output.json)
        s.Report("identity", s.Identity());
    else
        s.PrintResult(s.Identity()); // alone on its line, for scripts, even with --quiet
    s.EndStep(true);
    return kExitOk;
}

int Read(Session& s, const Options& o) {
    if (!s.CheckSavable(o.file))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare() || !s.IdentifyForRead())
        return kExitFailed;
    s.EndStep(true);
    s.BeginStep("read");
    if (!s.Read(o.partial)) {
        // What did arrive is saved, with the keys that did not listed at its head.
        if (!s.PartialRead() || !s.Save(o.file, "saved"))
            return kExitFailed;
        s.EndStep(false, true);
        return kExitPartial;
    }
    if ((o.confirm && !s.Confirm()) || !s.Save(o.file, "saved"))
        return kExitFailed;
    s.EndStep(true);
    return kExitOk;
}

int Write(Session& s, const Options& o) {
    if (!o.backup.empty() && !s.CheckSavable(o.backup))
        return kExitFailed;
    if (!o.backup.empty()) {
        // The destination's own programming first, so that the user can undo the write: read
        // twice, since a damaged backup would undo it wrongly.
        s.BeginStep("backup");
        if (!s.Prepare() || !s.IdentifyForRead() || !s.Read() || !s.Confirm() ||
            !s.Save(o.backup, "backup"))
            return kExitFailed;
        s.EndStep(true);
    }
    if (!s.OpenFile(o.file))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare())
        return kExitFailed;
    if (!s.IdentifyDestination())
        return kExitFailed;
    s.EndStep(true);
    s.BeginStep("write");
    if (!s.Write(o.protect, o.noVerify))
        return kExitFailed;
    const std::string protection = o.protect ? "Keyboard Protect On" : "Keyboard Protect Off";
    if (o.noVerify) {
        // Padlink finished and reported nothing wrong; the keypad was not read back.
        s.Report("sent, not verified", protection);
        s.EndStep(true);
        return kExitOk;
    }
    s.Report("written", protection);
    s.EndStep(true);
    s.BeginStep("verify");
    const auto passed = s.Compare();
    if (!passed)
        return kExitFailed;
    s.EndStep(*passed, true);
    return *passed ? kExitOk : kExitMismatch;
}

int Compare(Session& s, const Options& o) {
    if (!s.OpenFile(o.file))
        return kExitFailed;
    if ((o.protect || o.unprotect) && !s.Protect(o.protect))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare() || !s.IdentifyForRead())
        return kExitFailed;
    s.EndStep(true);
    s.BeginStep("compare");
    const auto passed = s.Compare();
    if (!passed)
        return kExitFailed;
    s.EndStep(*passed, true);
    return *passed ? kExitOk : kExitMismatch;
}

// A production line's jobs on one session: the identification that polls for keypads, and the
// write and verify of `tastra write`.
class SessionLine final : public LineSession {
public:
    SessionLine(Session& session, bool protect) : session_(session), protect_(protect) {}

    bool Open(const std::string& file) override {
        return Guard([&] { return session_.OpenFile(file) && session_.Prepare(); }).value_or(false);
    }
    const std::string& SourceIdentity() const override { return session_.Source(); }
    std::string LastError() const override {
        const nlohmann::ordered_json& results = session_.Results();
        std::string text = results.value("error", std::string());
        const std::string detail = results.value("detail", std::string());
        if (!detail.empty() && detail != text)
            text += (text.empty() ? "" : ": ") + detail;
        return text;
    }

    std::optional<std::string> Identify() override {
        session_.ForgetResults();
        if (Guard([&] { return session_.Identify(); }).value_or(false))
            return session_.Identity();
        return std::nullopt;
    }

    line::JobReport WriteAndVerify() override {
        line::JobReport job;
        // Nothing when the write or the read back failed; else whether the keypad matched.
        const std::optional<bool> passed = Guard([&]() -> std::optional<bool> {
                                               session_.BeginStep("write");
                                               if (!session_.Write(protect_, false))
                                                   return std::nullopt;
                                               session_.EndStep(true);
                                               session_.BeginStep("verify");
                                               const auto compared = session_.Compare();
                                               if (compared)
                                                   session_.EndStep(*compared, true);
                                               return compared;
                                           }).value_or(std::nullopt);
        if (passed && *passed) {
            job.result = line::Result::kPassed;
            return job;
        }
        job.result = line::Result::kFailed;
        job.mismatch = passed.has_value();
        const nlohmann::ordered_json& verify =
            session_.Results().value("verify", nlohmann::ordered_json());
        if (job.mismatch && verify.contains("differences") && !verify["differences"].empty())
            job.detail = verify["differences"].front().get<std::string>();
        else
            job.detail = LastError();
        job.stoppedBySignal = stopped_;
        return job;
    }

    int StopSignal() const override { return caughtSignal; }

    std::optional<long> Announcements() override {
        return Guard([&] { return session_.KeypadAnnouncements(); }).value_or(std::nullopt);
    }

    bool ServiceGone() override { return session_.PadlinkGone(); }

    bool RestartService(std::string& error) override {
        session_.ForgetResults();
        if (Guard([&] { return session_.Rebind(); }).value_or(false))
            return true;
        error = LastError();
        return false;
    }

    // The signal that broke off one of the session's waits, 0 for none.
    int Stopped() const { return stopped_; }

private:
    // Runs a step of the session; a signal that breaks off its wait gives nothing back.
    template <class Step> auto Guard(Step step) -> std::optional<decltype(step())> {
        try {
            return step();
        } catch (const tastra::tools::Stopped& stopped) {
            stopped_ = stopped.signal;
            return std::nullopt;
        }
    }

    Session& session_;
    bool protect_;
    int stopped_ = 0;
};

} // namespace

int RunLineSession(const PortChoice& ports, bool protect,
                   const std::function<int(LineSession&)>& run) {
    // Before anything else: a line must not start where its files cannot be kept.
    const std::string workingFolder = ports.WorkingFolder();
    const SignalNotes signals;
    Options options;
    // The line prints its own lines: the session itself shows nothing.
    options.output.json = true;
    options.output.quiet = true;
    Session session(ports.StationFolder(), options, "line");
    session.Env().SetWorkingFolder(workingFolder);
    for (const auto& [variable, value] : ports.PadlinkVariables())
        session.Env().SetStartVariable(variable, value);
    SessionLine line(session, protect);
    const int status = run(line);
    // The line's status says what the signal cost: a job it gave up, or none.
    if (line.Stopped() != 0)
        session.Stop(line.Stopped());
    return status;
}

void AddClientCommands(CLI::App& app, PortChoice& ports) {
    auto options = std::make_shared<Options>();
    auto add = [&](const char* name, const char* help, auto job, bool takesFile) {
        CLI::App* cmd = app.add_subcommand(name, help);
        if (takesFile)
            cmd->add_option("FILE", options->file, "data file (.TSP)")->required();
        cmd->add_flag("--json", options->output.json,
                      "print the result as one JSON object, one nested object per step");
        auto* quiet = cmd->add_flag("-q,--quiet", options->output.quiet,
                                    "print errors and the result asked for only (identify's "
                                    "identity, a comparison that did not match)");
        auto* verbose = cmd->add_flag("-v,--verbose", options->output.verbose,
                                      "also print the link's detail lines (on standard error) "
                                      "and every key that differs");
        quiet->excludes(verbose);
        ports.AddOption(*cmd);
        cmd->callback([&ports, options, job, name] {
            // Before anything else: a job must not start where its files cannot be kept.
            const std::string working = ports.WorkingFolder();
            const SignalNotes signals;
            Session session(ports.StationFolder(), *options, name);
            session.Env().SetWorkingFolder(working);
            for (const auto& [variable, value] : ports.PadlinkVariables())
                session.Env().SetStartVariable(variable, value);
            int status = kExitOk;
            try {
                status = session.Finish(job(session, *options));
            } catch (const Stopped& stopped) {
                status = session.Stop(stopped.signal);
                session.TellPartWritten();
            }
            // A signal that came when no wait was left to break off still ends the command as
            // the signal would have.
            if (caughtSignal != 0 && status < 128)
                status = 128 + caughtSignal;
            if (status != kExitOk)
                throw CLI::RuntimeError(status);
        });
        return cmd;
    };
    add(
        "identify", "identify the attached keypad",
        [](Session& s, const Options& o) { return Identify(s, o); }, false);
    CLI::App* read = add(
        "read", "read the attached keypad into FILE (.TSP added when FILE has no extension)",
        [](Session& s, const Options& o) { return Read(s, o); }, true);
    auto* confirm = read->add_flag(
        "--confirm", options->confirm,
        "read the keypad twice and fail when the two reads differ. A single read cannot see a "
        "byte that changed on the way with its parity intact (the keypad's answers carry no "
        "check): it saves that byte and succeeds");
    read->add_flag("--partial", options->partial,
                   "when keys could not be read, save what was read all the same, the unread "
                   "keys listed in a comment line at the head of FILE (exit 4)")
        ->excludes(confirm);
    CLI::App* write = add(
        "write", "write FILE into the attached keypad of the same model, then verify it",
        [](Session& s, const Options& o) { return Write(s, o); }, true);
    auto* on = write->add_flag("--protect", options->protect, "switch keyboard protection on");
    auto* off = write->add_flag("--unprotect", options->unprotect,
                                "switch keyboard protection off (the default)");
    on->excludes(off);
    write->add_flag("--no-verify", options->noVerify, "do not read the keypad back to compare");
    write->add_option("--backup", options->backup,
                      "first save the keypad's own programming to this file (read twice, as "
                      "read --confirm)");
    CLI::App* compare = add(
        "compare", "compare the attached keypad with FILE (exit 3 when it does not match)",
        [](Session& s, const Options& o) { return Compare(s, o); }, true);
    auto* compareOn = compare->add_flag("--protect", options->protect,
                                        "compare as write --protect left the keypad (keyboard "
                                        "protection on)");
    auto* compareOff = compare->add_flag("--unprotect", options->unprotect,
                                         "compare as write --unprotect left the keypad (keyboard "
                                         "protection off)");
    compareOn->excludes(compareOff);
}

} // namespace tastra::tools
