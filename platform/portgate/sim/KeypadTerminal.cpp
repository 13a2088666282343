// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadTerminal.h"

#include <cerrno>

#include <unistd.h>

namespace tastra::portgate {

// Opens the terminal at construction; when OpenPseudoTerminal throws, no terminal object exists.
// burst_ gathers host bytes into frames by the quiet time.
KeypadTerminal::KeypadTerminal(KeypadWire& wire, const Clock& clock, std::int64_t quietMicros)
    : wire_(wire), clock_(clock), burst_(quietMicros) {
    const PseudoTerminal terminal = OpenPseudoTerminal();
    master_ = terminal.Master;
    slave_ = terminal.Slave;
    path_ = terminal.Path;
}

KeypadTerminal::~KeypadTerminal() {
    HangUp();
}

// Leaves both descriptors -1, so repeated calls close nothing twice.
void KeypadTerminal::HangUp() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

bool KeypadTerminal::Pump() {
    // Host bytes are read before delivery, so a burst still growing is not cut short.
    if (master_ < 0 || !ReadHost())
        return false;
    if (const auto burst = burst_.Deliver(wire_, clock_.NowMicros()); !burst.empty() && OnReceived)
        OnReceived(burst);
    // On a lost link, the answers already taken are written before the hang-up.
    const bool linkHolds = TakeAnswers();
    if (!WriteAnswers())
        return false;
    if (!linkHolds)
        HangUp();
    return linkHolds;
}

bool KeypadTerminal::ReadHost() {
    std::uint8_t buffer[4096];
    for (;;) {
        // Non-blocking reads drain the terminal until EAGAIN; end of file or another error hangs
        // up.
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
bool KeypadTerminal::TakeAnswers() {
    while (auto byte = wire_.TakeArrived()) {
        const auto lostFrom = wire_.Fault(FaultKind::kFetchFails);
        // With `fetch-fails N`, the N-th answer byte and the ones after it never reach the host;
        // the byte in hand is discarded.
        if (lostFrom && answered_ + 1 >= *lostFrom)
            return false;
        ++answered_;
        out_.push_back(*byte);
    }
    return true;
}

bool KeypadTerminal::WriteAnswers() {
    // A host that is not reading leaves the rest waiting for room; one that went hangs up.
    if (WriteToHost(master_, out_) == 0)
        return true;
    HangUp();
    return false;
}

std::optional<std::int64_t> KeypadTerminal::NextDueMicros() const {
    return burst_.Due(wire_.NextArrivalMicros());
}

} // namespace tastra::portgate
