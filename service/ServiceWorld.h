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

enum class TimerId { Timer1, Timer2, Timer3 };

// Timer1 steps the interpreter, Timer2 polls the port, Timer3 sends the command queue.
constexpr int TimerIntervalMs(TimerId timer) {
    switch (timer) {
    case TimerId::Timer1:
        return 30;
    case TimerId::Timer2:
        return 50;
    case TimerId::Timer3:
        return 100;
    }
    return 0;
}

// Switches for the form's three timers. Enabling a timer that is already enabled changes
// nothing (its next tick keeps its time); a newly enabled timer ticks one interval later.
class TimerSwitches {
public:
    virtual ~TimerSwitches() = default;
    virtual void Enable(TimerId timer) = 0;
    virtual void Disable(TimerId timer) = 0;
    virtual bool IsEnabled(TimerId timer) const = 0;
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
