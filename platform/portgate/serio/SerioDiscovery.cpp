// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerioDiscovery.h"

#include "SerioDevices.h"

namespace tastra::portgate {

// Each port bound to serio_raw becomes one entry named "serio:" plus its port, for example
// "serio:serio0". Its description gives the device node, or says none is registered yet, and warns
// when the controller translates the port's bytes.
std::vector<FoundPort> FindSerioPorts(const std::filesystem::path& sysRoot) {
    std::vector<FoundPort> found;
    for (const std::string& port : RawBoundPorts(sysRoot)) {
        const SerioPortState state = LookUpSerioPort(sysRoot, port);
        std::string description = "serio port " + port;
        description += state.Node.empty() ? ", bound to serio_raw, no device yet"
                                          : ", device " + state.Node.string();
        if (state.Translated)
            description += "; its bytes are translated (start Linux with i8042.direct=1)";
        found.push_back({"serio:" + port, PortKind::kSerio, description, true});
    }
    return found;
}

} // namespace tastra::portgate
