// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra station ...`: look at and talk to the windows of the station from a shell.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Adds the `station` subcommands to `app`. Each takes --port and works on that port's station
// (`ports`).
void AddStationCommands(CLI::App& app, PortChoice& ports);

} // namespace tastra::tools
