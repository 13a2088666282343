// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's core in virtual time. The harness is the core's whole world: it fires the enabled
// timers at their intervals on a VirtualClock (the same clock the port is given), records every
// reply broadcast and message box with its virtual time, and answers every box with OK. A run
// of many seconds of keypad traffic takes milliseconds of real time and is repeatable.
#pragma once

#include <ServiceCore.h>

#include <Clock.h>
#include <PortDriver.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tastra::harness {

struct ReplyRecord {
    std::int64_t TimeMs = 0;
    std::uint32_t Code = 0;
    std::int64_t Value = 0;
    bool operator==(const ReplyRecord&) const = default;
};

struct BoxRecord {
    std::int64_t TimeMs = 0;
    std::string Caption;
    std::string Text;
};

struct TickRecord {
    std::int64_t TimeMs = 0;
    service::TimerId Timer = service::TimerId::RunStep;
};

// The core's own side, for tests that set up what no request reaches (a field of a run, another
// handler holding the port) or drive one sender alone.
class CoreSeam {
public:
    explicit CoreSeam(service::ServiceCore& core) : core_(core) {}

    service::ServiceState& State() { return core_.state_; }
    service::ConsoleFields& Console() { return core_.console_; }
    bool TakePort(std::uint32_t bit) { return core_.TakePort(bit); }
    void ReleasePort() { core_.ReleasePort(); }
    bool SendCommandByte(std::uint8_t value) { return core_.SendCommandByte(value); }
    bool SendFrame(std::span<const std::uint8_t> frame) { return core_.SendFrame(frame); }
    bool LoadQueue(std::span<const service::QueueStep> steps, bool plainSendMode) {
        return core_.LoadQueue(steps, plainSendMode);
    }
    bool LoadPlainQueue(std::span<const std::uint8_t> bytes) { return core_.LoadPlainQueue(bytes); }

private:
    service::ServiceCore& core_;
};

class PadlinkHarness final : public service::ReplyBroadcaster,
                             public service::UserNotifier,
                             public service::TimerSwitches,
                             public service::FormShell {
public:
    // Creates the form as the program does: the receive poll enabled, the run's step and
    // the queue sender disabled.
    PadlinkHarness(portgate::PortDriver& driver, portgate::VirtualClock& clock,
                   std::string exeFolder = "/tmp/padlink-harness/");

    service::ServiceCore& Core() { return core_; }
    const service::ServiceState& State() const { return core_.State(); }
    const service::ConsoleFields& Console() const { return core_.Console(); }
    CoreSeam Seam() { return CoreSeam(core_); }
    std::int64_t NowMs() const { return clock_.NowMicros() / 1000; }

    // A client's request reaching the form (the control message's WParam).
    void Request(std::uint64_t code) { core_.HandleRequest(code); }
    // The close message: the close query, then the close when it is allowed.
    void Close();
    bool Closed() const { return closed_; }
    std::int64_t ClosedAtMs() const { return closedAtMs_; }

    // Moves virtual time on by `ms`, firing every enabled timer whose tick falls due. Ticks of
    // the same instant fire in TimerId's order. Nothing fires once closed.
    void RunFor(std::int64_t ms);
    // Runs until `done` holds (checked after every tick) or `maxMs` have passed; true if done.
    bool RunUntil(const std::function<bool()>& done, std::int64_t maxMs);

    // While a message box is open the user has not yet answered it: the nested message loop
    // keeps firing timers for this long (virtual time) before the box returns. Default 0.
    void HoldBoxesFor(std::int64_t ms) { boxHoldMs_ = ms; }

    // What the core showed and sent.
    std::vector<ReplyRecord> Replies;
    std::vector<BoxRecord> Boxes;
    std::vector<TickRecord> Ticks;
    int Beeps = 0;
    int BusyCursors = 0;
    // Called for each reply after it is recorded, inside the broadcast, as a client would be.
    std::function<void(const ReplyRecord&)> OnReply;

    // Box texts only, in order.
    std::vector<std::string> BoxTexts() const;

    // ReplyBroadcaster, UserNotifier, TimerSwitches, FormShell.
    void BroadcastReply(std::uint32_t code, std::int64_t value) override;
    void ShowMessage(std::string_view caption, std::string_view text) override;
    void Beep() override { ++Beeps; }
    void Enable(service::TimerId timer) override;
    void Disable(service::TimerId timer) override;
    bool IsEnabled(service::TimerId timer) const override;
    void SetInterval(service::TimerId timer, int ms) override;
    void CloseForm() override { Close(); }
    void ShowBusyCursor() override { ++BusyCursors; }

private:
    struct Timer {
        bool Enabled = false;
        bool Running = false; // its handler is on the stack: a timer never re-enters itself
        std::int64_t DueUs = 0;
        std::int64_t IntervalMs = 0; // TimerIntervalMs until set
    };
    Timer& At(service::TimerId timer) { return timers_[static_cast<std::size_t>(timer)]; }
    void Fire(service::TimerId timer);

    portgate::VirtualClock& clock_;
    std::array<Timer, 3> timers_{};
    std::int64_t boxHoldMs_ = 0;
    bool closed_ = false;
    std::int64_t closedAtMs_ = -1;
    service::ServiceCore core_;
};

} // namespace tastra::harness
