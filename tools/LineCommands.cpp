// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineCommands.h"
#include "ClientCommands.h"

#include <DataFiles.h>
#include <LineRecords.h>
#include <ProductionLine.h>
#include <ScriptReplay.h>
#include <Sha256.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include <unistd.h>

namespace tastra::tools {

namespace {

// The values CLI11 fills in. count stays empty without --count, and log stays empty when no log is
// asked for.
struct LineOptions {
    std::string file;
    std::optional<int> count;
    std::string log;
    bool protect = false;
    bool unprotect = false;
    bool quick = false;
};

// What the line shows and records. On a terminal the wait is one line rewritten in place and a
// failure rings the bell; elsewhere every line is plain text.
class LineOutput final : public line::LineReport {
public:
    // `log` is held by reference, so the LineRecordFile must outlive this object; RunLineCommand
    // keeps it alive for the whole line.
    LineOutput(bool terminal, line::LineRecordFile& log, std::string logName)
        : terminal_(terminal), log_(log), logName_(std::move(logName)) {}

    void KeypadFound(int sequence, const std::string& identity) override {
        Show("keypad " + std::to_string(sequence) + ": " + identity + ": writing", false);
    }

    // The nested conditional picks the counter to increment: passed, refused, or failed for any
    // other result.
    bool KeypadDone(const line::KeypadRecord& record) override {
        (record.result == line::Result::kPassed    ? passed_
         : record.result == line::Result::kRefused ? refused_
                                                   : failed_)++;
        std::string text =
            "keypad " + std::to_string(record.sequence) + ": " + line::ResultName(record.result);
        if (!record.detail.empty())
            text += " (" + record.detail + ")";
        if (!record.fellBack.empty())
            text +=
                " (quick reads not trusted, read again at the keypad's pace: " + record.fellBack +
                ")";
        char seconds[32];
        // One decimal place is shown, so 12.34 seconds prints as ", 12.3 s".
        std::snprintf(seconds, sizeof seconds, ", %.1f s", record.seconds);
        Show(text + seconds + "; " + Count(), true);
        // On a terminal, the bell rings for every result other than passed.
        if (terminal_ && record.result != line::Result::kPassed)
            std::cout << '\a' << std::flush;
        std::string error;
        // Nothing is written when no log is open. When an append fails, the error is reported and
        // false is returned to RunLine.
        if (log_.IsOpen() && !log_.Append(record, error)) {
            std::cerr << "tastra: cannot write the record to " << logName_ << ": " << error << "\n";
            return false;
        }
        return true;
    }

    void Waiting(bool forRemoval) override {
        Show(forRemoval ? "take the keypad away" : "waiting for a keypad", false);
    }

    void ServiceRestarting() override { Show("Padlink has gone: starting it again", true); }

    // Ends the line's output with its summary.
    void Summary(const line::LineSummary& summary) {
        Show("line: " + std::to_string(summary.Attached()) + " keypads: " + Count() +
                 (summary.signal != 0 ? "; stopped by signal " + std::to_string(summary.signal)
                                      : ""),
             true);
    }

private:
    // Used in every result line and in the summary, for example "3 passed, 1 failed, 0 refused".
    std::string Count() const {
        return std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed, " +
               std::to_string(refused_) + " refused";
    }

    // A line that stays (`lasting`), or on a terminal the state line that the next one replaces.
    void Show(const std::string& text, bool lasting) {
        if (!terminal_) {
            std::cout << text << std::endl;
            return;
        }
        // The carriage return and the erase-to-end-of-line escape overwrite the previous state
        // line. Only a lasting line ends with a newline, so a non-lasting line is replaced in
        // place by the next one.
        std::cout << "\r\033[K" << text;
        if (lasting)
            std::cout << "\n";
        std::cout << std::flush;
    }

    bool terminal_;
    line::LineRecordFile& log_;
    std::string logName_;
    int passed_ = 0;
    int failed_ = 0;
    int refused_ = 0;
};

int RunLineCommand(const PortChoice& ports, const LineOptions& options) {
    // The file is checked once, as a write checks it, before anything else is touched.
    std::string content;
    // The file is read and checked before the log is opened or Padlink is started, so a bad file
    // ends with exit 1 before either happens.
    if (const int err = link::ReadDataFile(options.file, content); err != 0) {
        const std::string refusal = link::RefusalText(err);
        // A refusal has its own wording; otherwise err is an errno value, shown in parentheses.
        std::cerr << "tastra: Cannot open " << options.file << " "
                  << (refusal.empty() ? "(" + std::string(std::strerror(err)) + ")" : refusal)
                  << "\n";
        return 1;
    }
    // CheckReplay returns empty text when the content can be replayed; any other text is the
    // reason it cannot.
    if (const std::string fault = protocol::CheckReplay(content); !fault.empty()) {
        std::cerr << "tastra: " << options.file << ": " << fault << "\n";
        return 1;
    }
    line::LineRecordFile log;
    if (!options.log.empty()) {
        std::string error;
        if (!log.Open(options.log, error)) {
            std::cerr << "tastra: cannot open the log " << options.log << ": " << error << "\n";
            return 1;
        }
    }
    // The callback's return value becomes the command's exit status.
    return RunLineOnPadlink(ports, options.protect, options.quick, [&](PadlinkLinePort& port) {
        if (!port.Open(options.file)) {
            std::cerr << "tastra: " << port.LastError() << "\n";
            return 1;
        }
        line::LineSettings settings;
        settings.fileIdentity = port.SourceIdentity();
        // The hash is of the content read and checked above, and it is printed and passed on in
        // the settings.
        settings.sha256 = link::Sha256Hex(content);
        settings.count = options.count;
        // State lines are rewritten in place only when standard output is a terminal.
        LineOutput output(::isatty(STDOUT_FILENO) == 1, log, options.log);
        std::cout << "line: " << options.file << " ("
                  << protocol::IdentityText(settings.fileIdentity) << "), sha256 "
                  << settings.sha256 << std::endl;
        line::SteadyLineClock clock;
        const line::LineSummary summary = line::RunLine(port, clock, output, settings);
        // When no service error is given, the count printed is serviceRestarts + 1, so a setting
        // of 3 prints "ended 4 times in a row".
        if (summary.serviceLost)
            std::cerr << "tastra: the line stops: Padlink "
                      << (summary.serviceError.empty()
                              ? "ended " + std::to_string(settings.serviceRestarts + 1) +
                                    " times in a row"
                              : "cannot be started again: " + summary.serviceError)
                      << "\n";
        output.Summary(summary);
        // The status comes from LineExitStatus, given the summary and the requested count.
        return line::LineExitStatus(summary, options.count);
    });
}

} // namespace

void AddLineCommand(CLI::App& app, PortChoice& ports) {
    auto options = std::make_shared<LineOptions>();
    CLI::App* cmd = app.add_subcommand(
        "line", "write FILE into keypad after keypad as each is attached, verify each, and wait "
                "for it to be taken away; ends after --count keypads or at an interrupt (exit 0 "
                "only when every keypad passed)");
    cmd->add_option("FILE", options->file, "data file (.TSP)")->required();
    cmd->add_option("--count", options->count, "end after N keypads (passed, failed or refused)");
    cmd->add_option("--log", options->log,
                    "append one JSON line per keypad to this file (time, sequence, model, "
                    "revision, the file's sha256, result, difference or error, seconds, the "
                    "read back's mode)");
    auto* on = cmd->add_flag("--protect", options->protect, "switch keyboard protection on");
    auto* off = cmd->add_flag("--unprotect", options->unprotect,
                              "switch keyboard protection off (the default)");
    on->excludes(off);
    cmd->add_flag("--quick", options->quick,
                  "read each keypad back quickly, twice, following its answers instead of its "
                  "pace; when the two reads do not agree it is read twice at its pace instead. "
                  "The write itself keeps the keypad's pace");
    ports.AddOption(*cmd);
    cmd->callback([&ports, options] {
        // Checked before anything runs: a count below 1 ends with the usage exit code.
        if (options->count && *options->count < 1) {
            std::cerr << "tastra: --count must be 1 or more\n";
            throw CLI::RuntimeError(kExitUsage);
        }
        const int status = RunLineCommand(ports, *options);
        // A nonzero status is thrown as RuntimeError so that CLI11 exits with it; status 0 simply
        // returns.
        if (status != 0)
            throw CLI::RuntimeError(status);
    });
}

} // namespace tastra::tools
