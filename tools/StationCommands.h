// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra station ...`: look at and talk to the windows of the station from a shell.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>

namespace tastra::tools {

// Adds the `station` subcommands to `app`. `folder` is called when a command runs and gives the
// station folder chosen in main.
void AddStationCommands(CLI::App& app, std::function<std::filesystem::path()> folder);

} // namespace tastra::tools
