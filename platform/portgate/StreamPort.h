// SPDX-License-Identifier: GPL-3.0-or-later
// A port whose keypad bytes come and go as a stream on one file descriptor: a serio device or a
// terminal (SerioPort), or the bridge's tty (BridgePort). What they do alike stands here once:
// the handles sharing the one open device, the receive queue, the controller command byte, the
// read and write loops and the device that went away. A backend adds how its device is opened
// and closed, what the bytes read from it mean and what bytes go out to it when.
//
// Every operation first moves the bytes both ways without blocking. Fetch hands out the received
// bytes in arrival order and never blocks; FlushReceive drops them. The controller command byte
// is kept here and never reaches the keypad (the controller is not the port's own), and claiming
// and releasing the port succeed with nothing to do. A device that went away is reported once
// and fails every fetch until it is opened again; what is sent to it meanwhile vanishes, as to
// an unplugged keypad, so that sequences still run to their end (Padlink's close among them).
#pragma once

#include "PortDriver.h"
#include "PortSetting.h"

#include <KeypadProtocol.h>

#include <deque>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

class StreamPort : public PortDriver {
public:
    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    Handle Open() final;
    bool Close(Handle handle) final;
    bool Unload() final;
    bool ClaimPort(Handle handle) final;
    bool ReleasePort(Handle handle) final;
    bool FlushReceive(Handle handle) final;
    bool SendByte(Handle handle, std::uint8_t byte) final;
    bool SendControllerCommand(Handle handle, std::uint8_t command) final;
    bool SendFrame(Handle handle, std::span<const std::uint8_t> frame) final;
    FetchResult Fetch(Handle handle) final;

    // The controller command byte last sent (0x47 at start).
    std::uint8_t ControllerCommand() const { return controllerCommand_; }

protected:
    // `report` takes the reasons why the device cannot be opened or went away.
    explicit StreamPort(Reporter report) : report_(std::move(report)) {}

    // Opens the device: its descriptor, or -1 with every reason why it cannot be opened.
    virtual int OpenStream(std::vector<std::string>& reasons) = 0;
    // The device has just been opened: nothing kept for an earlier opening goes to it.
    virtual void StreamOpened() = 0;
    // Closes the device's descriptor; what was still kept to send is dropped.
    virtual void CloseStream(int fd) = 0;
    // Takes bytes read from the device; false once they made the device lost.
    virtual bool Take(std::span<const std::uint8_t> bytes) = 0;
    // Writes what is kept to send as far as the device takes it; false once the device is lost.
    virtual bool WriteKept() = 0;
    // Keeps bytes to send and sends them as far as the device takes them; never called once the
    // device is lost.
    virtual void Send(std::span<const std::uint8_t> bytes) = 0;
    // What goes before each reason the device was lost.
    virtual std::string LostPrefix() const = 0;
    // The device was lost: the backend drops what it would still send.
    virtual void DropKept() {}

    // Closes the device if it is open, after the last bytes it takes (the backends' destructors).
    void CloseOpenDevice();
    // Moves bytes both ways without blocking: what the device sent into the receive queue, what
    // is kept to send out as far as the device takes it. False once the device is lost.
    bool Pump();
    // Reads what the device sent, as far as there is any; false once the device is lost.
    bool ReadAvailable();
    // Writes `bytes` to the device, at most `chunk` bytes a write, and reads what the device sent
    // after each write; what was written leaves `bytes`. kFull when the device takes no more for
    // now (the rest goes on a later operation).
    enum class Written { kAll, kFull, kLost };
    Written WriteOut(std::vector<std::uint8_t>& bytes,
                     std::size_t chunk = std::numeric_limits<std::size_t>::max());
    // A byte the keypad sent.
    void Arrived(std::uint8_t byte) { received_.push_back(byte); }
    // The device is lost for `reason`, reported once.
    void Lost(const std::string& reason);
    // The device is lost because the descriptor failed (`why`).
    void LostDevice(const std::string& why) { Lost("the device went away (" + why + ")"); }
    int Fd() const { return fd_; }

private:
    // An operation on `handle`: false when the handle is not open. The bytes are moved first;
    // `present` tells whether the device is still there.
    bool Accept(Handle handle, bool& present);

    Reporter report_;
    int fd_ = -1;
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool gone_ = false;
    std::deque<std::uint8_t> received_;
    std::uint8_t controllerCommand_ = protocol::kControllerNormal;
};

} // namespace tastra::portgate
