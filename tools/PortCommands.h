// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra port check`: which port TASTRA_PORT (or --port) selects, and whether it can run.
// `tastra port list`: the ports this computer offers, the selected one marked.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace tastra::tools {

// Adds the `port` subcommands to `app`. `systemRoot` is the root below which the system's files
// are read: the set-up a PS/2 port needs (etc/, proc/cmdline), and for the list, sysfs (sys/)
// and the devices (dev/); "/" but in tests.
void AddPortCommands(CLI::App& app, PortChoice& ports, std::filesystem::path systemRoot);

} // namespace tastra::tools
