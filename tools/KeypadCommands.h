// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra keypad ...`: the simulated keypads in the port folder: list, create, plug, unplug,
// show, faults, and serving one on a pseudo-terminal.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Adds the `keypad` subcommands to `app`. Each works on the port folder of `ports` (its --port
// FOLDER, else TASTRA_PORT's, else the default one when TASTRA_PORT names a device). A command
// that fails prints "tastra: " and a text naming the file and ends with exit code 1.
void AddKeypadCommands(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
