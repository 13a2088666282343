// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoardTerminal.h"

#include <PseudoTerminal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace tastra::bridge {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw BoardError("cannot open a pseudo-terminal: " + what + " (" + std::strerror(error) + ")");
}

} // namespace

BoardTerminal::BoardTerminal(SimulatedBoard& board, Ps2Device& device)
    : board_(board), device_(device) {
    // This end of the device stays open here, so that bytes the board sent and no host took can
    // be dropped when the host goes: a new host reads nothing of its predecessor's, as from a
    // serial port that was closed. Hosts come and go as inotify tells: every opening of the
    // device that nobody holds (even one right after a closing, which a hang-up would not show)
    // pulses DTR.
    try {
        const portgate::PseudoTerminal terminal = portgate::OpenPseudoTerminal(O_NONBLOCK);
        master_ = terminal.Master;
        slave_ = terminal.Slave;
        path_ = terminal.Path;
    } catch (const portgate::TerminalError& e) {
        throw BoardError(e.what());
    }
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const int error = errno;
        Close();
        Fail("inotify for " + path_, error);
    }
    wallStart_ = std::chrono::steady_clock::now();
    boardStart_ = board_.NowCycles();
}

BoardTerminal::~BoardTerminal() {
    Close();
}

void BoardTerminal::Close() {
    for (int* fd : {&inotify_, &slave_, &master_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::int64_t BoardTerminal::LeadMicros() const {
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - wallStart_)
                          .count();
    return (board_.NowCycles() - boardStart_) / kCyclesPerMicro - wall;
}

void BoardTerminal::PressReset() {
    board_.Reset();
    device_.PowerUp();
    out_.clear();
}

void BoardTerminal::CheckHost() {
    bool opened = false;
    bool emptied = false; // every host had closed the device at some point
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(inotify_, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // DTR rises when the port is opened while nobody has it open; a second program
            // that opens it meanwhile (and is refused as busy) changes nothing on the line.
            if (event->mask & IN_OPEN) {
                if (hosts_++ == 0)
                    opened = true;
            }
            if ((event->mask & IN_CLOSE) && hosts_ > 0 && --hosts_ == 0)
                emptied = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    const bool there = hosts_ > 0;
    if (emptied) {
        // What the board sent and the last host left unread belongs to no one now.
        ::tcflush(slave_, TCIFLUSH);
        out_.clear();
    }
    if (hostThere_ && !there) {
        // Nor what the last host wrote and the board had not taken yet.
        std::uint8_t buffer[4096];
        while (::read(master_, buffer, sizeof buffer) > 0) {
        }
    }
    hostThere_ = there;
    if (opened) {
        // DTR goes active as the port opens: the board resets and its keypad with it.
        ++openings_;
        PressReset();
        if (boot_.count() > 0)
            bootEnds_ = std::chrono::steady_clock::now() + boot_;
    }
    if (bootEnds_ && std::chrono::steady_clock::now() >= *bootEnds_) {
        // The bootloader hands over: the firmware starts from its first instruction.
        bootEnds_.reset();
        board_.Reset();
        out_.clear();
    }
}

void BoardTerminal::ReadHost() {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            // While the bootloader runs, what comes is lost to the firmware.
            if (!bootEnds_)
                board_.HostWrite(
                    std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN, or the host went (seen at the next check)
    }
}

void BoardTerminal::WriteHost() {
    const auto bytes = board_.TakeHostBytes();
    if (!hostThere_ || bootEnds_)
        return; // a board talks to a closed port all the same; nobody hears it
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    // The host is not reading, or has gone: the rest waits either way.
    (void)portgate::WriteToHost(master_, out_);
}

int BoardTerminal::Step(std::chrono::microseconds slice, int keypadFd) {
    CheckHost();
    if (hostThere_)
        ReadHost();

    // Run the board up to the wall clock; then wait for the slice, or until the host or the
    // keypad has something.
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - wallStart_)
                          .count();
    board_.RunUntil(boardStart_ + wall * kCyclesPerMicro);
    WriteHost();
    pollfd fds[2];
    nfds_t count = 0;
    if (hostThere_)
        fds[count++] = {master_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    if (keypadFd >= 0)
        fds[count++] = {keypadFd, POLLIN, 0};
    ::poll(fds, count, static_cast<int>(std::max<std::int64_t>(1, slice.count() / 1000)));
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd == keypadFd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            device_.Kick();
    return openings_;
}

} // namespace tastra::bridge
