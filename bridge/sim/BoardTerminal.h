// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board's serial line on a pseudo-terminal, in real time: a host opens the
// terminal's device and speaks to the firmware as to a board on a USB serial port. As the DTR
// line does on a stock board, every opening of the device resets the board, and what the board
// sent while no host had the device open is lost. The board's time is
// kept in step with the wall clock (the simulator runs faster than the chip and waits).
#pragma once

#include "Ps2Device.h"
#include "SimulatedBoard.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tastra::bridge {

class BoardTerminal {
public:
    // Opens a new pseudo-terminal in raw mode. `board` and `device` must outlive it; the device's
    // keypad powers up afresh at every opening, so that its fault counts run from the opening as
    // on the simulated port. Throws BoardError saying what failed.
    BoardTerminal(SimulatedBoard& board, Ps2Device& device);
    ~BoardTerminal();
    BoardTerminal(const BoardTerminal&) = delete;
    BoardTerminal& operator=(const BoardTerminal&) = delete;

    // The device a host opens, e.g. /dev/pts/3.
    const std::string& DevicePath() const { return path_; }

    // Runs for about `slice` of wall time: moves the host's bytes into the board and the board's
    // to the host, resets the board when a host opens the device, and runs the board up to the
    // wall clock. `keypadFd` (or -1) is a terminal keypad to wake for. Returns the host's
    // openings so far.
    int Step(std::chrono::microseconds slice, int keypadFd);

    // Resets the board now, as its reset button does.
    void PressReset();

    // A stock board runs its bootloader for a while after each reset by DTR before the firmware
    // starts; the board stays silent and deaf that long after each opening. Default none.
    void SetBootTime(std::chrono::milliseconds boot) { boot_ = boot; }

    // The board's time ahead (+) of or behind (-) the wall clock, in microseconds.
    std::int64_t LeadMicros() const;

private:
    void CheckHost();
    void ReadHost();
    void WriteHost();

    SimulatedBoard& board_;
    Ps2Device& device_;
    void Close();

    int master_ = -1;
    int slave_ = -1;   // held open: drops what no host took
    int inotify_ = -1; // tells each opening and closing of the device
    int hosts_ = 0;    // the device's openings not yet closed
    std::string path_;
    bool hostThere_ = false;
    int openings_ = 0;
    std::vector<std::uint8_t> out_; // the board's bytes not yet taken by the terminal
    std::chrono::milliseconds boot_{0};
    std::optional<std::chrono::steady_clock::time_point> bootEnds_;
    std::chrono::steady_clock::time_point wallStart_;
    std::int64_t boardStart_ = 0;
};

} // namespace tastra::bridge
