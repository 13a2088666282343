// SPDX-License-Identifier: GPL-3.0-or-later
// What Padlink's core needs from the world around it. The Qt form implements these with its
// timers, the station and real message boxes; the test harness implements them in virtual time.
#pragma once

#include <PortDriver.h>

#include <cstdint>
#include <string_view>

namespace tastra::service {

// Sends a reply to every client (and to the service itself) and returns once all have had it.
class ReplyBroadcaster {
public:
    virtual ~ReplyBroadcaster() = default;
    virtual void BroadcastReply(std::uint32_t code, std::int64_t value) = 0;
};

// Message boxes with an OK button only, and the warning beep. ShowMessage returns when the user
// has dismissed the box; timer ticks and requests may run meanwhile.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
    virtual void Beep() = 0;
};

// The form's three timers, by what each drives. Timers due at the same moment fire in this
// order: a script step before the poll, the poll before the queue's next step.
enum class TimerId {
    RunStep,     // steps the run's script interpreter (and the full read)
    ReceivePoll, // fetches what the port received
    QueueSend,   // sends the command queue one step a tick
};

constexpr int TimerIntervalMs(TimerId timer) {
    switch (timer) {
    case TimerId::RunStep:
        return 30;
    case TimerId::ReceivePoll:
        return 50;
    case TimerId::QueueSend:
        return 100;
    }
    return 0;
}

// The receive poll's interval during a quick full read: the port is drained as the keypad's bytes
// come (a byte takes about a millisecond on the wire), since the port driver offers no way to be
// woken when one arrives.
constexpr int kQuickPollIntervalMs = 2;
// The quick read's polls that make one poll of the paced read: the idle limits, counted in
// polls, keep their time.
constexpr int kQuickPollsPerPoll = TimerIntervalMs(TimerId::ReceivePoll) / kQuickPollIntervalMs;

// Switches for the form's three timers. Enabling a timer that is already enabled changes
// nothing (its next tick keeps its time); a newly enabled timer ticks one interval later.
class TimerSwitches {
public:
    virtual ~TimerSwitches() = default;
    virtual void Enable(TimerId timer) = 0;
    virtual void Disable(TimerId timer) = 0;
    virtual bool IsEnabled(TimerId timer) const = 0;
    // Sets a timer's interval (TimerIntervalMs until set): its next tick comes that long after
    // the one before, or after its enabling.
    virtual void SetInterval(TimerId timer, int ms) = 0;
};

// The hidden form itself: closing runs the close query and, when allowed, the close.
class FormShell {
public:
    virtual ~FormShell() = default;
    virtual void CloseForm() = 0;
    virtual void ShowBusyCursor() = 0;
};

struct ServiceWorld {
    portgate::PortDriver& Driver;
    ReplyBroadcaster& Replies;
    UserNotifier& Notifier;
    TimerSwitches& Timers;
    FormShell& Form;
};

} // namespace tastra::service
