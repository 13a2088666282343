// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace tastra::portgate {

Handle StreamPort::Open() {
    // Only the first Open opens the device; later opens share it and only get a new handle.
    if (fd_ < 0) {
        std::vector<std::string> reasons;
        const int fd = OpenStream(reasons);
        if (fd < 0) {
            for (const std::string& reason : reasons)
                if (report_)
                    report_(reason);
            return kInvalidHandle;
        }
        fd_ = fd;
        gone_ = false;
        // Lets the kind of port set up the newly opened device before bytes are read from it.
        StreamOpened();
        // What the keypad sent before this program had the port answers nothing it asked.
        received_.clear();
    }
    loaded_ = true;
    const Handle handle = nextHandle_++;
    handles_.insert(handle);
    return handle;
}

void StreamPort::CloseOpenDevice() {
    if (fd_ < 0)
        return;
    // Sends what is still kept before the descriptor goes, as far as the device takes it.
    Pump(); // the last bytes of a close sequence, as far as the device takes them
    CloseStream(fd_);
    fd_ = -1;
    received_.clear();
}

bool StreamPort::Close(Handle handle) {
    if (handles_.erase(handle) != 1)
        return false;
    // The device stays open while any handle remains.
    if (handles_.empty())
        CloseOpenDevice();
    return true;
}

bool StreamPort::Unload() {
    if (!loaded_)
        return false;
    loaded_ = false;
    handles_.clear();
    CloseOpenDevice();
    return true;
}

void StreamPort::Lost(const std::string& reason) {
    // A loss is reported once; it stays gone until the next open.
    if (gone_)
        return;
    gone_ = true;
    // Bytes still waiting to be sent are dropped, as they would be for an unplugged keypad.
    DropKept();
    if (report_)
        report_(LostPrefix() + reason);
}

bool StreamPort::ReadAvailable() {
    std::uint8_t buffer[512];
    // Reads until the descriptor has nothing more (EAGAIN), so one call takes everything waiting.
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            // A false from Take ends reading and reports failure to the caller.
            if (!Take({buffer, static_cast<std::size_t>(n)}))
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n < 0) {
            LostDevice(std::strerror(errno));
            return false;
        }
        // End of file is a hung-up tty, unless a tty without a minimum count merely has nothing.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            LostDevice("hung up");
            return false;
        }
        return true;
    }
}

StreamPort::Written StreamPort::WriteOut(std::vector<std::uint8_t>& bytes, std::size_t chunk) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), chunk));
        if (n > 0) {
            // Only the bytes the device took are removed; the rest stay at the front, in order.
            bytes.erase(bytes.begin(), bytes.begin() + n);
            // Reads between writes, so the keypad's answers are taken while a long send goes on.
            if (!ReadAvailable())
                return Written::kLost;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The device is full: the bytes left wait for a later request.
        if (n < 0 && errno == EAGAIN)
            return Written::kFull;
        // A write of zero bytes counts as a lost device.
        LostDevice(n < 0 ? std::strerror(errno) : "it takes no bytes");
        return Written::kLost;
    }
    return Written::kAll;
}

bool StreamPort::Pump() {
    // False when the device has gone or was lost while reading; this becomes `present` in Accept.
    if (gone_ || !ReadAvailable())
        return false;
    return WriteKept();
}

bool StreamPort::Accept(Handle handle, bool& present) {
    if (!handles_.count(handle) || fd_ < 0)
        return false;
    // Every request reads and sends kept bytes first, so any request moves pending traffic along.
    present = Pump();
    return true;
}

bool StreamPort::ClaimPort(Handle handle) {
    bool present = false;
    return Accept(handle, present);
}

bool StreamPort::ReleasePort(Handle handle) {
    bool present = false;
    return Accept(handle, present);
}

bool StreamPort::FlushReceive(Handle handle) {
    bool present = false;
    if (!Accept(handle, present))
        return false;
    received_.clear();
    return true;
}

bool StreamPort::SendByte(Handle handle, std::uint8_t byte) {
    return SendFrame(handle, {&byte, 1});
}

bool StreamPort::SendControllerCommand(Handle handle, std::uint8_t command) {
    bool present = false;
    if (!Accept(handle, present))
        return false;
    controllerCommand_ = command;
    return true;
}

bool StreamPort::SendFrame(Handle handle, std::span<const std::uint8_t> frame) {
    bool present = false;
    if (!Accept(handle, present))
        return false;
    // While the device is gone a send still succeeds and its bytes vanish.
    if (!gone_)
        Send(frame);
    return true;
}

FetchResult StreamPort::Fetch(Handle handle) {
    bool present = false;
    // Fetching fails for as long as the device is gone.
    if (!Accept(handle, present) || !present)
        return kFetchFailed;
    // The default result is a successful fetch with no byte.
    if (received_.empty())
        return {};
    const std::uint8_t byte = received_.front();
    received_.pop_front();
    return {false, byte};
}

} // namespace tastra::portgate
