// SPDX-License-Identifier: GPL-3.0-or-later
// The serio backend's ports for the port list: the serio ports bound to serio_raw as sysfs shows
// them.
#pragma once

#include "PortDiscovery.h"

#include <filesystem>
#include <vector>

namespace tastra::portgate {

// The serio ports bound to serio_raw, by name, each with its device node.
std::vector<FoundPort> FindSerioPorts(const std::filesystem::path& sysRoot);

} // namespace tastra::portgate
