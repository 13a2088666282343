// SPDX-License-Identifier: GPL-3.0-or-later
// The port driver of this platform: a keyboard controller with the keypad that is plugged into
// the port folder, answering at the pace of the real wire.
//
// The controller: ClaimPort and ReleasePort take the port and give it back, FlushReceive drops
// the bytes already received, SendControllerCommand sets its command byte; bytes and frames go
// to the keypad (a SimulatedKeypad); Fetch hands out received bytes in arrival order and never
// blocks. A byte becomes fetchable only when the clock has reached its arrival time.
//
// The keypad is (re)loaded from the plugged keypad's image file when the port is opened and at
// every keyboard reset 0xFF, so plugging another keypad between jobs works. While the port is
// open it follows the port folder as a live port does: a keypad plugged in announces itself with
// 0xAA after its self-test, one unplugged goes silent at once, even in the middle of a job. A
// missing, empty, truncated or foreign image file, or nothing plugged in, is "no keypad": sends
// succeed and nothing answers. What the keypad stores is written back to its image file atomically.
//
// Faults come from the plugged keypad's image (see FaultKind), read at open and at each reset.
// Two act on the driver rather than the wire: `open-fails` makes Open return kInvalidHandle
// while that keypad is plugged in, `fetch-fails` fails Fetch.
//
// One program at a time has the port, as with a real device: from its first Open until its last
// handle is closed or the driver unloaded it holds a lock on the port folder's `in-use` file, and
// an Open in another program meanwhile fails as a busy device does.
#pragma once

#include "Clock.h"
#include "PortDriver.h"
#include "PortFolder.h"
#include "PortSetting.h"
#include "SimulatedKeypad.h"

#include <KeypadProtocol.h>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace tastra::portgate {

// File in the port folder holding the controller command byte (two hex digits and a line feed),
// rewritten whenever it changes, so that other processes can see whether the port was handed
// back to normal keyboard use (47) or left in programming state (07).
constexpr const char* kControllerFile = "controller";
// File in the port folder that the program which has the port keeps locked.
constexpr const char* kInUseFile = "in-use";

// Why another program cannot open the simulated port in `portFolder` now: "device busy" while
// a program has it; nothing when it is free.
std::optional<std::string> SimulatedPortBusy(const std::filesystem::path& portFolder);

class SimulatedPort final : public PortDriver {
public:
    // Uses the port folder from the first Open on (creating it and its `demo` and `blank`
    // keypads when it is new). `clock` must outlive the port.
    // `report` takes the reason an Open fails (the port is busy), if given.
    SimulatedPort(std::filesystem::path portFolder, const Clock& clock, Reporter report = {});
    ~SimulatedPort() override;
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    Handle Open() override;
    bool Close(Handle handle) override;
    bool Unload() override;
    bool ClaimPort(Handle handle) override;
    bool ReleasePort(Handle handle) override;
    bool FlushReceive(Handle handle) override;
    bool SendByte(Handle handle, std::uint8_t byte) override;
    bool SendControllerCommand(Handle handle, std::uint8_t command) override;
    bool SendFrame(Handle handle, std::span<const std::uint8_t> frame) override;
    FetchResult Fetch(Handle handle) override;

    // For tests and virtual-time schedulers: the arrival time of the last byte on its way, if any
    // byte is still to arrive or to be fetched.
    std::optional<std::int64_t> LastArrivalMicros() const { return keypad_.LastArrivalMicros(); }
    // The controller command byte last sent (0x47 at start).
    std::uint8_t ControllerCommand() const { return controllerCommand_; }
    // The keypad that answers now, if any.
    const KeypadModel* Keypad() const { return keypad_.Keypad(); }

private:
    void RecordController(std::uint8_t command) const;
    // Takes the port for this program; false, with the reason reported, when another has it.
    bool Claim();
    void LetGo();
    bool Known(Handle handle) const { return handles_.count(handle) != 0; }

    PortFolder folder_;
    Reporter report_;
    int inUse_ = -1; // the locked `in-use` file while this program has the port
    SimulatedKeypad keypad_;
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool portClaimed_ = false;
    std::uint8_t controllerCommand_ = protocol::kControllerNormal;
    long long fetches_ = 0;
};

} // namespace tastra::portgate
