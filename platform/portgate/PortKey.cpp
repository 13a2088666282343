// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortKey.h"

#include "SerioDevices.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

// The most readable characters a key keeps; longer text keeps its end.
constexpr std::size_t kReadableLength = 32;

// The path as it is on disk: full, with its links followed as far as it exists.
std::string RealPath(const fs::path& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return path.lexically_normal().string();
    // Links are followed as far as the path exists and the rest is kept as written, so a port
    // folder not yet made still has an identity.
    fs::path real = fs::weakly_canonical(full, ec);
    if (ec)
        real = full.lexically_normal();
    std::string text = real.string();
    // Trailing slashes go, but the root stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool Readable(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

// The 32-bit FNV-1a hash, with its standard offset basis and prime.
std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::string PortIdentity(const PortSetting& setting, const fs::path& sysRoot) {
    switch (setting.Kind) {
    case PortKind::kSimulated:
        return "folder:" + RealPath(setting.Folder);
    case PortKind::kSerio: {
        if (!setting.SerioName.empty())
            return "serio:" + setting.SerioName;
        // The port's name lasts; the device node is named anew each time the port is bound.
        struct stat info {};
        // An unnamed serio port given by its device node is named by the port that node belongs
        // to, found through sysRoot; otherwise the node's real path stands.
        if (::stat(setting.Device.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
            if (const std::string port = SerioPortOf(sysRoot, info.st_rdev); !port.empty())
                return "serio:" + port;
        return "serio:" + RealPath(setting.Device);
    }
    case PortKind::kSerial:
        return "serial:" + RealPath(setting.Device);
    }
    return {};
}

std::string PortKey(const std::string& identity) {
    std::string readable;
    // Runs of other characters become one '-', and none leads: "folder:/tmp/pads" gives
    // "folder-tmp-pads", then "tmp-pads" below, and the key "tmp-pads-" with eight hex digits.
    for (char c : identity) {
        if (Readable(c))
            readable += c;
        else if (!readable.empty() && readable.back() != '-')
            readable += '-';
    }
    // "folder" says nothing a path does not: the simulated keypads' folders go by their path.
    if (readable.starts_with("folder-"))
        readable.erase(0, 7);
    while (!readable.empty() && readable.back() == '-')
        readable.pop_back();
    if (readable.size() > kReadableLength) {
        readable.erase(0, readable.size() - kReadableLength);
        while (!readable.empty() && readable.front() == '-')
            readable.erase(0, 1);
    }
    char hash[9];
    // The hash is of the whole identity, so identities whose readable parts match or were cut
    // still get keys that differ unless their hashes collide.
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a(identity)));
    // "port" is used when nothing readable is left.
    return (readable.empty() ? std::string("port") : readable) + "-" + hash;
}

std::string PortValue(const PortSetting& setting) {
    switch (setting.Kind) {
    case PortKind::kSimulated:
        return setting.Folder.string();
    case PortKind::kSerio:
        return "serio:" + (setting.SerioName.empty() ? setting.Device.string() : setting.SerioName);
    case PortKind::kSerial:
        // Written as TASTRA_PORT takes it; the baud is added only when it differs from
        // kDefaultBaud.
        return "serial:" + setting.Device.string() +
               (setting.Baud == kDefaultBaud ? "" : "@" + std::to_string(setting.Baud));
    }
    return {};
}

} // namespace tastra::portgate
