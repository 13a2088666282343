// The keypad port driver as Padlink uses it: open, one control request per service, close and
// unload. The first in-buffer byte selects the service:
//   1, 2, 7, 8  service byte, one data byte (in-size 2)             -> success only
//   3           3, one byte to send to the keypad (in-size >= 2)    -> success only
//   6           6, 0, 0, 0, 0 (in-size 5): fetch one received byte  -> out word 0 = the byte
//               (0..255, zero-extended), low byte of out word 1 nonzero when a byte was delivered
//   9           9, length high, length low, frame bytes (length + 3) -> success only
// Sends return before any reply arrives; replies are only ever taken through service 6, which
// never blocks. Words in the out-buffer are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tastra::portgate {

using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1; // all bits set
constexpr std::uint32_t kControlCode = 136;
constexpr std::size_t kOutBufferSize = 32;

enum Service : std::uint8_t {
    kFlushReceive = 1,  // empty the driver's receive buffer
    kControllerCmd = 2, // 0x60: the next service-3 byte is the controller command byte
    kSendByte = 3,
    kFetchByte = 6,
    kReleasePort = 7,
    kClaimPort = 8,
    kSendFrame = 9,
};

class PortDriver {
public:
    virtual ~PortDriver() = default;

    // Opens the device; kInvalidHandle when the driver cannot be loaded.
    virtual Handle Open() = 0;
    // Closes a handle; false when the close fails (for example an unknown handle).
    virtual bool Close(Handle handle) = 0;
    // Unloads the driver (the program's last step); false when nothing is loaded.
    virtual bool Unload() = 0;
    // One request. `out` has kOutBufferSize bytes. False means the request failed.
    virtual bool Control(Handle handle, std::uint32_t code, const std::uint8_t* in,
                         std::size_t inSize, std::uint8_t* out, std::size_t outSize) = 0;
};

} // namespace tastra::portgate
