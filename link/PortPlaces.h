// SPDX-License-Identifier: GPL-3.0-or-later
// The port a program works on, and the places that go with it: TASTRA_PORT's port, or another
// one chosen for a command (tastra's --port takes the values of TASTRA_PORT).
//
// Lines on several ports run side by side, each with its own Padlink, so each port has its own
// station (where its Padlink's window, the job lock and the clients meet) and working folder:
// - the port TASTRA_PORT selects (the default port when unset) keeps the station and working
//   folder chosen from TASTRA_STATION and TASTRA_HOME as always (places::EnvironmentPlaces,
//   which Padlink serves), which Mirrorpad shares;
// - any other port gets `STATION`/ports/KEY and `WORKING`/ports/KEY/, below those two, where KEY
//   is the port's key (portgate::PortKey): the same port always finds the same folders.
// A Padlink started for another port is given the port, its station and working folder in its
// environment (PadlinkVariables), from which it chooses them as it always does: so the client
// and its Padlink meet in the same places.
#pragma once

#include <Places.h>
#include <PortSetting.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tastra::link {

// Which settings a choice of port accepts.
enum class PortKinds { kAny, kFolderOnly };

class PortPlaces {
public:
    // `programFolder`: where the programs are, from which the working folder is chosen.
    // `sysRoot`: where sysfs is, which names a serio device by its port.
    PortPlaces(places::PortEnvironment environment, std::string programFolder,
               std::filesystem::path sysRoot = "/sys");

    // Why `value` cannot be chosen (it names no port; with kFolderOnly, it names a device); empty
    // when it can.
    std::string Refusal(const std::string& value, PortKinds kinds) const;
    // Works on the port `value` names instead of TASTRA_PORT's.
    void Choose(std::string value);

    // TASTRA_PORT's port, the one used when none was chosen.
    const portgate::PortSetting& Selected() const { return base_.Port(); }
    // The simulated keypads' folder when TASTRA_PORT is unset.
    std::filesystem::path DefaultFolder() const;
    // Where sysfs is.
    const std::filesystem::path& SysRoot() const { return sysRoot_; }
    // The port worked on: the one chosen, else TASTRA_PORT's.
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
    // What the Padlink a program starts must find in its environment (NAME, VALUE) to serve the
    // port: none for TASTRA_PORT's port, whose Padlink inherits the environment as it is.
    std::vector<std::pair<std::string, std::string>> PadlinkVariables() const;

private:
    // The setting of a chosen value: relative paths made full, since Padlink runs elsewhere.
    portgate::PortSetting Parse(const std::string& value) const;

    places::EnvironmentPlaces base_; // TASTRA_PORT's port and its places
    std::filesystem::path sysRoot_;
    std::optional<std::string> given_; // the value chosen
    mutable std::optional<portgate::PortSetting> givenSetting_;
};

} // namespace tastra::link
