// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ps2Device.h"

#include <algorithm>
#include <stdexcept>

namespace tastra::bridge {

namespace {

// The host must have let go of the clock this long before the keypad starts a byte.
constexpr std::int64_t kClockFreeCycles = 50 * kCyclesPerMicro;

// The host's request for the keypad's last byte again.
constexpr std::uint8_t kResend = 0xFE;

// The glitch of a fault: the clock goes up this long after a falling edge, for this long.
constexpr std::int64_t kGlitchAfterCycles = 15 * kCyclesPerMicro;
constexpr std::int64_t kGlitchCycles = 3 * kCyclesPerMicro;
// The late clock of a fault comes this much later than the keypad's clock would.
constexpr std::int64_t kSlowCycles = 100 * kCyclesPerMicro;

} // namespace

Ps2Device::Ps2Device(SimulatedBoard& board, BoardKeypad& keypad, int clockHz, WireFaults faults)
    : board_(board), keypad_(keypad), faults_(faults) {
    if (clockHz < kMinClockHz || clockHz > kMaxClockHz)
        throw std::invalid_argument("a PS/2 clock runs at 10000 to 16700 Hz");
    half_ = 16'000'000 / (2 * static_cast<std::int64_t>(clockHz));
    quarter_ = half_ / 2;
    board_.OnBoardLines = [this] { LinesChanged(); };
    PowerUp();
}

Ps2Device::~Ps2Device() {
    board_.OnBoardLines = nullptr;
    if (timer_)
        board_.Cancel(*timer_);
}

void Ps2Device::After(std::int64_t cycles, void (Ps2Device::*step)()) {
    if (timer_)
        board_.Cancel(*timer_);
    timer_ = board_.At(board_.NowCycles() + cycles, [this, step] {
        timer_.reset();
        (this->*step)();
    });
}

void Ps2Device::PowerUp() {
    if (timer_)
        board_.Cancel(*timer_);
    timer_.reset();
    PullClock(false);
    board_.DevicePull(Line::kData, false);
    state_ = State::kIdle;
    out_.reset();
    retry_ = false;
    last_.reset();
    deferred_.reset();
    keypadSpokeLast_ = false;
    resending_ = false;
    resends_ = 0;
    sent_ = sendsStarted_ = taken_ = takesStarted_ = aborted_ = badFromHost_ = 0;
    inhibitsInPulse_ = 0;
    boardHadClock_ = board_.BoardPulls(Line::kClock);
    clockFreeSince_ = boardHadClock_ ? -1 : board_.NowCycles();
    keypad_.PowerUp();
    After(1, &Ps2Device::Evaluate);
}

void Ps2Device::Kick() {
    if (state_ == State::kIdle)
        After(1, &Ps2Device::Evaluate);
}

void Ps2Device::LinesChanged() {
    const bool boardHasClock = board_.BoardPulls(Line::kClock);
    if (boardHasClock && !boardHadClock_ && holdingClock_)
        ++inhibitsInPulse_;
    boardHadClock_ = boardHasClock;
    if (boardHasClock)
        clockFreeSince_ = -1;
    else if (clockFreeSince_ < 0)
        clockFreeSince_ = board_.NowCycles();
    if (state_ == State::kIdle)
        After(1, &Ps2Device::Evaluate);
}

void Ps2Device::PullClock(bool low) {
    holdingClock_ = low;
    board_.DevicePull(Line::kClock, low);
}

void Ps2Device::Idle() {
    state_ = State::kIdle;
    ownClockUp_ = board_.NowCycles();
    PullClock(false);
    board_.DevicePull(Line::kData, false);
    After(2 * half_, &Ps2Device::Evaluate);
}

void Ps2Device::Hang() {
    state_ = State::kHung;
    PullClock(false);
    board_.DevicePull(Line::kData, false);
    if (timer_)
        board_.Cancel(*timer_);
    timer_.reset();
}

// The keypad looks at the wire: a request to send comes first, then its own bytes.
void Ps2Device::Evaluate() {
    if (state_ != State::kIdle)
        return;
    const bool inhibited = board_.BoardPulls(Line::kClock);
    if (!inhibited && board_.BoardPulls(Line::kData)) {
        if (!keypad_.Present())
            return; // no keypad, no clock: the host's wait runs out
        state_ = State::kTaking;
        clocks_ = 0;
        taking_ = 0;
        takenOnes_ = 0;
        stopSeen_ = false;
        ++takesStarted_;
        noAckThis_ = faults_.noAck && *faults_.noAck == takesStarted_;
        stallThis_ = faults_.stallTaking && *faults_.stallTaking == takesStarted_;
        After(2 * half_, &Ps2Device::TakeFall);
        return;
    }
    keypad_.Pump();
    if (!inhibited && clockFreeSince_ >= 0) {
        // The clock has been high this long, let go by the host and by the keypad's own last
        // pulse: a change of the host's lines must not start a byte sooner.
        const std::int64_t freeFor = board_.NowCycles() - std::max(clockFreeSince_, ownClockUp_);
        if (!out_)
            out_ = keypad_.TakeByte(board_.BoardClock().NowMicros());
        if (out_ && freeFor < kClockFreeCycles) {
            After(kClockFreeCycles - freeFor, &Ps2Device::Evaluate);
            return;
        }
        if (out_) {
            StartSend(*out_);
            return;
        }
    }
    if (const auto due = keypad_.NextDueMicros()) {
        const std::int64_t at = *due * kCyclesPerMicro;
        After(std::max<std::int64_t>(1, at - board_.NowCycles()), &Ps2Device::Evaluate);
    }
}

// ---- The keypad sends ------------------------------------------------------------------------

void Ps2Device::StartSend(BoardKeypad::Outgoing out) {
    state_ = State::kSending;
    int ones = 0;
    bits_[0] = false; // start bit
    for (int i = 0; i < 8; ++i) {
        bits_[1 + i] = (out.byte >> i) & 1;
        ones += bits_[1 + i];
    }
    const bool first = !retry_;
    if (first)
        ++sendsStarted_;
    retry_ = false;
    const auto isThis = [&](const std::optional<long long>& fault) {
        return fault && *fault == sendsStarted_;
    };
    badAlwaysThis_ = isThis(faults_.badParity) || (resending_ && out.badParity);
    resending_ = false;
    const bool badParity = out.badParity || badAlwaysThis_;
    bits_[9] = (ones % 2 == 0) != badParity; // odd parity, unless the byte is to go bad
    bits_[10] = true;                        // stop bit
    bit_ = 0;
    stallThis_ = isThis(faults_.stallSending);
    glitchThis_ = first && isThis(faults_.glitchSending);
    slowThis_ = first && isThis(faults_.slowSending);
    SendData();
}

void Ps2Device::SendData() {
    board_.DevicePull(Line::kData, !bits_[bit_]);
    if (slowThis_ && bit_ == 5) {
        slowThis_ = false;
        After(quarter_ + kSlowCycles, &Ps2Device::SendFall);
        return;
    }
    After(quarter_, &Ps2Device::SendFall);
}

void Ps2Device::SendFall() {
    if (board_.BoardPulls(Line::kClock)) {
        AbortSend();
        return;
    }
    if (stallThis_ && bit_ == 5) {
        Hang();
        return;
    }
    PullClock(true);
    if (glitchThis_ && bit_ == 4) {
        After(kGlitchAfterCycles, &Ps2Device::GlitchUp);
        return;
    }
    After(half_, &Ps2Device::SendRise);
}

void Ps2Device::GlitchUp() {
    PullClock(false);
    After(kGlitchCycles, &Ps2Device::GlitchDown);
}

void Ps2Device::GlitchDown() {
    glitchThis_ = false;
    PullClock(true);
    After(half_ - kGlitchAfterCycles - kGlitchCycles, &Ps2Device::SendRise);
}

void Ps2Device::SendRise() {
    PullClock(false);
    if (bit_ == 10) {
        ++sent_;
        last_ = BoardKeypad::Outgoing{out_->resent >= 0 ? static_cast<std::uint8_t>(out_->resent)
                                                        : out_->byte,
                                      badAlwaysThis_};
        out_.reset();
        if (deferred_) {
            out_ = deferred_;
            retry_ = deferredRetry_;
            deferred_.reset();
        }
        stallThis_ = false;
        keypadSpokeLast_ = true;
        Idle();
        return;
    }
    // A host that holds the clock now wants the wire: the byte is given up and sent again.
    if (board_.BoardPulls(Line::kClock)) {
        AbortSend();
        return;
    }
    ++bit_;
    After(quarter_, &Ps2Device::SendData);
}

void Ps2Device::AbortSend() {
    ++aborted_;
    retry_ = true;
    state_ = State::kIdle;
    PullClock(false);
    board_.DevicePull(Line::kData, false);
    // out_ stays: it goes first when the wire is free again.
    After(1, &Ps2Device::Evaluate);
}

// ---- The keypad takes the host's byte --------------------------------------------------------

void Ps2Device::TakeFall() {
    ++clocks_;
    if (stallThis_ && clocks_ == 5) {
        Hang();
        return;
    }
    PullClock(true);
    After(half_, &Ps2Device::TakeRise);
}

void Ps2Device::TakeRise() {
    PullClock(false);
    const bool bit = board_.LineHigh(Line::kData);
    if (clocks_ <= 8) {
        taking_ |= (bit ? 1 : 0) << (clocks_ - 1);
        takenOnes_ += bit;
    } else if (clocks_ == 9) {
        takenOnes_ += bit;
    } else if (clocks_ == 10) {
        stopSeen_ = bit;
    }
    if (clocks_ == 10) {
        After(quarter_, &Ps2Device::TakeAck);
    } else if (clocks_ == 11) {
        After(quarter_, &Ps2Device::TakeDone);
    } else {
        After(half_, &Ps2Device::TakeFall);
    }
}

void Ps2Device::TakeAck() {
    if (!noAckThis_)
        board_.DevicePull(Line::kData, true);
    After(quarter_, &Ps2Device::TakeFall);
}

void Ps2Device::TakeDone() {
    board_.DevicePull(Line::kData, false);
    const bool good = takenOnes_ % 2 == 1 && stopSeen_;
    if (!good)
        ++badFromHost_;
    if (good && !noAckThis_ && taking_ == kResend && keypadSpokeLast_ && last_) {
        // The host asks for the keypad's last byte again: it goes before anything else. A 0xFE
        // that follows a byte of the host's is data (a frame's byte), not a Resend.
        ++resends_;
        if (out_ && !deferred_) {
            deferred_ = out_;
            deferredRetry_ = retry_;
        }
        out_ = last_;
        retry_ = true;
        resending_ = true;
    } else if (good && !noAckThis_) {
        ++taken_;
        keypadSpokeLast_ = false;
        keypad_.Took(static_cast<std::uint8_t>(taking_), board_.BoardClock().NowMicros());
    }
    stallThis_ = false;
    noAckThis_ = false;
    Idle();
}

} // namespace tastra::bridge
