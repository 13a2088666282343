// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra port check`: which port TASTRA_PORT selects, and whether it can run.
#pragma once

#include <PortSetting.h>

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Adds the `port` subcommands to `app`, for the port `setting` that main read.
void AddPortCommands(CLI::App& app, portgate::PortSetting setting);

} // namespace tastra::tools
