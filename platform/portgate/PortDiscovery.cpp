// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortDiscovery.h"

#include "BridgeDiscovery.h"
#include "SerioDiscovery.h"

namespace tastra::portgate {

std::vector<FoundPort> FindPorts(const std::filesystem::path& sysRoot,
                                 const std::filesystem::path& devRoot,
                                 const std::filesystem::path& procRoot) {
    // Serio ports come first, then every serial device ProbeBridges returns, in its order, whether
    // a bridge answered on it or not.
    std::vector<FoundPort> found = FindSerioPorts(sysRoot);
    for (FoundPort& bridge : ProbeBridges(devRoot, procRoot))
        found.push_back(std::move(bridge));
    return found;
}

} // namespace tastra::portgate
