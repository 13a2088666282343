// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeCommands.h"

namespace tastra::tools {

void AddBridgeCommands(CLI::App& app, PortChoice& ports) {
    CLI::App* cmd = app.add_subcommand("bridge", "the USB-to-PS/2 bridge: firmware and simulation");
    // CLI11 rejects `bridge` unless it is followed by exactly one subcommand, flash or simulate.
    cmd->require_subcommand(1);
    AddBridgeFlash(*cmd, ports);
    AddBridgeSimulate(*cmd, ports);
}

} // namespace tastra::tools
