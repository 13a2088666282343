// SPDX-License-Identifier: GPL-3.0-or-later
// Serves a simulated keypad on a new pseudo-terminal (`tastra keypad serve`), so that the serio
// backend can be driven end to end without the hardware: what a host writes to the terminal
// reaches the keypad, and what the keypad answers is written back as its wire delivers it. The
// terminal is put in raw mode here, so a host needs no terminal settings of its own, and it stays
// up while hosts open and close it.
//
// A pseudo-terminal carries bytes, not requests: bytes that come in one burst, with no pause of
// `quietMicros` between them, reach the keypad as one frame, as the host wrote them with one
// request. The host's frames are whole writes and its separate requests come at its timer ticks,
// far apart.
//
// The fault `fetch-fails N` of the keypad's image is a lost link here: instead of the N-th byte
// the keypad would send, the terminal hangs up (byte counts run from the terminal's opening).
#pragma once

#include "Clock.h"
#include "HostBurst.h"
#include "PseudoTerminal.h"
#include "SimulatedKeypad.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

class KeypadServer {
public:
    // Opens a new pseudo-terminal in raw mode. `keypad` and `clock` must outlive the terminal.
    // Throws TerminalError saying what failed.
    KeypadServer(SimulatedKeypad& keypad, const Clock& clock, std::int64_t quietMicros);
    ~KeypadServer();
    KeypadServer(const KeypadServer&) = delete;
    KeypadServer& operator=(const KeypadServer&) = delete;

    // The device a host opens, e.g. /dev/pts/3.
    const std::string& DevicePath() const { return path_; }
    // The keypad's side of the terminal, to wait on (readable: the host wrote; writable: room
    // for answers). -1 once hung up.
    int Fd() const { return master_; }

    // Carries what is due both ways without blocking: the host's bytes to the keypad once their
    // burst is over, the keypad's answers whose time has come to the host. False once the
    // terminal has hung up.
    bool Pump();
    // When Pump has work though nothing comes in: the end of a burst or an answer's arrival.
    std::optional<std::int64_t> NextDueMicros() const;
    // Answers are waiting for room in the terminal.
    bool Blocked() const { return !out_.empty(); }
    // The keypad's side closes: the host sees the device go away.
    void HangUp();

    // Called with each burst as the keypad receives it, for tests and traces.
    std::function<void(std::span<const std::uint8_t>)> OnReceived;

private:
    bool ReadHost();
    bool TakeAnswers();
    bool WriteAnswers();

    SimulatedKeypad& keypad_;
    const Clock& clock_;
    int master_ = -1;
    int slave_ = -1; // held open, so the terminal stays up between hosts
    std::string path_;
    HostBurst burst_;
    std::vector<std::uint8_t> out_; // answers that have arrived, not yet written
    long long answered_ = 0;        // answer bytes the keypad has sent
};

} // namespace tastra::portgate
