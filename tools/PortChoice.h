// SPDX-License-Identifier: GPL-3.0-or-later
// The port a command works on, and the places that go with it. A command that opens the port,
// starts Padlink or works on the simulated keypads takes `--port SETTING` (the values of
// TASTRA_PORT); without it, TASTRA_PORT's port.
//
// Lines on several ports run side by side, each with its own Padlink, so each port has its own
// station (where its Padlink's window, the job lock and the clients meet) and working folder:
// - the port TASTRA_PORT selects (the default port when unset) keeps the station and working
//   folder chosen from TASTRA_STATION and TASTRA_HOME as always, which Mirrorpad shares;
// - any other port gets `STATION`/ports/KEY and `WORKING`/ports/KEY/, below those two, where KEY
//   is the port's key (portgate::PortKey): the same port always finds the same folders.
// A Padlink started for another port is given the port, its station and working folder in its
// environment.
#pragma once

#include <Folders.h>
#include <PortSetting.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tastra::tools {

// What main read of the environment (null when unset).
struct PortEnvironment {
    const char* Port = nullptr;       // TASTRA_PORT
    const char* DataHome = nullptr;   // XDG_DATA_HOME
    const char* Home = nullptr;       // HOME
    const char* Station = nullptr;    // TASTRA_STATION
    const char* RuntimeDir = nullptr; // XDG_RUNTIME_DIR
    folders::WorkingFolderSettings Working;
};

// Which settings a command's --port accepts.
enum class PortKinds { kAny, kFolderOnly };

class PortChoice {
public:
    // `programFolder`: where the programs are, from which the working folder is chosen.
    // `sysRoot`: where sysfs is, which names a serio device by its port.
    PortChoice(PortEnvironment environment, std::string programFolder,
               std::filesystem::path sysRoot = "/sys");

    // Adds `--port SETTING` to `command`. A value that names no port is a usage error that says
    // why; with kFolderOnly, so is a device.
    void AddOption(CLI::App& command, PortKinds kinds = PortKinds::kAny);

    // TASTRA_PORT's port, the one chosen without --port.
    const portgate::PortSetting& Selected() const { return selected_; }
    // The simulated keypads' folder when TASTRA_PORT is unset.
    std::filesystem::path DefaultFolder() const;
    // Where sysfs is.
    const std::filesystem::path& SysRoot() const { return sysRoot_; }
    // The port the command works on: --port's, else TASTRA_PORT's.
    const portgate::PortSetting& Setting() const;
    // Whether that port has a station and working folder of its own (it is not TASTRA_PORT's).
    bool OwnPlaces() const;
    // The port's key (portgate::PortKey).
    std::string Key() const;

    // The port's station folder; the folders above it made. Throws station::StationError.
    std::filesystem::path StationFolder() const;
    // The port's working folder (with a trailing "/"), made and checked. Throws
    // folders::WorkingFolderError.
    std::string WorkingFolder() const;
    // What the Padlink a command starts must find in its environment (NAME, VALUE) to serve the
    // port: none for TASTRA_PORT's port, whose Padlink inherits the environment as it is.
    std::vector<std::pair<std::string, std::string>> PadlinkVariables() const;

private:
    // The setting of a --port value: relative paths made full, since Padlink runs elsewhere.
    portgate::PortSetting Parse(const std::string& value) const;

    PortEnvironment environment_;
    std::string programFolder_;
    std::filesystem::path sysRoot_;
    portgate::PortSetting selected_;
    std::optional<std::string> given_; // --port's value
    mutable std::optional<portgate::PortSetting> givenSetting_;
};

} // namespace tastra::tools
