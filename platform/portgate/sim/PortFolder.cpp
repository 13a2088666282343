// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortFolder.h"

#include "KeypadData.h"
#include "KeypadModel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

// Names lists only files with this extension.
constexpr const char* kImageExtension = ".keypad";
constexpr const char* kPluggedFile = "plugged";

// The demo keypad's programming, as a full read of it reads back: letters, a shortcut, a key
// with a second layer, a key without macro and typed words; every release is 0xF0 + code.
constexpr const char* kDemoRecords = "SetGen 00 05 04 00 01 0a b8\r\n"
                                     "SetLayer 01\r\n"
                                     "SetKey 00 00 00 01 02 1c f0 1c b5\r\n"
                                     "SetKey 01 00 00 01 02 32 f0 32 b5\r\n"
                                     "SetKey 02 00 00 01 02 21 f0 21 b5\r\n"
                                     "SetKey 08 00 00 02 04 14 21 f0 21 f0 14 b5\r\n"
                                     "SetKey 09 08 00 01 02 22 f0 22 b5\r\n"
                                     "SetLayer 02\r\n"
                                     "SetKey 09 00 00 01 02 35 f0 35 b5\r\n"
                                     "SetLayer 01\r\n"
                                     "SetKey 0a 00 b9\r\n"
                                     "SetKey 10 00 00 04 02 33 f0 33 43 f0 43 b5\r\n"
                                     "SetKey 11 00 00 01 02 05 f0 05 b5\r\n"
                                     "SetKey 18 00 00 01 02 5a f0 5a b5\r\n"
                                     "SetKey 20 00 00 01 02 29 f0 29 b5";

} // namespace

fs::path DefaultPortFolder(const char* tastraPortEnv, const char* xdgDataHomeEnv,
                           const char* homeEnv) {
    // An empty variable counts as unset; the last fallback carries the uid, so users do not share
    // a folder.
    if (tastraPortEnv && *tastraPortEnv)
        return tastraPortEnv;
    if (xdgDataHomeEnv && *xdgDataHomeEnv)
        return fs::path(xdgDataHomeEnv) / "tastra" / "port";
    if (homeEnv && *homeEnv)
        return fs::path(homeEnv) / ".local" / "share" / "tastra" / "port";
    return fs::path("/tmp") / ("tastra-port-" + std::to_string(getuid()));
}

KeypadImage BlankImage(std::uint8_t model, std::uint8_t revH, std::uint8_t revL) {
    // Only the hardware fields are set; programming and faults keep their defaults.
    KeypadImage image;
    image.model = model;
    image.revH = revH;
    image.revL = revL;
    return image;
}

KeypadImage DemoImage() {
    // No change callback: the image is taken once replay is over.
    KeypadModel keypad(BlankImage());
    ReplayDataFile(keypad, kDemoRecords, "demo");
    return keypad.Image();
}

PortFolder::PortFolder(fs::path folder) : folder_(std::move(folder)) {}

std::optional<std::string> PortFolder::OtherOwner() const {
    struct stat st {};
    // A folder that cannot be stat'ed, for instance a missing one, gives nothing.
    if (::stat(folder_.c_str(), &st) != 0 || st.st_uid == ::getuid())
        return std::nullopt;
    return "The port folder " + folder_.string() +
           " belongs to another user. Set TASTRA_PORT (or --port) to a folder of your own.";
}

void PortFolder::EnsureReady() const {
    // Made private, as the station and working folders are, whatever the umask: whoever can
    // write in the port folder decides which keypad is plugged in and what it holds.
    std::string path;
    // Each missing level is made in turn with mode 0700; levels that already exist keep their
    // mode.
    for (const fs::path& part : folder_) {
        path = (fs::path(path) / part).string();
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw ImageError(folder_.string() + ": cannot create the port folder (" +
                             std::strerror(errno) + ")");
    }
    std::error_code ec;
    // A name taken by a file passes mkdir with EEXIST and is reported here, with EEXIST as the
    // cause when no error code is set.
    if (!fs::is_directory(folder_, ec))
        throw ImageError(folder_.string() + ": cannot create the port folder (" +
                         std::strerror(ec ? ec.value() : EEXIST) + ")");
    if (const auto owner = OtherOwner())
        throw ImageError(*owner);
    // Only an empty folder gets the default keypads; an unreadable one is left as it is.
    if (!fs::is_empty(folder_, ec) || ec)
        return;
    SaveImage(ImagePath("blank"), BlankImage());
    // The images are written before `plugged`, so it never names a file not yet there.
    SaveImage(ImagePath("demo"), DemoImage());
    Plug("demo");
}

bool PortFolder::ValidName(std::string_view name) {
    // No '.' or '/' passes, so a name stays one file inside the folder.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

fs::path PortFolder::ImagePath(std::string_view name) const {
    return folder_ / (std::string(name) + kImageExtension);
}

std::vector<std::string> PortFolder::Names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // An error leaves the iteration empty, so a missing or unreadable folder lists no names; files
    // whose stems are not valid names are skipped.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const fs::path& p = entry.path();
        if (p.extension() == kImageExtension && ValidName(p.stem().string()))
            names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PortFolder::Exists(std::string_view name) const {
    std::error_code ec;
    // An invalid name never exists, even if such a file is there.
    return ValidName(name) && fs::exists(ImagePath(name), ec);
}

std::optional<std::string> PortFolder::Plugged() const {
    std::ifstream in(folder_ / kPluggedFile);
    std::string name;
    // Only the first line is read; a missing file, an empty first line or an invalid name means
    // none is plugged.
    if (!in || !std::getline(in, name) || !ValidName(name))
        return std::nullopt;
    return name;
}

std::optional<fs::path> PortFolder::PluggedImage() const {
    auto name = Plugged();
    if (!name)
        return std::nullopt;
    return ImagePath(*name);
}

std::string PortFolder::PlugMark() const {
    if (!Plugged())
        return {};
    // The whole file, including the second line, so the mark changes with each plugging-in.
    std::ifstream in(folder_ / kPluggedFile);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void PortFolder::Plug(std::string_view name) const {
    if (!ValidName(name))
        throw ImageError("\"" + std::string(name) + "\" is not a keypad name");
    // The second line tells this plugging-in from every other, even of the same keypad; readers
    // of the name take the first line alone.
    static std::uint64_t plugs = 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    SavePortFile(
        folder_ / kPluggedFile,
        std::string(name) + "\n" +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
            "-" + std::to_string(::getpid()) + "-" + std::to_string(++plugs) + "\n");
}

void PortFolder::Unplug() const {
    std::error_code ec;
    // A missing `plugged` is no error: removing it already means unplugged.
    fs::remove(folder_ / kPluggedFile, ec);
    if (ec)
        throw ImageError((folder_ / kPluggedFile).string() + ": cannot remove (" + ec.message() +
                         ")");
}

} // namespace tastra::portgate
