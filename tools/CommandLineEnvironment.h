// SPDX-License-Identifier: GPL-3.0-or-later
// The link's system and its observer on a terminal: boxes go to standard error, as the progress
// does (through the session's StepProgress). Nobody can be asked, so a question is answered No,
// the safe answer for every question the link asks. A Padlink started from here logs its boxes into
// a file of this command's own, which the command reads back to print them.
#pragma once

#include "StepProgress.h"

#include <LinkObserver.h>
#include <Station.h>
#include <SystemEnvironment.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tastra::tools {

// A message box that Padlink logged instead of showing it; the reasons its port gave for not
// opening come with the caption "port".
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

class CommandLineEnvironment final : public link::SystemEnvironment, public link::LinkObserver {
public:
    CommandLineEnvironment(station::Station& station, const Output& output, StepProgress& progress);
    ~CommandLineEnvironment() override;

    // A Padlink started here has nobody to show its boxes to, and without a display a box
    // would hold it, and this command, for ever: it logs them (answered at once) into a file of
    // this command's own, whose lines the command prints. What Padlink itself prints (the
    // toolkit's warnings) goes into a log in the working folder, never into this command's
    // output.
    std::uint32_t StartProgram(const std::string& file, const std::string& folder) override;
    link::MessageId RegisterMessage(std::string_view name) override;
    void Broadcast(link::MessageId message, link::WParam wParam, link::LParam lParam) override;
    // Sleeps in short slices, and ends the job that waits when a signal stops the command. The
    // waits of the stop itself (closing Padlink) go on whatever comes.
    void Sleep(int milliseconds) override;

    // The boxes that Padlink logged since the last call, and the reasons its port gave for not
    // opening; none when this command did not start Padlink.
    std::vector<PadlinkBox> NewPadlinkBoxes();

    std::vector<std::string> Messages;
    // Where the output of the Padlink this command started goes; empty when it started none.
    std::string OutputLog;

    // The step's line shows the percent and the step's own seconds, not the link's.
    void Position(int percent) override;
    void Hint(const std::string&) override {}
    void Beep() override {}
    void SetBusyCursor(bool) override {}
    void ShowMessage(const std::string& text) override { Say(text); }
    bool AskYesNo(const std::string&, const std::string& text) override {
        Say(text + " No");
        return false;
    }

    // A message the user must see, errors included: printed on standard error even with
    // --quiet.
    void Say(const std::string& text);

    // Removes the logs that commands killed before they could remove their own left in the
    // station. Called once Padlink has ended, under the job lock: no Padlink writes one then,
    // and no other command is starting one.
    void RemoveLeftLogs();

    // From here on the command only closes: no signal breaks off its waits any more.
    void Closing() { stopping_ = true; }

    // One of the link's detail lines, on standard error with --verbose.
    void Detail(const std::string& text);

private:
    void CreatePadlinkLog();
    // The output log is made new for each Padlink; a name that is not a plain file of ours (a
    // link someone left there) is not followed.
    bool PrepareOutputLog();

    static constexpr int kSleepSliceMs = 50;

    const Output& output_;
    StepProgress& progress_;
    bool stopping_ = false;
    link::MessageId controlMessage_ = 0;
    std::string padlinkLog_;
    std::size_t logRead_ = 0;
};

} // namespace tastra::tools
