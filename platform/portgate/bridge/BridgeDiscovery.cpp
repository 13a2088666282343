// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeDiscovery.h"

#include "PortKey.h"
#include "SerioDevices.h"

#include <BridgeProtocol.h>

#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

// The kernel's pseudo-terminal slaves (/dev/pts/N) have these majors.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

// A missing or unreadable folder yields an empty list through the error-code overload; names are
// sorted so the order does not depend on the directory.
std::vector<fs::path> Entries(const fs::path& folder,
                              const std::function<bool(const std::string&)>& wanted) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (wanted(entry.path().filename().string()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// The result always carries the setting's port value; Answers is set only when a greeting came.
FoundPort Probe(const fs::path& name, const fs::path& procRoot, const BridgeWaits& waits) {
    PortSetting setting;
    setting.Kind = PortKind::kSerial;
    setting.Device = name;
    FoundPort found{PortValue(setting), PortKind::kSerial, {}, false};
    std::error_code ec;
    const fs::path device = fs::canonical(name, ec);
    // When the name is a link (a by-id or tastra-bridge name), the resolved device is added to the
    // description.
    const std::string on = !ec && device != name ? " on " + device.string() : "";
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        found.Description = "no serial device";
        return found;
    }
    const unsigned kind = major(info.st_rdev);
    // The holder check is skipped for pseudo-terminals (majors 136–143), because the program at
    // the far end always holds one.
    if (kind < kFirstPtyMajor || kind > kLastPtyMajor) {
        if (const auto holders = DeviceHolders(procRoot, info.st_rdev); !holders.empty()) {
            std::string names;
            for (const std::string& holder : holders)
                names += (names.empty() ? "" : ", ") + holder;
            found.Description = "busy: held by " + names + on;
            return found;
        }
    }
    // The fd is closed at once, since only the greeting is wanted. A board with the wrong version
    // or clock leaves Fd at -1 but its link greeted, so it is still listed as answering, with the
    // reason appended.
    BridgeOpening opening = OpenBridge(setting, waits);
    if (opening.Fd >= 0)
        CloseBridge(opening.Fd, setting);
    if (!opening.Link.Greeted()) {
        found.Description = Joined(opening.Reasons);
        return found;
    }
    found.Answers = true;
    found.Description = FirmwareName(opening.Link.Hello()) + on;
    if (opening.Link.Hello().Major != TB_VERSION_MAJOR)
        found.Description += ", which this suite cannot use (it speaks version " +
                             std::to_string(TB_VERSION_MAJOR) +
                             "); flash the suite's firmware: tastra bridge flash";
    else if (opening.Link.Hello().ClockKhz != TB_CLOCK_KHZ)
        found.Description += ", built for a " + ClockText(opening.Link.Hello().ClockKhz) +
                             " board; the suite's needs " + ClockText(TB_CLOCK_KHZ);
    return found;
}

} // namespace

// Gathers names in three kinds, then keeps one per canonical device, the first found. A
// tastra-bridge link and a by-id link to the same tty leave only the tastra-bridge name. A name
// that does not resolve is deduplicated by its own path.
std::vector<fs::path> BridgeCandidates(const fs::path& devRoot) {
    std::vector<fs::path> names =
        Entries(devRoot, [](const std::string& n) { return n.starts_with("tastra-bridge"); });
    for (const fs::path& name :
         Entries(devRoot / "serial" / "by-id", [](const std::string&) { return true; }))
        names.push_back(name);
    for (const fs::path& name : Entries(devRoot, [](const std::string& n) {
             return n.starts_with("ttyUSB") || n.starts_with("ttyACM");
         }))
        names.push_back(name);
    // One name for each device: the first, which is the most lasting.
    std::vector<fs::path> candidates;
    std::set<fs::path> devices;
    for (const fs::path& name : names) {
        std::error_code ec;
        const fs::path device = fs::canonical(name, ec);
        if (devices.insert(ec ? name : device).second)
            candidates.push_back(name);
    }
    return candidates;
}

// Each probe runs on its own thread, so the total wait is about that of the slowest probe. Results
// are collected in candidate order, whichever probe finishes first.
std::vector<FoundPort> ProbeBridges(const fs::path& devRoot, const fs::path& procRoot,
                                    const BridgeWaits& waits) {
    // A board greets only once its bootloader is done: asked one after another, a few silent
    // devices would add their waits up.
    std::vector<std::future<FoundPort>> probes;
    for (const fs::path& name : BridgeCandidates(devRoot))
        probes.push_back(std::async(std::launch::async, Probe, name, procRoot, waits));
    std::vector<FoundPort> found;
    for (auto& probe : probes)
        found.push_back(probe.get());
    return found;
}

} // namespace tastra::portgate
