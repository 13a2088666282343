// SPDX-License-Identifier: GPL-3.0-or-later
// The places a program works in, as its environment selects them: TASTRA_PORT's port, the
// station folder (TASTRA_STATION, else below XDG_RUNTIME_DIR) and the working folder
// (TASTRA_HOME, else the program folder or XDG_STATE_HOME's). Padlink serves exactly these; a
// client that works on another port derives that port's own places from them
// (link::PortPlaces) and hands them to the Padlink it starts through the same variables, so
// that the two meet in the same places whichever of them chose.
#pragma once

#include <Folders.h>
#include <PortSetting.h>

#include <filesystem>
#include <string>

namespace tastra::places {

// What the program read of its environment (null when unset).
struct PortEnvironment {
    const char* Port = nullptr;       // TASTRA_PORT
    const char* DataHome = nullptr;   // XDG_DATA_HOME
    const char* Home = nullptr;       // HOME
    const char* Station = nullptr;    // TASTRA_STATION
    const char* RuntimeDir = nullptr; // XDG_RUNTIME_DIR
    folders::WorkingFolderSettings Working;
};

// Reads the variables above; a program does it once, in main, before it starts threads. A
// TASTRA_PORT folder or TASTRA_STATION given relative to the current folder is made full in the
// program's environment first, so that the Padlink it starts (in another folder) meets it.
PortEnvironment ReadPortEnvironment();

// The places of the port the environment selects.
class EnvironmentPlaces {
public:
    // `programFolder`: where the programs are, from which the working folder is chosen.
    EnvironmentPlaces(PortEnvironment environment, std::string programFolder);

    const PortEnvironment& Environment() const { return environment_; }
    const std::string& ProgramFolder() const { return programFolder_; }
    // TASTRA_PORT's port (the default folder of simulated keypads when it is unset).
    const portgate::PortSetting& Port() const { return port_; }
    // The station folder; nothing is made or checked here (station::Station does that).
    std::filesystem::path StationFolder() const;
    // The working folder (with a trailing "/"), made and checked. Throws
    // folders::WorkingFolderError.
    std::string WorkingFolder() const;
    // The operators' own factory files that go with `workingFolder` (folders::OperatorMacros).
    folders::MacrosPlaces OperatorMacros(const std::string& workingFolder) const;

private:
    PortEnvironment environment_;
    std::string programFolder_;
    portgate::PortSetting port_;
};

} // namespace tastra::places
