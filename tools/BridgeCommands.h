// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge`: the USB-to-PS/2 bridge's firmware and its simulated board.
#pragma once

#include <PortSetting.h>

#include <CLI/CLI.hpp>

namespace tastra::tools {

void AddBridgeCommands(CLI::App& app, portgate::PortSetting setting);

// The subcommands, each in a file of its own.
void AddBridgeFlash(CLI::App& bridge, const portgate::PortSetting& setting);
void AddBridgeSimulate(CLI::App& bridge, const portgate::PortSetting& setting);

} // namespace tastra::tools
