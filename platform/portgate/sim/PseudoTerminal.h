// SPDX-License-Identifier: GPL-3.0-or-later
// A new pseudo-terminal for a program that plays a device on it (a keypad, the simulated
// bridge board): a host opens its device as it would a real port.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tastra::portgate {

struct TerminalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Both ends of a pseudo-terminal; the caller closes them.
struct PseudoTerminal {
    int Master = -1;  // the player's end, non-blocking
    int Slave = -1;   // held open by the player, so that the terminal stays up between hosts
    std::string Path; // the device a host opens, e.g. /dev/pts/3
};

// Opens a pseudo-terminal whose bytes pass as they are, both ways: no echo, no line editing, no
// CR/LF mapping, so a host needs no terminal settings of its own. `slaveFlags` are added to the
// held end's open flags. Throws TerminalError saying what failed, with nothing left open.
PseudoTerminal OpenPseudoTerminal(int slaveFlags = 0);

// Writes what `out` holds to the player's end (non-blocking) and takes what went out off its
// front; what the host has no room for yet stays for later. 0, or the errno of a write that
// failed otherwise than for room (the host hung up).
int WriteToHost(int master, std::vector<std::uint8_t>& out);

} // namespace tastra::portgate
