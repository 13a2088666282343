// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeCommands.h"

namespace tastra::tools {

void AddBridgeCommands(CLI::App& app, portgate::PortSetting setting) {
    CLI::App* cmd = app.add_subcommand("bridge", "the USB-to-PS/2 bridge: firmware and simulation");
    cmd->require_subcommand(1);
    AddBridgeFlash(*cmd, setting);
    AddBridgeSimulate(*cmd, setting);
}

} // namespace tastra::tools
