// The port driver of this platform: a keyboard controller with the keypad that is plugged into
// the port folder, answering at the pace of the real wire.
//
// Controller services: 8 claims the port, 7 releases it, 1 drops the bytes already received,
// 2 with 0x60 makes the next service-3 byte the controller command byte; other service-3 bytes
// and service-9 frames go to the keypad; service 6 hands out received bytes in arrival order and
// never blocks. A byte becomes fetchable only when the clock has reached its arrival time: each
// answer starts after a short pause for the keypad to act and takes about 1 ms a byte.
//
// The keypad is (re)loaded from its image file when the port is opened and at every keyboard
// reset 0xFF, so plugging another keypad between jobs works. A missing, empty, truncated or
// foreign image file, or nothing plugged in, is "no keypad": sends succeed and nothing answers.
// What the keypad stores is written back to its image file atomically.
//
// Faults come from the plugged keypad's image (see FaultKind), read at open and at each reset.
// The fault `open-fails` makes Open return kInvalidHandle while that keypad is plugged in.
#pragma once

#include "Clock.h"
#include "KeypadModel.h"
#include "PortDriver.h"
#include "PortFolder.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <span>

namespace tastra::portgate {

constexpr std::int64_t kByteMicros = 1000;     // one byte on the wire
constexpr std::int64_t kActPauseMicros = 1000; // the keypad acts before it answers
constexpr std::uint8_t kNoiseByte = 0x00;
// File in the port folder holding the controller command byte (two hex digits and a line feed),
// rewritten whenever it changes, so that other processes can see whether the port was handed
// back to normal keyboard use (47) or left in programming state (07).
constexpr const char* kControllerFile = "controller";

class SimulatedPort final : public PortDriver {
public:
    // Uses the port folder from the first Open on (creating it and its `demo` and `blank`
    // keypads when it is new). `clock` must outlive the port.
    SimulatedPort(std::filesystem::path portFolder, const Clock& clock);
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    Handle Open() override;
    bool Close(Handle handle) override;
    bool Unload() override;
    bool Control(Handle handle, std::uint32_t code, const std::uint8_t* in, std::size_t inSize,
                 std::uint8_t* out, std::size_t outSize) override;

    // For tests and virtual-time schedulers: the arrival time of the last byte on its way, if any
    // byte is still to arrive or to be fetched.
    std::optional<std::int64_t> LastArrivalMicros() const;
    // The controller command byte last written through service 2 / 0x60 (0x47 at start).
    std::uint8_t ControllerCommand() const { return controllerCommand_; }
    // The keypad that answers now, if any.
    const KeypadModel* Keypad() const;

private:
    void LoadPlugged();
    void RecordController(std::uint8_t command) const;
    bool Present() const;
    std::optional<int> Fault(FaultKind kind) const;
    void SendToKeypad(std::uint8_t byte);
    void SendFrameToKeypad(std::span<const std::uint8_t> frame);
    void Schedule(const Answers& answers);
    bool Fetch(std::uint8_t* out, std::size_t outSize);

    struct InFlight {
        std::int64_t arrival;
        std::uint8_t byte;
    };

    PortFolder folder_;
    const Clock& clock_;
    std::optional<KeypadModel> keypad_;
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool portClaimed_ = false;
    bool controllerCommandNext_ = false;
    std::uint8_t controllerCommand_ = 0x47;
    std::deque<InFlight> wire_;
    std::int64_t wireFree_ = 0; // when the wire is free for the next answer byte
    long long sentBytes_ = 0;   // bytes the keypad sent since the port was opened
    long long fetches_ = 0;
    bool pulledOut_ = false;
};

} // namespace tastra::portgate
