// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated keypad: the keypad model loaded from its image file, its answers paced as on the
// real wire on a given clock, and the faults of its image that act on the wire. It is the one
// simulated keypad whoever drives it: the simulated port through the driver's operations, a
// KeypadServer with the bytes a host writes to its pseudo-terminal, and the simulated bridge
// board through a LocalKeypad.
//
// Each answer starts after a short pause for the keypad to act and takes about 1 ms a byte. A
// keyboard reset 0xFF (outside a load) reloads the keypad from its image file, so plugging
// another keypad, or setting a fault, takes effect at the next reset. A missing, broken or
// `absent` keypad answers nothing.
#pragma once

#include "Clock.h"
#include "KeypadModel.h"

#include <climits>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tastra::portgate {

constexpr std::int64_t kByteMicros = 1000;     // one byte on the wire
constexpr std::int64_t kActPauseMicros = 1000; // the keypad acts before it answers
constexpr std::uint8_t kNoiseByte = 0x00;

class SimulatedKeypad {
public:
    // The image file of the keypad on the wire now; nothing when none is plugged in.
    using ImageSource = std::function<std::optional<std::filesystem::path>()>;

    // `clock` must outlive the wire.
    SimulatedKeypad(ImageSource source, const Clock& clock);

    // What differs for every plugging-in of a keypad, and is empty while none is plugged in.
    using PlugMark = std::function<std::string()>;

    // Follows the plugging in and out that `mark` tells of (CheckPlug), as a live port does.
    void FollowPlug(PlugMark mark) { plugMark_ = std::move(mark); }
    // Looks (at most every few milliseconds) whether a keypad was plugged in or taken out since
    // the last look. A keypad taken out goes silent at once, and what it had not yet sent is
    // lost; one plugged in powers up and announces itself with 0xAA after its self-test.
    void CheckPlug();

    // The keypad powers up from its image file afresh: nothing is on the wire, the byte counts
    // of the faults start again.
    void PowerUp();
    // Forgets the bytes on the wire.
    void Clear() { wire_.clear(); }

    // One byte from the host, sent at `sentAt` (default now).
    void Send(std::uint8_t byte, std::optional<std::int64_t> sentAt = std::nullopt);
    // A frame from the host: the keypad takes it whole (a load ends with the frame).
    void SendFrame(std::span<const std::uint8_t> frame,
                   std::optional<std::int64_t> sentAt = std::nullopt);

    // The next byte that has arrived by now, in arrival order.
    std::optional<std::uint8_t> TakeArrived();
    // Drops the bytes that have arrived by now; those still on their way stay.
    void DropArrived();
    std::optional<std::int64_t> NextArrivalMicros() const;
    std::optional<std::int64_t> LastArrivalMicros() const;

    // A fault of the keypad's image, if it has one (whether or not the keypad answers).
    std::optional<int> Fault(FaultKind kind) const;
    // The keypad that answers now, if any.
    const KeypadModel* Keypad() const;

private:
    void Load();
    bool Present() const;
    void Schedule(const Answers& answers, std::optional<std::int64_t> sentAt);

    struct InFlight {
        std::int64_t arrival;
        std::uint8_t byte;
    };

    ImageSource source_;
    const Clock& clock_;
    std::optional<KeypadModel> keypad_;
    std::deque<InFlight> wire_;
    std::int64_t wireFree_ = 0; // when the wire is free for the next answer byte
    long long sentBytes_ = 0;   // bytes the keypad sent since it powered up
    bool pulledOut_ = false;
    PlugMark plugMark_;
    std::string plugged_;                 // the plug mark at the last look
    std::int64_t plugLooked_ = INT64_MIN; // when that look was
};

} // namespace tastra::portgate
