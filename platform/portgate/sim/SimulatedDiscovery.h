// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated backend's ports for the port list: folders of simulated keypads, each with what
// is plugged into it.
#pragma once

#include "PortDiscovery.h"
#include "PortSetting.h"

#include <filesystem>
#include <vector>

namespace tastra::portgate {

// The folder of simulated keypads as a found port: whether it is still to be made (with demo
// plugged in, on first use), and which keypad is plugged in, if any. Nothing is made here.
FoundPort SimulatedFolderPort(const std::filesystem::path& folder);

// The folders of simulated keypads there are: the default one, then `selected`'s folder when it
// selects another.
std::vector<FoundPort> FindSimulatedPorts(const std::filesystem::path& defaultFolder,
                                          const PortSetting& selected);

} // namespace tastra::portgate
