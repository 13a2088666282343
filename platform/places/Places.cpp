// SPDX-License-Identifier: GPL-3.0-or-later
#include "Places.h"

#include <Station.h>

#include <cstdlib>

namespace tastra::places {

PortEnvironment ReadPortEnvironment() {
    const char* home = std::getenv("HOME");
    return {std::getenv("TASTRA_PORT"),
            std::getenv("XDG_DATA_HOME"),
            home,
            std::getenv("TASTRA_STATION"),
            std::getenv("XDG_RUNTIME_DIR"),
            {std::getenv("TASTRA_HOME"), std::getenv("XDG_STATE_HOME"), home,
             std::getenv("XDG_DATA_HOME")}};
}

EnvironmentPlaces::EnvironmentPlaces(PortEnvironment environment, std::string programFolder)
    : environment_(environment), programFolder_(std::move(programFolder)),
      port_(portgate::ParsePortSetting(environment.Port, environment.DataHome, environment.Home)) {}

std::filesystem::path EnvironmentPlaces::StationFolder() const {
    return station::DefaultFolder(environment_.Station, environment_.RuntimeDir);
}

std::string EnvironmentPlaces::WorkingFolder() const {
    return folders::PrepareWorkingFolder(programFolder_, environment_.Working);
}

folders::MacrosPlaces EnvironmentPlaces::OperatorMacros(const std::string& workingFolder) const {
    return folders::OperatorMacros(workingFolder, environment_.Working);
}

} // namespace tastra::places
