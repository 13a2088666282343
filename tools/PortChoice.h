// SPDX-License-Identifier: GPL-3.0-or-later
// The port a command works on, from the command line: a command that opens the port, starts
// Padlink or works on the simulated keypads takes `--port SETTING` (the values of TASTRA_PORT);
// without it, TASTRA_PORT's port. Which station, working folder and Padlink environment the port
// gets is link::PortPlaces's rule.
#pragma once

#include <PortPlaces.h>

#include <CLI/CLI.hpp>

namespace tastra::tools {

using link::PortKinds;

class PortChoice : public link::PortPlaces {
public:
    using PortPlaces::PortPlaces;

    // Adds `--port SETTING` to `command`. A value that names no port is a usage error that says
    // why; with kFolderOnly, so is a device.
    void AddOption(CLI::App& command, PortKinds kinds = PortKinds::kAny);
};

} // namespace tastra::tools
