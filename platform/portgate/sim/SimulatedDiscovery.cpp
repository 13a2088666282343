// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedDiscovery.h"

#include "PortFolder.h"

#include <system_error>

namespace tastra::portgate {

namespace fs = std::filesystem;

// Describes the folder without creating or changing anything: a path that is not a folder, or
// whose check fails (the error code keeps is_directory from throwing), is shown as made on first
// use; otherwise PortFolder tells which keypad is plugged in.
FoundPort SimulatedFolderPort(const fs::path& folder) {
    std::string description = "simulated keypads";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        description += ", made with demo plugged in on first use";
    else if (const auto plugged = PortFolder(folder).Plugged())
        description += ", " + *plugged + " plugged in";
    else
        description += ", none plugged in";
    return {folder.string(), PortKind::kSimulated, description, true};
}

std::vector<FoundPort> FindSimulatedPorts(const fs::path& defaultFolder,
                                          const PortSetting& selected) {
    std::vector<FoundPort> found{SimulatedFolderPort(defaultFolder)};
    // The selected folder is added only for a simulated setting that names a different path, so
    // the default folder is never listed twice.
    if (selected.Kind == PortKind::kSimulated && selected.Folder != defaultFolder)
        found.push_back(SimulatedFolderPort(selected.Folder));
    return found;
}

} // namespace tastra::portgate
