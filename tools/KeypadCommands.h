// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra keypad ...`: the simulated keypads in the port folder: list, create, plug, unplug,
// show, faults, and serving one on a pseudo-terminal.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>

namespace tastra::tools {

// Adds the `keypad` subcommands to `app`. `folder` gives the port folder chosen in main. A
// command that fails prints "tastra: " and a text naming the file and ends with exit code 1.
void AddKeypadCommands(CLI::App& app, std::function<std::filesystem::path()> folder);

} // namespace tastra::tools
