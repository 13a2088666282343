// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortPlaces.h"

#include <PortFolder.h>
#include <PortKey.h>
#include <Station.h>

#include <cctype>
#include <system_error>

namespace tastra::link {

namespace fs = std::filesystem;

namespace {

// The forms a port value may take, quoted in refusals.
constexpr const char* kPortForms = "a folder of simulated keypads, serio:PATH, serio:PORT or "
                                   "serial:PATH[@BAUD]";

// Makes a path absolute and resolves "." and ".." textually, e.g. "pads/../keys" in /home/u
// becomes /home/u/keys; if absolute() fails the path is returned unchanged.
fs::path Full(const fs::path& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal();
}

// "seria:/dev/ttyUSB0" is a slip of the keyboard, not the name of a folder to be made here.
bool UnknownKind(const std::string& value) {
    // True only for a value such as "seria:/dev/ttyUSB0": a non-empty all-letter prefix before the
    // first colon, not "serio:" or "serial:", and no existing file of that name. A path that
    // exists under such a name stays a folder.
    const std::size_t colon = value.find(':');
    if (colon == 0 || colon == std::string::npos || value.starts_with("serio:") ||
        value.starts_with("serial:"))
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(value[i])))
            return false;
    std::error_code ec;
    return !fs::exists(value, ec);
}

} // namespace

PortPlaces::PortPlaces(places::PortEnvironment environment, std::string programFolder,
                       fs::path sysRoot)
    : base_(environment, std::move(programFolder)), sysRoot_(std::move(sysRoot)) {}

// Checks run in order: empty, unknown kind, the parser's own error, then the kind limit. An empty
// result means the value is accepted.
std::string PortPlaces::Refusal(const std::string& value, PortKinds kinds) const {
    if (value.empty())
        return std::string("an empty value names no port; give ") + kPortForms;
    if (UnknownKind(value))
        return "\"" + value + "\" is no port; give " + kPortForms;
    const portgate::PortSetting setting = Parse(value);
    if (!setting.Error.empty())
        return setting.Error;
    if (kinds == PortKinds::kFolderOnly && setting.Kind != portgate::PortKind::kSimulated)
        return value + " is a device; this command works on a folder of simulated keypads";
    return {};
}

void PortPlaces::Choose(std::string value) {
    given_ = std::move(value);
    // The cached setting belongs to the previous value; clearing it makes Setting parse the new
    // one. Choose itself checks nothing, so Refusal is meant to be asked first.
    givenSetting_.reset();
}

portgate::PortSetting PortPlaces::Parse(const std::string& value) const {
    const places::PortEnvironment& environment = base_.Environment();
    portgate::PortSetting setting =
        portgate::ParsePortSetting(value.c_str(), environment.DataHome, environment.Home, "");
    // Only a simulated folder or a non-empty device path is made full; other parts of the setting
    // are kept as parsed.
    if (setting.Kind == portgate::PortKind::kSimulated)
        setting.Folder = Full(setting.Folder);
    else if (!setting.Device.empty())
        setting.Device = Full(setting.Device);
    return setting;
}

fs::path PortPlaces::DefaultFolder() const {
    return portgate::DefaultPortFolder(nullptr, base_.Environment().DataHome,
                                       base_.Environment().Home);
}

// A chosen value is parsed once and cached in givenSetting_; the returned reference stays valid
// until the next Choose.
const portgate::PortSetting& PortPlaces::Setting() const {
    if (!given_)
        return Selected();
    if (!givenSetting_)
        givenSetting_ = Parse(*given_);
    return *givenSetting_;
}

// Ports are compared by identity under sysRoot_, so a chosen value that names TASTRA_PORT's port
// in another spelling shares its places. False when nothing was chosen.
bool PortPlaces::OwnPlaces() const {
    return given_ && portgate::PortIdentity(Setting(), sysRoot_) !=
                         portgate::PortIdentity(Selected(), sysRoot_);
}

std::string PortPlaces::Key() const {
    return portgate::PortKey(portgate::PortIdentity(Setting(), sysRoot_));
}

fs::path PortPlaces::StationFolder() const {
    // The base folder is computed, and may throw, even when the port gets its own folder below it.
    const fs::path base = base_.StationFolder();
    return OwnPlaces() ? station::PortStationFolder(base, Key()) : base;
}

std::string PortPlaces::WorkingFolder() const {
    const std::string base = base_.WorkingFolder();
    return OwnPlaces() ? folders::PortWorkingFolder(base, Key()) : base;
}

std::vector<std::pair<std::string, std::string>> PortPlaces::PadlinkVariables() const {
    // Nothing chosen: no variables. Chosen but the same port: only TASTRA_PORT. Another port: its
    // station and working folder too.
    if (!given_)
        return {};
    std::vector<std::pair<std::string, std::string>> variables{
        {"TASTRA_PORT", portgate::PortValue(Setting())}};
    if (OwnPlaces()) {
        variables.emplace_back("TASTRA_STATION", StationFolder().string());
        variables.emplace_back("TASTRA_HOME", WorkingFolder());
    }
    return variables;
}

} // namespace tastra::link
