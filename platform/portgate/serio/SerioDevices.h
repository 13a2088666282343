// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel says about serio ports and the processes that hold a device, read from sysfs
// and procfs (whose mount points are parameters, so that tests give folders of their own).
//
// The kernel names a serio_raw device anew each time a port is bound to serio_raw
// (serio_raw0, serio_raw1, ...), so a device node is no lasting name for a keypad's port; the
// port's own name (serio0) is. sysfs leads from the port to its current device:
//   SYS/bus/serio/devices/serio0/driver       -> .../drivers/serio_raw (the bound driver)
//   SYS/bus/serio/devices/serio0/id/type      01 untranslated, 06 translated by the controller
//   SYS/bus/serio/devices/serio0/misc/NAME/dev  "10:58", the device's numbers
//   SYS/bus/serio/devices/serio0/misc/NAME/uevent  DEVNAME=serio_raw1, its node under /dev
// and back from a device's numbers to its port: SYS/dev/char/10:58/device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tastra::portgate {

// One serio port as sysfs shows it.
struct SerioPortState {
    bool Exists = false;
    std::string Driver;           // the bound driver's name, empty when none is bound
    std::filesystem::path Node;   // the serio_raw device's node, when bound to serio_raw
    std::optional<dev_t> Numbers; // the numbers sysfs gives that device
    bool Translated = false;      // the controller translates the port's bytes
};

inline constexpr const char* kSerioRawDriver = "serio_raw";

// A port name as TASTRA_PORT gives it (serio0): a name without a folder.
bool IsSerioPortName(const std::string& value);

SerioPortState LookUpSerioPort(const std::filesystem::path& sysRoot, const std::string& port);

// The serio port whose serio_raw device has these numbers; empty when it is none.
std::string SerioPortOf(const std::filesystem::path& sysRoot, dev_t numbers);

// The ports bound to serio_raw, by name.
std::vector<std::string> RawBoundPorts(const std::filesystem::path& sysRoot);

// The processes other than this one that hold the character device with these numbers open,
// each as "NAME (pid N)", by pid. Processes whose descriptors this user may not see are not
// among them.
std::vector<std::string> DeviceHolders(const std::filesystem::path& procRoot, dev_t numbers);

// "10:58"
std::string NumbersText(dev_t numbers);

} // namespace tastra::portgate
