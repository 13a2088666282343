// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortSetting.h"

#include "BridgePort.h"
#include "PortFolder.h"
#include "SerioDevices.h"
#include "SerioPort.h"
#include "SimulatedPort.h"

#include <UiLogLine.h>

#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSerioPrefix = "serio:";
constexpr std::string_view kSerialPrefix = "serial:";

// A setting that names no usable port: the driver never opens and says why.
class RefusedPort final : public PortDriver {
public:
    RefusedPort(std::string reason, Reporter report)
        : reason_(std::move(reason)), report_(std::move(report)) {}
    // Reports its reason again on every attempt, so each failed open says why.
    Handle Open() override {
        if (report_)
            report_(reason_);
        return kInvalidHandle;
    }
    bool Close(Handle) override { return false; }
    bool Unload() override { return false; }
    bool ClaimPort(Handle) override { return false; }
    bool ReleasePort(Handle) override { return false; }
    bool FlushReceive(Handle) override { return false; }
    bool SendByte(Handle, std::uint8_t) override { return false; }
    bool SendControllerCommand(Handle, std::uint8_t) override { return false; }
    bool SendFrame(Handle, std::span<const std::uint8_t>) override { return false; }
    FetchResult Fetch(Handle) override { return kFetchFailed; }

private:
    std::string reason_;
    Reporter report_;
};

// Splits PATH[@BAUD] into Device and Baud; a bad speed sets Error, keeps the default Baud and
// still fills Device.
void ParseSerial(std::string_view rest, std::string_view source, PortSetting& setting) {
    // The last '@' splits off the speed, so "/dev/ttyUSB0@9600" gives Device "/dev/ttyUSB0" and
    // speed "9600"; with no '@', substr(0, npos) keeps the whole text as Device.
    const std::size_t at = rest.rfind('@');
    setting.Device = std::string(rest.substr(0, at));
    if (at == std::string_view::npos)
        return;
    const std::string_view speed = rest.substr(at + 1);
    int baud = 0;
    // At most 8 digits keeps baud * 10 + digit within int (99999999 at most).
    bool digits = !speed.empty() && speed.size() <= 8;
    for (char c : speed) {
        digits = digits && c >= '0' && c <= '9';
        // The sum is used only when every character was a digit.
        baud = baud * 10 + (c - '0');
    }
    if (!digits || !SupportedBaud(baud)) {
        setting.Error = std::string(source) + "serial:" + std::string(rest) + ": \"" +
                        std::string(speed) +
                        "\" is no serial speed (for example 9600, 115200, 230400)";
        return;
    }
    setting.Baud = baud;
}

} // namespace

PortSetting ParsePortSetting(const char* tastraPortEnv, const char* xdgDataHomeEnv,
                             const char* homeEnv, std::string_view source) {
    PortSetting setting;
    // A null variable reads as empty, which is neither prefix and so selects the default folder.
    const std::string_view value = tastraPortEnv ? tastraPortEnv : "";
    const bool serio = value.starts_with(kSerioPrefix);
    const bool serial = value.starts_with(kSerialPrefix);
    if (!serio && !serial) {
        // The variable itself goes on, so a folder value (or null) is resolved there.
        setting.Folder = DefaultPortFolder(tastraPortEnv, xdgDataHomeEnv, homeEnv);
        return setting;
    }
    // The device value is no folder, so the default folder is used; the simulated folder stays
    // known for serio and serial too.
    setting.Folder = DefaultPortFolder(nullptr, xdgDataHomeEnv, homeEnv);
    if (serio) {
        setting.Kind = PortKind::kSerio;
        const std::string rest(value.substr(kSerioPrefix.size()));
        // "serio:serio0" becomes SerioName; "serio:/dev/serio_raw0" becomes Device.
        if (IsSerioPortName(rest))
            setting.SerioName = rest;
        else
            setting.Device = rest;
    } else {
        setting.Kind = PortKind::kSerial;
        ParseSerial(value.substr(kSerialPrefix.size()), source, setting);
    }
    // A speed error takes precedence; otherwise "serial:@9600" parses a valid speed but an empty
    // Device and gets "names no device", as does a bare "serio:".
    if (setting.Error.empty() && setting.Device.empty() && setting.SerioName.empty())
        setting.Error = std::string(source) + std::string(value) + " names no device";
    return setting;
}

std::string Describe(const PortSetting& setting) {
    switch (setting.Kind) {
    case PortKind::kSimulated:
        return "simulated keypads in " + setting.Folder.string();
    case PortKind::kSerio:
        return setting.SerioName.empty() ? "serio device " + setting.Device.string()
                                         : "serio port " + setting.SerioName;
    case PortKind::kSerial:
        // The speed is left out while the setting carries an error.
        return "serial bridge " + setting.Device.string() +
               (setting.Error.empty() ? " at " + std::to_string(setting.Baud) + " baud" : "");
    }
    // Reached only by a Kind outside the enum's three values.
    return {};
}

Reporter ReasonWriter(std::string program, std::optional<fs::path> uiLog) {
    // Program name and log path are captured by value, so the Reporter outlives its arguments.
    return [program = std::move(program), uiLog = std::move(uiLog)](const std::string& reason) {
        const std::string line = protocol::PortReasonLine(program, reason) + "\n";
        std::fputs(line.c_str(), stderr);
        // Standard error always gets the line; a missing log path or a log that cannot be opened
        // is passed over silently.
        if (!uiLog)
            return;
        // One appending write, as the message boxes are logged: lines of several programs never
        // interleave.
        const int fd = ::open(uiLog->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    };
}

std::unique_ptr<PortDriver> MakePortDriver(const PortSetting& setting, const Clock& clock,
                                           Reporter report, const fs::path& sysRoot) {
    // Checked before the kind, so an erroneous setting of any kind gives a RefusedPort.
    if (!setting.Error.empty())
        return std::make_unique<RefusedPort>(setting.Error, std::move(report));
    if (setting.Kind == PortKind::kSimulated)
        return std::make_unique<SimulatedPort>(setting.Folder, clock, std::move(report));
    if (setting.Kind == PortKind::kSerial)
        return std::make_unique<BridgePort>(setting, std::move(report));
    // The only kind left here is serio.
    return std::make_unique<SerioPort>(setting, std::move(report), sysRoot);
}

std::vector<std::string> CheckPort(const PortSetting& setting, const fs::path& sysRoot,
                                   fs::path* device, const fs::path& procRoot) {
    if (!setting.Error.empty())
        return {setting.Error};
    if (setting.Kind == PortKind::kSimulated) {
        try {
            // A folder that cannot be made ready turns its ImageError into the single reason.
            PortFolder(setting.Folder).EnsureReady();
        } catch (const ImageError& e) {
            return {e.what()};
        }
        if (auto busy = SimulatedPortBusy(setting.Folder))
            return {*busy};
        return {};
    }
    if (setting.Kind == PortKind::kSerial)
        return CheckBridge(setting).Reasons;
    // The check opens the device for real, with every reason OpenDevice finds.
    SerioPort::Opening opening = SerioPort::OpenDevice(setting, sysRoot, procRoot);
    // Closed again at once, so the check leaves the port free for the driver.
    if (opening.fd >= 0)
        SerioPort::CloseOpened(opening.fd, setting);
    // The device node is handed back only when the open succeeded.
    if (device && opening.fd >= 0)
        *device = opening.Device;
    return opening.reasons;
}

} // namespace tastra::portgate
