// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge`: the USB-to-PS/2 bridge's firmware and its simulated board.
#pragma once

#include "PortChoice.h"

#include <CLI/CLI.hpp>

namespace tastra::tools {

// Each subcommand takes --port: flash's serial device, simulate's folder of simulated keypads.
void AddBridgeCommands(CLI::App& app, PortChoice& ports);

// The subcommands, each in a file of its own.
void AddBridgeFlash(CLI::App& bridge, PortChoice& ports);
void AddBridgeSimulate(CLI::App& bridge, PortChoice& ports);

} // namespace tastra::tools
