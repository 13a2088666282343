#include "BoardTerminal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0)
        Fail("posix_openpt", errno);
    char name[PATH_MAX];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        const int error = errno;
        ::close(master_);
        Fail("grantpt", error);
    }
    path_ = name;
    // Raw mode is set once through the device and stays with the terminal. No end of the device
    // is kept open here: the terminal shows a hang-up exactly while no host has it open, which
    // is how an opening is seen.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0) {
        const int error = errno;
        if (slave >= 0)
            ::close(slave);
        ::close(master_);
        Fail(path_, error);
    }
    ::cfmakeraw(&mode);
    const bool raw = ::tcsetattr(slave, TCSANOW, &mode) == 0;
    const int error = errno;
    ::close(slave);
    if (!raw) {
        ::close(master_);
        Fail("raw mode for " + path_, error);
    }
    // Each opening of the device is seen as it happens, even one that follows a closing at once
    // (as DTR pulses the reset at every opening); without inotify, a hang-up that ends is
    // taken for an opening.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && ::inotify_add_watch(inotify_, path_.c_str(), IN_OPEN) < 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
    wallStart_ = std::chrono::steady_clock::now();
    boardStart_ = board_.NowCycles();
}

BoardTerminal::~BoardTerminal() {
    if (inotify_ >= 0)
        ::close(inotify_);
    if (master_ >= 0)
        ::close(master_);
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
    pollfd host{master_, POLLIN, 0};
    ::poll(&host, 1, 0);
    const bool there = !(host.revents & POLLHUP);
    bool opened = false;
    if (inotify_ >= 0) {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(inotify_, events, sizeof events)) > 0) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                opened = opened || (event->mask & IN_OPEN);
                at += sizeof(inotify_event) + event->len;
            }
        }
    } else {
        opened = there && !hostThere_;
    }
    if (hostThere_ && !there) {
        // What the last host left unread, or wrote and nobody took, belongs to no one now.
        ::tcflush(master_, TCIOFLUSH);
        std::uint8_t buffer[4096];
        while (::read(master_, buffer, sizeof buffer) > 0) {
        }
        out_.clear();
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
    std::size_t done = 0;
    while (done < out_.size()) {
        const ssize_t n = ::write(master_, out_.data() + done, out_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // the host is not reading: the rest waits
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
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
