// SPDX-License-Identifier: GPL-3.0-or-later
// Names of a port that do not depend on how it was written: its identity, by which two settings
// are found to name the same port; the key that names the port's own station and working folder;
// and the value that selects it in TASTRA_PORT or --port.
#pragma once

#include "PortSetting.h"

#include <filesystem>
#include <string>

namespace tastra::portgate {

// The port as one string, the same for each way of naming it that the system can tell apart:
// "folder:/full/path" of the simulated keypads, "serio:serio0" (a serio device is named by its
// port when sysfs below `sysRoot` leads from the device to one), "serio:/dev/NODE",
// "serial:/dev/NODE". Links are followed; a serial line's speed is no part of it.
std::string PortIdentity(const PortSetting& setting, const std::filesystem::path& sysRoot = "/sys");

// A short, readable name for folders, the same for the same identity: the identity's letters,
// digits, '.' and '_', each run of other characters made one '-', at most the last 32 of them,
// then '-' and the identity's FNV-1a hash in 8 hex digits ("tmp-line-a-3f2a9c01",
// "serio-serio0-0b51e7d2", "serial-dev-ttyUSB0-6c0e41f9"). Characters that cannot name a file
// never appear in it.
std::string PortKey(const std::string& identity);

// The value of TASTRA_PORT (or --port) that selects `setting`: its folder, serio:PORT,
// serio:PATH, or serial:PATH with @BAUD when the speed is not the default.
std::string PortValue(const PortSetting& setting);

} // namespace tastra::portgate
