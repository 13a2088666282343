// SPDX-License-Identifier: GPL-3.0-or-later
// What the bridge finds on its PS/2 wire, said for someone who has just wired a board: whether
// the pull-ups and the keypad's power are there, which line is stuck low, whether a keypad
// answers its reset, and where the lines go when nothing answers. Qt-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tastra::tools {

// The lines as the board reads them while nobody drives them.
struct WireLines {
    bool ClockHigh = true;
    bool DataHigh = true;
};

// Whether a keypad answered a keyboard reset (0xFF) with 0xFA and then 0xAA.
enum class ResetAnswer { kAnswered, kSilent, kNotTried };

// One short line per finding, in the order a builder checks them. `lines` is nothing when the
// board does not say (older firmware).
std::vector<std::string> DiagnoseWiring(std::optional<WireLines> lines, ResetAnswer reset);

} // namespace tastra::tools
