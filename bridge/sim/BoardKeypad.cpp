// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoardKeypad.h"

#include "SimulatedBoard.h"

#include <KeypadImage.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tastra::bridge {

using portgate::FaultKind;

// ---- A simulated keypad of this process -----------------------------------------------------

LocalKeypad::LocalKeypad(portgate::SimulatedKeypad& keypad, const portgate::Clock& clock,
                         std::int64_t quietMicros)
    : keypad_(keypad), clock_(clock), burst_(quietMicros) {}

void LocalKeypad::PowerUp() {
    keypad_.PowerUp();
    burst_.Clear();
    answers_ = 0;
    noiseNext_ = false;
}

bool LocalKeypad::Present() {
    if (keypad_.Keypad())
        return true;
    // A keypad pulled out stays out until the power comes back; one that was absent (or not
    // plugged in) may have been plugged in since, as a reset of the simulated port would find.
    const auto unplugAfter = keypad_.Fault(FaultKind::kUnplugAfter);
    if (unplugAfter && answers_ >= *unplugAfter)
        return false;
    PowerUp();
    return keypad_.Keypad() != nullptr;
}

void LocalKeypad::Took(std::uint8_t byte, std::int64_t atMicros) {
    burst_.Add({&byte, 1}, atMicros);
}

void LocalKeypad::Pump() {
    burst_.Deliver(keypad_, clock_.NowMicros());
}

std::optional<BoardKeypad::Outgoing> LocalKeypad::TakeByte(std::int64_t) {
    const auto byte = keypad_.TakeArrived();
    if (!byte)
        return std::nullopt;
    // The model has already flipped the corrupted byte's bit; on the wire its parity bit is the
    // one the keypad computed for the byte as it was, and a Resend brings the byte as it was.
    if (noiseNext_) {
        noiseNext_ = false;
        return Outgoing{*byte, false};
    }
    ++answers_;
    const auto corrupt = keypad_.Fault(FaultKind::kCorrupt);
    const auto noise = keypad_.Fault(FaultKind::kNoise);
    noiseNext_ = noise && *noise > 0 && answers_ % *noise == 0;
    if (corrupt && *corrupt == answers_)
        return Outgoing{*byte, true, *byte ^ 0x01};
    return Outgoing{*byte, false};
}

std::optional<std::int64_t> LocalKeypad::NextDueMicros() const {
    return burst_.Due(keypad_.NextArrivalMicros());
}

// ---- A keypad served by another program -----------------------------------------------------

RemoteKeypad::RemoteKeypad(std::string path, const portgate::Clock& clock)
    : path_(std::move(path)), clock_(clock) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw BoardError(path_ + ": cannot open the keypad's terminal (" + std::strerror(errno) +
                         ")");
    termios mode{};
    if (::tcgetattr(fd_, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(fd_, TCSANOW, &mode);
    }
}

RemoteKeypad::~RemoteKeypad() {
    Close();
}

void RemoteKeypad::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RemoteKeypad::Present() {
    Pump(); // a terminal that hung up is seen here, before a byte would go into it
    return fd_ >= 0;
}

void RemoteKeypad::Took(std::uint8_t byte, std::int64_t) {
    if (fd_ < 0)
        return;
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1)
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return; // the keypad is not reading: the byte is lost on its wire
        Close();
        return;
    }
}

void RemoteKeypad::Pump() {
    while (fd_ >= 0) {
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            in_.insert(in_.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        Close(); // hung up: the keypad is gone
    }
}

std::optional<BoardKeypad::Outgoing> RemoteKeypad::TakeByte(std::int64_t) {
    if (in_.empty())
        return std::nullopt;
    const std::uint8_t byte = in_.front();
    in_.erase(in_.begin());
    return Outgoing{byte, false};
}

std::optional<std::int64_t> RemoteKeypad::NextDueMicros() const {
    if (in_.empty())
        return std::nullopt;
    return clock_.NowMicros();
}

} // namespace tastra::bridge
