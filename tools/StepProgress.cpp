// SPDX-License-Identifier: GPL-3.0-or-later
#include "StepProgress.h"

#include <cstdio>
#include <utility>

namespace tastra::tools {

namespace {

// A percent at or below this after a higher one is taken for the start of a new phase.
constexpr int kPhaseStart = 5;

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

StepProgress::StepProgress(std::ostream& out, bool terminal, bool silent, Clock clock)
    : out_(out), terminal_(terminal), silent_(silent), clock_(std::move(clock)) {}

void StepProgress::Begin(const std::string& step) {
    step_ = step;
    began_ = clock_();
    percent_ = -1;
    Draw();
}

void StepProgress::Position(int percent) {
    // Padlink reports a read in phases (its script, then the full read from 0): a drop to the
    // start is a new phase and shows; a small step back at a phase's end would only flicker.
    if (step_.empty() || (percent < percent_ && percent > kPhaseStart))
        return;
    percent_ = percent;
    Draw();
}

void StepProgress::Tick() {
    // Four redraws a second keep the seconds moving without flooding a slow terminal.
    if (!step_.empty() && clock_() - drawn_ >= std::chrono::milliseconds(250))
        Draw();
}

double StepProgress::End(bool ok) {
    const double seconds = Seconds();
    if (step_.empty())
        return seconds;
    if (!silent_) {
        Clear();
        out_ << step_ << (ok ? " done, " : " failed, ") << SecondsText(seconds) << "\n";
        out_.flush();
    }
    step_.clear();
    return seconds;
}

void StepProgress::Clear() {
    if (!terminal_ || shown_ == 0)
        return;
    out_ << '\r' << std::string(shown_, ' ') << '\r';
    out_.flush();
    shown_ = 0;
}

double StepProgress::Seconds() const {
    return std::chrono::duration<double>(clock_() - began_).count();
}

void StepProgress::Draw() {
    if (silent_ || !terminal_ || step_.empty())
        return;
    std::string line = step_;
    if (percent_ >= 0)
        line += " " + std::to_string(percent_) + "%";
    line += " " + SecondsText(Seconds());
    // Blanks over what is left of a longer line drawn before.
    const std::size_t width = line.size();
    if (shown_ > width)
        line += std::string(shown_ - width, ' ');
    out_ << '\r' << line;
    out_.flush();
    shown_ = line.size();
    drawn_ = clock_();
}

} // namespace tastra::tools
