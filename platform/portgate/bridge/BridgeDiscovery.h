// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge backend's ports for the port list: the serial devices on which our bridge answers,
// each asked without disturbing a program that holds it.
#pragma once

#include "BridgePort.h"
#include "PortDiscovery.h"

#include <filesystem>
#include <vector>

namespace tastra::portgate {

// The serial devices a bridge may be on, one name for each device: the rule's link
// (`devRoot`/tastra-bridge*), else a stable name under `devRoot`/serial/by-id, else the kernel's
// (ttyUSB*, ttyACM*). Sorted by name within each kind.
std::vector<std::filesystem::path> BridgeCandidates(const std::filesystem::path& devRoot);

// Asks each candidate, all at once, whether our bridge is on it: opens it alone (non-blocking,
// locked, exclusive) and waits, bounded by `waits`, for the board's greeting, as a job's open
// does. A device that another process holds is not opened at all, so a program using it is
// never disturbed (a pseudo-terminal is held by the program at its far end, which is no rival;
// the lock and the exclusive mode keep its other users out).
std::vector<FoundPort> ProbeBridges(const std::filesystem::path& devRoot,
                                    const std::filesystem::path& procRoot = "/proc",
                                    const BridgeWaits& waits = {});

} // namespace tastra::portgate
