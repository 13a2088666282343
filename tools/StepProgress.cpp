// SPDX-License-Identifier: GPL-3.0-or-later
#include "StepProgress.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace tastra::tools {

namespace {

// A percent at or below this after a higher one is taken for the start of the next run.
constexpr int kPhaseStart = 5;

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

StepProgress::StepProgress(std::ostream& out, bool terminal, bool silent, Clock clock)
    : out_(out), terminal_(terminal), silent_(silent), clock_(std::move(clock)) {}

void StepProgress::Begin(const std::string& step, std::vector<int> phases) {
    step_ = step;
    phases_ = phases.empty() ? std::vector<int>{1} : std::move(phases);
    phase_ = 0;
    phasePercent_ = -1;
    began_ = clock_();
    percent_ = -1;
    Draw();
}

void StepProgress::Position(int percent) {
    if (step_.empty())
        return;
    percent = std::clamp(percent, 0, 100);
    // Padlink reports a read in runs (its script, then the full read from 0): a drop to the
    // start is the next run. A run more than the step expected stays at the step's end.
    if (percent < phasePercent_ && percent <= kPhaseStart && phase_ + 1 < phases_.size())
        ++phase_;
    phasePercent_ = percent;
    const int total = std::accumulate(phases_.begin(), phases_.end(), 0);
    const int before = std::accumulate(phases_.begin(), phases_.begin() + phase_, 0);
    const int whole = (before * 100 + phases_[phase_] * percent) / total;
    // The whole step only moves on: a step back at a run's end would only flicker.
    if (whole <= percent_)
        return;
    percent_ = whole;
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
