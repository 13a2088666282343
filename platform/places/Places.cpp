// SPDX-License-Identifier: GPL-3.0-or-later
#include "Places.h"

#include <Station.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tastra::places {

namespace {

// Padlink runs in the working folder, not in the folder its client was started from: a folder
// given relative to the current folder is made full in the program's own environment, so that
// the program reads the full path and every Padlink it starts inherits it.
void MakeFolderFull(const char* name, bool portForms) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || *value == '/')
        return;
    const std::string_view text(value);
    // serio:PATH, serio:PORT and serial:PATH name devices, not folders.
    if (portForms && (text.starts_with("serio:") || text.starts_with("serial:")))
        return;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(value, ec);
    if (!ec)
        ::setenv(name, full.lexically_normal().c_str(), 1);
}

} // namespace

PortEnvironment ReadPortEnvironment() {
    MakeFolderFull("TASTRA_PORT", true);
    MakeFolderFull("TASTRA_STATION", false);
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
