// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientCommands.h"
#include "CommandRun.h"
#include "SignalNotes.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tastra::tools {

namespace {

// One instance is shared by every client subcommand's options and flags. Only one subcommand runs
// per invocation, so fields that several commands bind, such as protect and quick, do not clash.
struct Options {
    std::string file;
    Output output;
    bool protect = false;
    bool unprotect = false;
    bool noVerify = false;
    bool confirm = false;
    bool partial = false;
    bool quick = false;
    std::string backup;
};

// Shared help text for --quick on read, write and compare. Write and read append their own remarks
// to it.
constexpr const char* kQuickHelp =
    "read the keypad quickly, following its answers instead of its pace, twice, and take the "
    "reads only when they agree; when they do not, read it twice at its pace instead and say so";

// The identity goes into the JSON results under "identity", or is printed as the result line.
int Identify(CommandRun& s, const Options& o) {
    s.BeginStep("identify");
    if (!s.Prepare())
        return kExitFailed;
    if (!s.Identify())
        return kExitFailed;
    if (o.output.json)
        s.Report("identity", protocol::IdentityText(s.Identity()));
    else
        s.PrintResult(protocol::IdentityText(
            s.Identity())); // alone on its line, for scripts, even with --quiet
    s.EndStep(true);
    return kExitOk;
}

// The output file is checked for being savable before the keypad is touched, so a bad path fails
// without any reading. --confirm and --quick reserve two read runs for the step's progress.
int Read(CommandRun& s, const Options& o) {
    if (!s.CheckSavable(o.file))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare() || !s.IdentifyForRead())
        return kExitFailed;
    s.EndStep(true);
    s.BeginStep("read", o.confirm || o.quick ? CommandRun::kTwoReadRuns : CommandRun::kReadRuns);
    if (o.quick) {
        if (!s.QuickRead() || !s.Save(o.file, "saved"))
            return kExitFailed;
        s.EndStep(true);
        return kExitOk;
    }
    // When the read fails, PartialRead decides whether anything can be kept. Only if it and Save
    // both succeed does the command end with kExitPartial and a step marked as partial.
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

// The backup path is checked before anything runs. WriteVerified gives nullopt on failure, false
// on a mismatch and true on a match, which become kExitFailed, kExitMismatch and kExitOk.
int Write(CommandRun& s, const Options& o) {
    if (!o.backup.empty() && !s.CheckSavable(o.backup))
        return kExitFailed;
    if (!o.backup.empty()) {
        // The destination's own programming first, so that the user can undo the write: read
        // twice, since a damaged backup would undo it wrongly.
        s.BeginStep("backup", CommandRun::kTwoReadRuns);
        // The conditional binds more loosely than &&, so this reads quick ? QuickRead() : (Read()
        // && Confirm()). A slow backup is therefore always confirmed.
        if (!s.Prepare() || !s.IdentifyForRead() ||
            !(o.quick ? s.QuickRead() : s.Read() && s.Confirm()) || !s.Save(o.backup, "backup"))
            return kExitFailed;
        s.EndStep(true);
    }
    // The data file is opened only after the backup, so a backup is taken even when the file later
    // turns out unusable.
    if (!s.OpenFile(o.file))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare())
        return kExitFailed;
    if (!s.IdentifyDestination())
        return kExitFailed;
    s.EndStep(true);
    const std::optional<bool> passed = s.WriteVerified(o.protect, !o.noVerify, o.quick);
    if (!passed)
        return kExitFailed;
    return *passed ? kExitOk : kExitMismatch;
}

int Compare(CommandRun& s, const Options& o) {
    if (!s.OpenFile(o.file))
        return kExitFailed;
    // Protect runs only when one of the two flags is given. --unprotect passes false, so the
    // comparison expects protection off.
    if ((o.protect || o.unprotect) && !s.Protect(o.protect))
        return kExitFailed;
    s.BeginStep("identify");
    if (!s.Prepare() || !s.IdentifyForRead())
        return kExitFailed;
    s.EndStep(true);
    s.BeginStep("compare", o.quick ? CommandRun::kQuickCompareRuns : CommandRun::kCompareRuns);
    const auto passed = s.Compare(o.quick);
    if (!passed)
        return kExitFailed;
    s.EndStep(*passed, true);
    return *passed ? kExitOk : kExitMismatch;
}

// A production line's jobs on one session: the identification that polls for keypads, and the
// write and verify of `tastra write`.
class SessionLine final : public PadlinkLinePort {
public:
    SessionLine(CommandRun& session, bool protect, bool quick)
        : session_(session), protect_(protect), quick_(quick) {}

    // Any signal that breaks off the wait turns into false.
    bool Open(const std::string& file) override {
        return Guard([&] { return session_.OpenFile(file) && session_.Prepare(); }).value_or(false);
    }
    const std::optional<protocol::KeypadIdentity>& SourceIdentity() const override {
        return session_.Source();
    }
    // Joins the session's "error" and "detail". Error "X" with detail "Y" gives "X: Y". A detail
    // equal to the error is not repeated, and an empty error leaves the detail alone.
    std::string LastError() const override {
        const nlohmann::ordered_json& results = session_.Results();
        std::string text = results.value("error", std::string());
        const std::string detail = results.value("detail", std::string());
        if (!detail.empty() && detail != text)
            text += (text.empty() ? "" : ": ") + detail;
        return text;
    }

    std::optional<protocol::KeypadIdentity> Identify() override {
        // Earlier results are cleared, so LastError describes this attempt only.
        session_.ForgetResults();
        if (Guard([&] { return session_.Identify(); }).value_or(false))
            return session_.Identity();
        return std::nullopt;
    }

    line::JobReport WriteAndVerify() override {
        line::JobReport job;
        // Nothing when the write or the read back failed; else whether the keypad matched.
        const std::optional<bool> passed =
            Guard([&] {
                return session_.WriteVerified(protect_, true, quick_);
            }).value_or(std::nullopt);
        const nlohmann::ordered_json& verify =
            session_.Results().value("verify", nlohmann::ordered_json());
        // A write that failed has no verify step to say which pace it kept.
        if (verify.is_object()) {
            job.mode = verify.value("mode", std::string());
            job.fellBack = verify.value("fellBack", std::string());
        }
        if (passed && *passed) {
            job.result = line::Result::kPassed;
            return job;
        }
        job.result = line::Result::kFailed;
        // A mismatch means the read back completed but differed. Its first listed difference
        // becomes the detail, and any other failure uses LastError.
        job.mismatch = passed.has_value();
        if (job.mismatch && verify.contains("differences") && !verify["differences"].empty())
            job.detail = verify["differences"].front().get<std::string>();
        else
            job.detail = LastError();
        // Recorded only on the failure path. A job that passed returns before this line.
        job.stoppedBySignal = stopped_;
        return job;
    }

    int StopSignal() const override { return CaughtSignal(); }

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

    CommandRun& session_;
    bool protect_;
    bool quick_;
    int stopped_ = 0;
};

} // namespace

// The working folder is resolved before anything else, so a WorkingFolderError comes before a
// session exists. `signals` stays in scope for the whole of `run`, keeping termination signals
// noted for its waits.
int RunLineOnPadlink(const PortChoice& ports, bool protect, bool quick,
                     const std::function<int(PadlinkLinePort&)>& run) {
    // Before anything else: a line must not start where its files cannot be kept.
    const std::string workingFolder = ports.WorkingFolder();
    const SignalNotes signals;
    Options options;
    // The line prints its own lines: the session itself shows nothing.
    options.output.json = true;
    options.output.quiet = true;
    CommandRun session(ports.StationFolder(), options.output, "line");
    session.Env().SetWorkingFolder(workingFolder);
    for (const auto& [variable, value] : ports.PadlinkVariables())
        session.Env().SetStartVariable(variable, value);
    SessionLine line(session, protect, quick);
    const int status = run(line);
    // The line's status says what the signal cost: a job it gave up, or none.
    if (line.Stopped() != 0)
        session.Stop(line.Stopped());
    return status;
}

// One Options object is shared by every subcommand that `add` creates, and each callback holds it
// through its shared_ptr.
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
        // Each invocation builds its own CommandRun, named after the subcommand, with the working
        // folder and Padlink's start variables set before the job runs.
        cmd->callback([&ports, options, job, name] {
            // Before anything else: a job must not start where its files cannot be kept.
            const std::string working = ports.WorkingFolder();
            const SignalNotes signals;
            CommandRun session(ports.StationFolder(), options->output, name);
            session.Env().SetWorkingFolder(working);
            for (const auto& [variable, value] : ports.PadlinkVariables())
                session.Env().SetStartVariable(variable, value);
            int status = kExitOk;
            try {
                status = session.Finish(job(session, *options));
            } catch (const Stopped& stopped) {
                // After a signal, Stop gives the status and TellPartWritten reports what the write
                // had done.
                status = session.Stop(stopped.signal);
                session.TellPartWritten();
            }
            // A signal that came when no wait was left to break off still ends the command as
            // the signal would have.
            if (CaughtSignal() != 0 && status < 128)
                status = 128 + CaughtSignal();
            // Any status other than kExitOk leaves through CLI::RuntimeError, which carries it as
            // the exit status.
            if (status != kExitOk)
                throw CLI::RuntimeError(status);
        });
        return cmd;
    };
    add(
        "identify", "identify the attached keypad",
        [](CommandRun& s, const Options& o) { return Identify(s, o); }, false);
    CLI::App* read = add(
        "read", "read the attached keypad into FILE (.TSP added when FILE has no extension)",
        [](CommandRun& s, const Options& o) { return Read(s, o); }, true);
    auto* confirm = read->add_flag(
        "--confirm", options->confirm,
        "read the keypad twice and fail when the two reads differ. A single read cannot see a "
        "byte that changed on the way with its parity intact (the keypad's answers carry no "
        "check): it saves that byte and succeeds");
    auto* partial = read->add_flag("--partial", options->partial,
                                   "when keys could not be read, save what was read all the "
                                   "same, the unread keys listed in a comment line at the head "
                                   "of FILE (exit 4)");
    // --partial cannot join --confirm or --quick, since both of those need two reads that agree.
    partial->excludes(confirm);
    read->add_flag("--quick", options->quick,
                   std::string(kQuickHelp) + " (always confirmed, as --confirm)")
        ->excludes(partial);
    CLI::App* write = add(
        "write", "write FILE into the attached keypad of the same model, then verify it",
        [](CommandRun& s, const Options& o) { return Write(s, o); }, true);
    auto* on = write->add_flag("--protect", options->protect, "switch keyboard protection on");
    auto* off = write->add_flag("--unprotect", options->unprotect,
                                "switch keyboard protection off (the default)");
    // Writing with both --protect and --unprotect is refused. Neither flag means protection off.
    on->excludes(off);
    write->add_flag("--no-verify", options->noVerify, "do not read the keypad back to compare");
    write->add_flag("--quick", options->quick,
                    std::string(kQuickHelp) +
                        ": the --backup read and the verify are quick, the write itself keeps the "
                        "keypad's pace");
    write->add_option("--backup", options->backup,
                      "first save the keypad's own programming to this file (read twice, as "
                      "read --confirm)");
    CLI::App* compare = add(
        "compare", "compare the attached keypad with FILE (exit 3 when it does not match)",
        [](CommandRun& s, const Options& o) { return Compare(s, o); }, true);
    auto* compareOn = compare->add_flag("--protect", options->protect,
                                        "compare as write --protect left the keypad (keyboard "
                                        "protection on)");
    auto* compareOff = compare->add_flag("--unprotect", options->unprotect,
                                         "compare as write --unprotect left the keypad (keyboard "
                                         "protection off)");
    compareOn->excludes(compareOff);
    compare->add_flag("--quick", options->quick, kQuickHelp);
}

} // namespace tastra::tools
