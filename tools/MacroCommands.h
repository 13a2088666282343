// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra show` and `tastra make`: a keypad data file in key names, and a data file made from
// that text.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>

namespace tastra::tools {

// Adds `show` and `make` to `app`. `folder` gives the port folder chosen in main, where
// `show --keypad NAME` finds a simulated keypad. A file that cannot be read or written ends the
// command with exit code 1, text that make cannot read with exit code 2.
void AddMacroCommands(CLI::App& app, std::function<std::filesystem::path()> folder);

} // namespace tastra::tools
