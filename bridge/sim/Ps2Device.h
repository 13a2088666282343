// SPDX-License-Identifier: GPL-3.0-or-later
// The device side of the PS/2 wire on the simulated board's pins, as a keypad drives it: it
// clocks at a chosen rate (10 to 16.7 kHz), clocks out the keypad's bytes (start bit, eight data
// bits least significant first, odd parity, stop bit) while the host lets it, gives up a byte the
// host inhibits before its last clock and sends it again later, answers a request to send by
// clocking the host's byte in and acknowledging it, sends its last byte again when the host asks
// with Resend (0xFE), and gives no clock at all while no keypad is there.
#pragma once

#include "BoardKeypad.h"
#include "SimulatedBoard.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tastra::bridge {

// Faults of the wire that the keypad model has no word for. Counts run from the keypad's power-up
// (the board's start, or its terminal's opening); each names one byte, the first being 1.
struct WireFaults {
    // The keypad stops clocking in the middle of the N-th byte it sends, and gives no clock
    // after that: it hangs.
    std::optional<long long> stallSending = std::nullopt;
    // The same in the middle of the N-th byte it takes from the host.
    std::optional<long long> stallTaking = std::nullopt;
    // The keypad clocks the N-th byte from the host in but does not acknowledge it (and does not
    // take it).
    std::optional<long long> noAck = std::nullopt;
    // The N-th byte the keypad sends has a wrong parity every time it goes, Resends included.
    std::optional<long long> badParity = std::nullopt;
    // The clock line bounces up for a moment in the low half of a clock of the N-th byte the
    // keypad sends: one falling edge more than the keypad's clocks (its first sending only).
    std::optional<long long> glitchSending = std::nullopt;
    // One clock of the N-th byte the keypad sends comes later than the slowest keypad clock
    // would: the clock stays high 100 us longer before it (its first sending only).
    std::optional<long long> slowSending = std::nullopt;
};

inline constexpr int kMinClockHz = 10'000;
inline constexpr int kMaxClockHz = 16'700;

class Ps2Device {
public:
    // `board` and `keypad` must outlive the device. The clock rate must lie within
    // kMinClockHz..kMaxClockHz.
    Ps2Device(SimulatedBoard& board, BoardKeypad& keypad, int clockHz, WireFaults faults = {});
    ~Ps2Device();
    Ps2Device(const Ps2Device&) = delete;
    Ps2Device& operator=(const Ps2Device&) = delete;

    // The keypad gets power afresh: nothing is on the wire, the fault counts start again.
    void PowerUp();
    // Something new may be waiting behind the wire (a terminal keypad's bytes).
    void Kick();

    // What went over the wire since power-up, for tests.
    long long BytesSent() const { return sent_; }
    long long BytesTaken() const { return taken_; }
    long long SendsAborted() const { return aborted_; }
    long long BadBytesFromHost() const { return badFromHost_; } // wrong parity or stop bit
    long long ResendsTaken() const { return resends_; }         // the host asked for a byte again
    // The host took the clock while the keypad held it low for a pulse: an inhibit that
    // overlaps the keypad's clock is shorter than it looks to the host.
    long long InhibitsInPulse() const { return inhibitsInPulse_; }
    bool Hung() const { return state_ == State::kHung; }

private:
    enum class State { kIdle, kSending, kTaking, kHung };

    void After(std::int64_t cycles, void (Ps2Device::*step)());
    void Evaluate();
    void LinesChanged();

    void StartSend(BoardKeypad::Outgoing out);
    void SendData();
    void SendFall();
    void GlitchUp();
    void GlitchDown();
    void SendRise();
    void AbortSend();

    void TakeFall();
    void TakeRise();
    void TakeAck();
    void TakeDone();

    void Hang();
    void Idle();
    void PullClock(bool low);

    SimulatedBoard& board_;
    BoardKeypad& keypad_;
    WireFaults faults_;
    std::int64_t half_;    // cycles of half a clock period
    std::int64_t quarter_; // cycles of a quarter
    std::optional<SimulatedBoard::TimerId> timer_;
    State state_ = State::kIdle;

    std::optional<BoardKeypad::Outgoing> out_; // the byte being sent, or given up and waiting
    std::array<bool, 11> bits_{};
    int bit_ = 0;
    bool stallThis_ = false;
    bool retry_ = false; // out_ was given up once and goes again
    bool glitchThis_ = false;
    bool badAlwaysThis_ = false; // the byte going out is bad however often it goes
    bool resending_ = false;     // out_ goes again because the host asked
    bool slowThis_ = false;
    // The last byte that went whole, which a Resend asks for; and the byte that was to go next
    // when the host asked, which waits until it has gone again.
    std::optional<BoardKeypad::Outgoing> last_;
    std::optional<BoardKeypad::Outgoing> deferred_;
    bool deferredRetry_ = false;
    bool keypadSpokeLast_ = false; // the last byte on the wire was the keypad's

    int clocks_ = 0; // clocks given for the host's byte
    int taking_ = 0; // the host's byte being clocked in
    int takenOnes_ = 0;
    bool stopSeen_ = false;
    bool noAckThis_ = false;

    std::int64_t clockFreeSince_ = 0; // when the host last let go of the clock
    std::int64_t ownClockUp_ = 0;     // when the keypad's own last clock pulse ended
    long long sent_ = 0;
    long long sendsStarted_ = 0;
    long long taken_ = 0;
    long long takesStarted_ = 0;
    long long aborted_ = 0;
    long long badFromHost_ = 0;
    long long resends_ = 0;
    long long inhibitsInPulse_ = 0;
    bool boardHadClock_ = false;
    bool holdingClock_ = false;
};

} // namespace tastra::bridge
