// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra show` and `tastra make`: a keypad data file in key names, and a data file made from
// that text.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Adds `show` and `make` to `app`. `show --keypad NAME` finds a simulated keypad in the port
// folder of `ports` (show's --port FOLDER, else TASTRA_PORT's). A file that cannot be read or
// written ends the command with exit code 1, text that make cannot read with exit code 2.
void AddMacroCommands(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
