// SPDX-License-Identifier: GPL-3.0-or-later
// Which port the programs use, from the value of TASTRA_PORT (read once, in main):
//   a folder (or nothing)   the simulated port on that folder of keypad images (the default)
//   serio:PATH              a PS/2 port bound to the kernel's serio_raw driver (a character device)
//   serio:PORT              the same, named by the port (serio0), whatever its device is called now
//   serial:PATH[@BAUD]      our USB-to-PS/2 bridge on a tty (default 115200 baud)
// and the one function that makes the port driver from it.
#pragma once

#include "Clock.h"
#include "PortDriver.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::portgate {

enum class PortKind { kSimulated, kSerio, kSerial };

constexpr int kDefaultBaud = 115200;

struct PortSetting {
    PortKind Kind = PortKind::kSimulated;
    // The folder of the simulated keypads: TASTRA_PORT's folder, else the default one (which
    // `tastra keypad` also uses when a device is selected).
    std::filesystem::path Folder;
    std::filesystem::path Device; // serio and serial
    std::string SerioName;        // serio: the port's own name (serio0), in place of a Device
    int Baud = kDefaultBaud;      // serial
    std::string Error;            // not empty: the setting names no usable port, and says why
};

// `source` names where the value came from in the Error texts ("TASTRA_PORT=serial:..."); an
// option whose parser names it itself gives "".
PortSetting ParsePortSetting(const char* tastraPortEnv, const char* xdgDataHomeEnv,
                             const char* homeEnv, std::string_view source = "TASTRA_PORT=");

// "simulated keypads in FOLDER", "serio device PATH", "serio port PORT" or "serial bridge PATH at
// BAUD baud".
std::string Describe(const PortSetting& setting);

// Takes the reasons why a port cannot be used, one line each.
using Reporter = std::function<void(const std::string&)>;

// Writes "<program>: port: <reason>" to standard error and, with a UI log, appends the same line
// to it, so that a headless run shows why the driver did not load.
Reporter ReasonWriter(std::string program, std::optional<std::filesystem::path> uiLog);

// The port driver the setting selects. A setting with an Error gives a driver that never opens
// and reports that error at each attempt. `sysRoot` is where sysfs is mounted.
std::unique_ptr<PortDriver> MakePortDriver(const PortSetting& setting, const Clock& clock,
                                           Reporter report,
                                           const std::filesystem::path& sysRoot = "/sys");

// Why the selected port cannot be used now, every reason that applies; empty when it can. For a
// serio port that can be used, `device` (when given) takes the device node it was found at.
// `sysRoot` and `procRoot` are where sysfs and procfs are mounted.
std::vector<std::string> CheckPort(const PortSetting& setting,
                                   const std::filesystem::path& sysRoot = "/sys",
                                   std::filesystem::path* device = nullptr,
                                   const std::filesystem::path& procRoot = "/proc");

} // namespace tastra::portgate
