// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadServer.h"

#include <cerrno>

#include <unistd.h>

namespace tastra::portgate {

// The terminal opens here; when OpenPseudoTerminal throws, no server is made. burst_ groups host
// bytes that arrive less than `quietMicros` apart.
KeypadServer::KeypadServer(SimulatedKeypad& keypad, const Clock& clock, std::int64_t quietMicros)
    : keypad_(keypad), clock_(clock), burst_(quietMicros) {
    const PseudoTerminal terminal = OpenPseudoTerminal();
    master_ = terminal.Master;
    slave_ = terminal.Slave;
    path_ = terminal.Path;
}

KeypadServer::~KeypadServer() {
    HangUp();
}

// Safe to call again: both descriptors are -1 afterwards, and closing the held slave lets the host
// see the device go.
void KeypadServer::HangUp() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

bool KeypadServer::Pump() {
    // Reading comes first, so that new bytes extend the burst before Deliver decides whether it is
    // over.
    if (master_ < 0 || !ReadHost())
        return false;
    if (const auto burst = burst_.Deliver(keypad_, clock_.NowMicros());
        !burst.empty() && OnReceived)
        OnReceived(burst);
    // Answers taken before a lost link are still written; the hang-up comes after them.
    const bool linkHolds = TakeAnswers();
    if (!WriteAnswers())
        return false;
    if (!linkHolds)
        HangUp();
    return linkHolds;
}

bool KeypadServer::ReadHost() {
    std::uint8_t buffer[4096];
    for (;;) {
        // The master is non-blocking, so reading stops at EAGAIN; an end of file or any other
        // error means the terminal is gone.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            burst_.Add({buffer, static_cast<std::size_t>(n)}, clock_.NowMicros());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        HangUp(); // the terminal is gone
        return false;
    }
}

// False when the link is lost before the next answer byte (the fault `fetch-fails`).
bool KeypadServer::TakeAnswers() {
    while (auto byte = keypad_.TakeArrived()) {
        const auto lostFrom = keypad_.Fault(FaultKind::kFetchFails);
        // The byte about to be sent is number answered_ + 1; with `fetch-fails 1` the first answer
        // is already lost, and the byte taken is dropped.
        if (lostFrom && answered_ + 1 >= *lostFrom)
            return false;
        ++answered_;
        out_.push_back(*byte);
    }
    return true;
}

bool KeypadServer::WriteAnswers() {
    // A host that is not reading leaves the rest waiting for room; one that went hangs up.
    if (WriteToHost(master_, out_) == 0)
        return true;
    HangUp();
    return false;
}

std::optional<std::int64_t> KeypadServer::NextDueMicros() const {
    return burst_.Due(keypad_.NextArrivalMicros());
}

} // namespace tastra::portgate
