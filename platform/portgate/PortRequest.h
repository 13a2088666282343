// The in-buffer of a control request, read once for every backend: the service, its data byte,
// a frame's bytes, and whether a service-3 byte is the keyboard controller's command byte (the
// one after service 2 with 0x60) rather than a byte for the keypad.
#pragma once

#include "PortDriver.h"

#include <KeypadProtocol.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

namespace tastra::portgate {

struct PortRequest {
    std::uint8_t Service = 0;
    std::uint8_t Data = 0;               // every service but 6 and 9
    std::span<const std::uint8_t> Frame; // service 9
    bool ControllerCommand = false;      // service 3: Data goes to the controller
};

class PortRequestReader {
public:
    // Nothing when the in-buffer is too short for its service or does not hold the frame it
    // announces. A request of an unknown service is read with its data byte.
    std::optional<PortRequest> Read(const std::uint8_t* in, std::size_t inSize);
    // A newly opened port starts with no controller command pending.
    void Reset() { controllerCommandNext_ = false; }

private:
    bool controllerCommandNext_ = false;
};

// A port whose keypad bytes come and go as a stream (a serio device, the bridge's tty): its
// receive queue and the controller command byte it keeps, since the controller is not its own.
struct StreamPortState {
    std::deque<std::uint8_t> Received;
    std::uint8_t ControllerCommand = protocol::kControllerNormal;
};

// Carries out one request on such a port, as the simulated port does: 6 hands out the next
// received byte (and fails while the device is not `present`), 3 and 9 go to `send` (a
// controller command byte is kept instead), 1 drops what was received, 2, 7 and 8 succeed.
bool ServeStreamRequest(const PortRequest& request, bool present, StreamPortState& port,
                        const std::function<void(std::span<const std::uint8_t>)>& send,
                        std::uint8_t* out, std::size_t outSize);

} // namespace tastra::portgate
