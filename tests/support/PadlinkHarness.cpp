// SPDX-License-Identifier: GPL-3.0-or-later
#include "PadlinkHarness.h"

#include <limits>

namespace tastra::harness {

using service::TimerId;

PadlinkHarness::PadlinkHarness(portgate::PortDriver& driver, portgate::VirtualClock& clock,
                               std::string exeFolder)
    : clock_(clock),
      core_(service::ServiceWorld{driver, *this, *this, *this, *this}, std::move(exeFolder)) {
    for (TimerId timer : {TimerId::RunStep, TimerId::ReceivePoll, TimerId::QueueSend})
        At(timer).IntervalMs = service::TimerIntervalMs(timer);
    Enable(TimerId::ReceivePoll);
}

void PadlinkHarness::Enable(TimerId timer) {
    Timer& t = At(timer);
    if (t.Enabled)
        return;
    t.Enabled = true;
    t.DueUs = clock_.NowMicros() + t.IntervalMs * 1000;
}

void PadlinkHarness::SetInterval(TimerId timer, int ms) {
    Timer& t = At(timer);
    // As a program's timer: an enabled one starts its new interval now.
    if (t.Enabled && !t.Running && t.IntervalMs != ms)
        t.DueUs = clock_.NowMicros() + std::int64_t{ms} * 1000;
    t.IntervalMs = ms;
}

void PadlinkHarness::Disable(TimerId timer) {
    At(timer).Enabled = false;
}

bool PadlinkHarness::IsEnabled(TimerId timer) const {
    return timers_[static_cast<std::size_t>(timer)].Enabled;
}

void PadlinkHarness::BroadcastReply(std::uint32_t code, std::int64_t value) {
    Replies.push_back({NowMs(), code, value});
    if (OnReply)
        OnReply(Replies.back());
    // The service's own window gets the reply too and ignores it.
    core_.HandleRequest(code);
}

void PadlinkHarness::ShowMessage(std::string_view caption, std::string_view text) {
    Boxes.push_back({NowMs(), std::string(caption), std::string(text)});
    if (boxHoldMs_ > 0)
        RunFor(boxHoldMs_);
}

std::vector<std::string> PadlinkHarness::BoxTexts() const {
    std::vector<std::string> texts;
    for (const BoxRecord& box : Boxes)
        texts.push_back(box.Text);
    return texts;
}

void PadlinkHarness::Close() {
    if (closed_)
        return;
    if (!core_.QueryClose())
        return;
    core_.Close();
    closed_ = true;
    closedAtMs_ = NowMs();
}

void PadlinkHarness::Fire(TimerId timer) {
    Timer& t = At(timer);
    const std::int64_t intervalUs = t.IntervalMs * 1000;
    // As the program's timers: a late tick does not fire again to catch up, and the next one
    // comes a whole interval after its handler has returned.
    t.DueUs = clock_.NowMicros() + intervalUs;
    t.Running = true;
    Ticks.push_back({NowMs(), timer});
    switch (timer) {
    case TimerId::RunStep:
        core_.StepInterpreter();
        break;
    case TimerId::ReceivePoll:
        core_.PollReceive();
        break;
    case TimerId::QueueSend:
        core_.SendQueueStep();
        break;
    }
    Timer& after = At(timer);
    after.Running = false;
    if (after.Enabled)
        after.DueUs = clock_.NowMicros() + after.IntervalMs * 1000;
}

void PadlinkHarness::RunFor(std::int64_t ms) {
    const std::int64_t endUs = clock_.NowMicros() + ms * 1000;
    while (!closed_) {
        int next = -1;
        std::int64_t nextDue = std::numeric_limits<std::int64_t>::max();
        for (int i = 0; i < 3; ++i) {
            const Timer& t = timers_[static_cast<std::size_t>(i)];
            if (t.Enabled && !t.Running && t.DueUs < nextDue) {
                next = i;
                nextDue = t.DueUs;
            }
        }
        if (next < 0 || nextDue > endUs)
            break;
        // A tick held back by a nested loop fires late, never back in time.
        if (nextDue > clock_.NowMicros())
            clock_.Advance(nextDue - clock_.NowMicros());
        Fire(static_cast<TimerId>(next));
    }
    if (endUs > clock_.NowMicros())
        clock_.Advance(endUs - clock_.NowMicros());
}

bool PadlinkHarness::RunUntil(const std::function<bool()>& done, std::int64_t maxMs) {
    const std::int64_t endMs = NowMs() + maxMs;
    while (!done()) {
        if (closed_ || NowMs() >= endMs)
            return done();
        // One millisecond at a time keeps each tick's effects visible to `done`.
        RunFor(1);
    }
    return true;
}

} // namespace tastra::harness
