// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad ports a computer offers, for `tastra port list`: the serio ports bound to serio_raw
// as sysfs shows them, and the serial devices on which our bridge answers. The roots of sysfs,
// /dev and procfs are parameters, so that tests give folders of their own.
#pragma once

#include "BridgePort.h"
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

// The serio ports bound to serio_raw, by name, each with its device node.
std::vector<FoundPort> FindSerioPorts(const std::filesystem::path& sysRoot);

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
