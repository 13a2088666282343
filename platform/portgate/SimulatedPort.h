// The port driver of this platform: a keyboard controller with the keypad that is plugged into
// the port folder, answering at the pace of the real wire.
//
// Controller services: 8 claims the port, 7 releases it, 1 drops the bytes already received,
// 2 with 0x60 makes the next service-3 byte the controller command byte; other service-3 bytes
// and service-9 frames go to the keypad (a KeypadWire); service 6 hands out received bytes in
// arrival order and never blocks. A byte becomes fetchable only when the clock has reached its
// arrival time.
//
// The keypad is (re)loaded from the plugged keypad's image file when the port is opened and at
// every keyboard reset 0xFF, so plugging another keypad between jobs works. A missing, empty,
// truncated or foreign image file, or nothing plugged in, is "no keypad": sends succeed and
// nothing answers. What the keypad stores is written back to its image file atomically.
//
// Faults come from the plugged keypad's image (see FaultKind), read at open and at each reset.
// Two act on the driver rather than the wire: `open-fails` makes Open return kInvalidHandle
// while that keypad is plugged in, `fetch-fails` fails service 6.
#pragma once

#include "Clock.h"
#include "KeypadWire.h"
#include "PortDriver.h"
#include "PortFolder.h"
#include "PortRequest.h"

#include <KeypadProtocol.h>

#include <filesystem>
#include <optional>
#include <set>

namespace tastra::portgate {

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
    std::optional<std::int64_t> LastArrivalMicros() const { return wire_.LastArrivalMicros(); }
    // The controller command byte last written through service 2 / 0x60 (0x47 at start).
    std::uint8_t ControllerCommand() const { return controllerCommand_; }
    // The keypad that answers now, if any.
    const KeypadModel* Keypad() const { return wire_.Keypad(); }

private:
    void RecordController(std::uint8_t command) const;
    bool Fetch(std::uint8_t* out, std::size_t outSize);

    PortFolder folder_;
    KeypadWire wire_;
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool portClaimed_ = false;
    PortRequestReader requests_;
    std::uint8_t controllerCommand_ = protocol::kControllerNormal;
    long long fetches_ = 0;
};

} // namespace tastra::portgate
