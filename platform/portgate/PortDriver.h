// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad port driver as Padlink uses it: open, the operations on an open handle, close and
// unload. Every operation fails (false) on a handle that is not open. Sends return before any
// reply arrives; replies are only ever taken through Fetch, which never blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tastra::portgate {

using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1; // all bits set

// What one fetch found: the next received byte, nothing yet, or a failure (the device is gone).
struct FetchResult {
    bool Failed = false;
    std::optional<std::uint8_t> Byte;
    bool operator==(const FetchResult&) const = default;
};
inline constexpr FetchResult kFetchFailed{true, std::nullopt};

class PortDriver {
public:
    virtual ~PortDriver() = default;

    // Opens the device; kInvalidHandle when the driver cannot be loaded.
    virtual Handle Open() = 0;
    // Closes a handle; false when the close fails (for example an unknown handle).
    virtual bool Close(Handle handle) = 0;
    // Unloads the driver (the program's last step); false when nothing is loaded.
    virtual bool Unload() = 0;

    // Takes the port from the keyboard controller's normal use, and gives it back.
    virtual bool ClaimPort(Handle handle) = 0;
    virtual bool ReleasePort(Handle handle) = 0;
    // Drops the bytes received and not yet fetched.
    virtual bool FlushReceive(Handle handle) = 0;
    // One byte to the keypad.
    virtual bool SendByte(Handle handle, std::uint8_t byte) = 0;
    // The keyboard controller's command byte (protocol::kControllerNormal or
    // kControllerProgramming); it never reaches the keypad.
    virtual bool SendControllerCommand(Handle handle, std::uint8_t command) = 0;
    // A whole frame to the keypad, in one go.
    virtual bool SendFrame(Handle handle, std::span<const std::uint8_t> frame) = 0;
    // The next received byte in arrival order, if one has arrived.
    virtual FetchResult Fetch(Handle handle) = 0;
};

} // namespace tastra::portgate
