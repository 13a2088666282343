// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad ports a computer offers, for `tastra port list`. Each backend finds its own ports
// (SimulatedDiscovery.h, SerioDiscovery.h, BridgeDiscovery.h); this asks the backends for real
// keypads in turn. The roots of sysfs,
// /dev and procfs are parameters, so that tests give folders of their own.
#pragma once

#include "PortSetting.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tastra::portgate {

struct FoundPort {
    std::string Value; // what TASTRA_PORT and --port take to select it
    PortKind Kind = PortKind::kSimulated;
    std::string Description;
    // A bridge answered on it, or it is a serio port bound to serio_raw. A serial device on which
    // none answered, or that another program holds, is found with this false.
    bool Answers = true;
};

// The ports of the backends for real keypads: the serio ports bound to serio_raw, then the
// serial devices a bridge may be on, each with whether a bridge answered on it.
std::vector<FoundPort> FindPorts(const std::filesystem::path& sysRoot,
                                 const std::filesystem::path& devRoot,
                                 const std::filesystem::path& procRoot = "/proc");

} // namespace tastra::portgate
