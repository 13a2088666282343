// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerioDevices.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

// serio id type of an i8042 port whose controller translates the keypad's bytes
// (SERIO_8042_XL); an untranslated port is 01 (SERIO_8042).
constexpr const char* kTranslatedPortType = "06";

// Reads the file's first whitespace-separated word, which also drops the trailing newline sysfs
// ends values with; a missing or unreadable file gives an empty string, so a caller comparing it
// with "06" takes that as untranslated.
std::string FirstWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// Parses sysfs's "MAJ:MIN" text, and both halves must be digits to their very ends. "10:58" gives
// makedev(10, 58), while "10", ":58", "10:58x" and an empty string each give nothing.
std::optional<dev_t> ParseNumbers(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto first = std::from_chars(begin, begin + colon, major);
    const auto second = std::from_chars(begin + colon + 1, end, minor);
    if (first.ec != std::errc() || first.ptr != begin + colon || second.ec != std::errc() ||
        second.ptr != end)
        return std::nullopt;
    return makedev(major, minor);
}

// The DEVNAME of a device's uevent: its node's path below /dev.
std::string DeviceName(const fs::path& uevent) {
    // Empty when the file cannot be read or has no DEVNAME line.
    std::ifstream in(uevent);
    constexpr std::string_view kKey = "DEVNAME=";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kKey))
            return line.substr(kKey.size());
    return {};
}

} // namespace

// Keeps a name from leaving or standing for the devices folder it is appended to. "serio0" passes,
// while "", ".", ".." and "a/b" do not.
bool IsSerioPortName(const std::string& value) {
    return !value.empty() && value.find('/') == std::string::npos && value != "." && value != "..";
}

// Fills the state step by step and returns early. Exists stays false for a bad name or a missing
// folder, and Node and Numbers are looked up only when the bound driver is serio_raw.
SerioPortState LookUpSerioPort(const fs::path& sysRoot, const std::string& port) {
    SerioPortState state;
    if (!IsSerioPortName(port))
        return state;
    const fs::path dir = sysRoot / "bus" / "serio" / "devices" / port;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return state;
    state.Exists = true;
    state.Translated = FirstWord(dir / "id" / "type") == kTranslatedPortType;
    // When the link cannot be read, Driver stays empty, which callers read as no driver bound.
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (!ec)
        state.Driver = driver.filename().string();
    if (state.Driver != kSerioRawDriver)
        return state;
    // serio_raw registers one misc device below the port it is bound to.
    for (const auto& entry : fs::directory_iterator(dir / "misc", ec)) {
        const std::string name = DeviceName(entry.path() / "uevent");
        state.Numbers = ParseNumbers(FirstWord(entry.path() / "dev"));
        // When the uevent names no device, the misc entry's own folder name stands in as the
        // node's name under /dev.
        state.Node = fs::path("/dev") / (name.empty() ? entry.path().filename().string() : name);
        // Only the first misc entry is read.
        break;
    }
    return state;
}

// Resolves /sys/dev/char/MAJ:MIN/device to the real folder of the device's parent. It then checks
// that the serio bus lists a port of that name leading to the same folder, and returns empty when
// any step fails.
std::string SerioPortOf(const fs::path& sysRoot, dev_t numbers) {
    std::error_code ec;
    const fs::path port =
        fs::canonical(sysRoot / "dev" / "char" / NumbersText(numbers) / "device", ec);
    if (ec)
        return {};
    // Only a port on the serio bus counts: other character devices have parents too.
    const std::string name = port.filename().string();
    const fs::path listed = fs::canonical(sysRoot / "bus" / "serio" / "devices" / name, ec);
    return !ec && listed == port ? name : std::string();
}

// An unreadable devices folder gives an empty list, and sorting keeps the order the same from call
// to call.
std::vector<std::string> RawBoundPorts(const fs::path& sysRoot) {
    std::vector<std::string> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysRoot / "bus" / "serio" / "devices", ec)) {
        const std::string name = entry.path().filename().string();
        if (LookUpSerioPort(sysRoot, name).Driver == kSerioRawDriver)
            ports.push_back(name);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::vector<std::string> DeviceHolders(const fs::path& procRoot, dev_t numbers) {
    std::vector<std::pair<long, std::string>> holders;
    const long self = static_cast<long>(::getpid());
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(procRoot, ec)) {
        const std::string name = process.path().filename().string();
        long pid = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Skips entries that are not wholly a number, such as "self", and this process itself.
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid == self)
            continue;
        std::error_code fdError;
        // A separate error code lets a process whose descriptors cannot be listed be passed over
        // without ending the outer scan.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat info {};
            // stat follows the descriptor's link to the open file itself, whatever its name.
            if (::stat(fd.path().c_str(), &info) != 0 || !S_ISCHR(info.st_mode) ||
                info.st_rdev != numbers)
                continue;
            std::string command;
            // A process whose command name cannot be read is shown as "?".
            std::getline(std::ifstream(process.path() / "comm"), command);
            holders.emplace_back(pid, (command.empty() ? "?" : command) + " (pid " + name + ")");
            // One entry per process, even when it holds the device on several descriptors.
            break;
        }
    }
    // Sorting the pairs orders holders by pid as a number, not by text.
    std::sort(holders.begin(), holders.end());
    std::vector<std::string> names;
    for (auto& holder : holders)
        names.push_back(std::move(holder.second));
    return names;
}

// Gives the form /sys/dev/char names its entries by, for example makedev(10, 58) becomes "10:58".
std::string NumbersText(dev_t numbers) {
    return std::to_string(major(numbers)) + ":" + std::to_string(minor(numbers));
}

} // namespace tastra::portgate
