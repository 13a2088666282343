// SPDX-License-Identifier: GPL-3.0-or-later
// How a command's steps ("identify", "read", "write", "verify") show their progress. On a
// terminal each step has one line that is rewritten in place with the percent done and the
// seconds since the step began, and ends with a newline; anywhere else (a file, a pipe, a log)
// each step prints one line when it ends, and no percent at all. The link shows its jobs'
// progress here, through the command line's observer (CommandLineEnvironment).
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tastra::tools {

class StepProgress final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `out` must outlive the progress; `silent` shows nothing (the command was asked for
    // errors only).
    StepProgress(std::ostream& out, bool terminal, bool silent,
                 Clock clock = std::chrono::steady_clock::now);

    // `phases` are the relative weights of the runs that make up the step, in order (a read is
    // Padlink's script and then its full read, each reported from 0 to 100); none is one run.
    void Begin(const std::string& step, std::vector<int> phases = {});
    // The current run's percent done. A drop to the start after a higher percent is the next
    // run starting. On a terminal the line is rewritten with the whole step's percent, which
    // never goes back.
    void Position(int percent);
    // On a terminal, brings the seconds up to date now and then while the step waits.
    void Tick();
    // Ends the step's line: "read done, 7.9 s" or "read failed, 2.5 s". Returns the step's
    // seconds.
    double End(bool ok);
    // Takes the step's line off the terminal, so that other output starts on a clean line; the
    // next Position or Tick draws it again.
    void Clear();

private:
    double Seconds() const;
    void Draw();

    std::ostream& out_;
    bool terminal_;
    bool silent_;
    Clock clock_;
    std::string step_;
    std::chrono::steady_clock::time_point began_{};
    std::chrono::steady_clock::time_point drawn_{};
    std::vector<int> phases_;
    std::size_t phase_ = 0;
    int phasePercent_ = -1; // the current run's percent, as reported
    int percent_ = -1;      // the whole step's percent, as shown
    std::size_t shown_ = 0; // characters of the step's line now on the terminal
};

} // namespace tastra::tools
