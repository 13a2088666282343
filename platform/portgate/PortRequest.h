// The in-buffer of a control request, read once for every backend: the service, its data byte,
// a frame's bytes, and whether a service-3 byte is the keyboard controller's command byte (the
// one after service 2 with 0x60) rather than a byte for the keypad.
#pragma once

#include "PortDriver.h"

#include <cstddef>
#include <cstdint>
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

} // namespace tastra::portgate
