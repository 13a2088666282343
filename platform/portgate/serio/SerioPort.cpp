// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerioPort.h"

#include "SerioDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tastra::portgate {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadmeSection = "see \"Programming real keypads\" in the README";
// serio_raw type of an i8042 port whose controller translates the keypad's bytes (SERIO_8042_XL);
// an untranslated port is 01 (SERIO_8042).
constexpr const char* kTranslatedPortType = "06";
// serio_raw clocks each written byte out to the keypad before the write returns, and keeps the
// keypad's answers in a queue of only 64 bytes; a few bytes a write, with the answers read in
// between, keep that queue from overflowing during a long frame. A tty buffers what it is given
// and takes a frame in one write, so the far end gets it whole.
constexpr std::size_t kSerioWriteChunk = 16;

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

std::string PermissionReason(const std::string& path, const struct stat& info) {
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMayUse && info.st_gid != 0) {
        const std::string group = GroupName(info.st_gid);
        return path + ": permission denied; join its group \"" + group + "\" (sudo usermod -aG " +
               group + " $USER, then log in again)";
    }
    return path + ": permission denied; give the device a group of its own that may read and " +
           "write it with a udev rule, and join that group (" + kReadmeSection + ")";
}

// The serio port behind a character device: its sysfs entry /sys/dev/char/MAJ:MIN is the misc
// device, whose `device` is the port. Nothing when the device is no serio_raw device.
bool Translated(const fs::path& sysRoot, const struct stat& info) {
    const fs::path type =
        sysRoot / "dev" / "char" /
        (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))) /
        "device" / "id" / "type";
    std::ifstream in(type);
    std::string value;
    return in >> value && value == kTranslatedPortType;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Raw mode at the chosen speed, 8 data bits, no parity, one stop bit, no flow control, and the
// tty kept for this program alone. Empty when it worked, else why not.
std::string SetUpSerial(int fd, const PortSetting& setting) {
    const std::string path = setting.Device.string();
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0)
        return errno == ENOTTY
                   ? path + ": not a terminal; a serial bridge is a tty such as /dev/ttyUSB0"
                   : path + ": " + ErrorText(errno);
    const auto speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [&](const Speed& s) { return s.baud == setting.Baud; });
    ::cfmakeraw(&mode);
    mode.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    mode.c_cflag |= CLOCAL | CREAD | CS8;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (speed == std::end(kSpeeds) || ::cfsetispeed(&mode, speed->code) != 0 ||
        ::cfsetospeed(&mode, speed->code) != 0 || ::tcsetattr(fd, TCSANOW, &mode) != 0)
        return path + ": cannot set " + std::to_string(setting.Baud) + " baud, 8N1, raw (" +
               ErrorText(errno) + ")";
    ::ioctl(fd, TIOCEXCL);
    ::tcflush(fd, TCIOFLUSH);
    return {};
}

} // namespace

bool SupportedBaud(int baud) {
    return std::any_of(std::begin(kSpeeds), std::end(kSpeeds),
                       [&](const Speed& s) { return s.baud == baud; });
}

SerioPort::SerioPort(PortSetting setting, Reporter report, fs::path sysRoot, fs::path procRoot)
    : StreamPort(std::move(report)), setting_(std::move(setting)), sysRoot_(std::move(sysRoot)),
      procRoot_(std::move(procRoot)) {}

SerioPort::~SerioPort() {
    CloseOpenDevice();
}

namespace {

std::string BindReason(const std::string& label) {
    return label + ": no such device; bind the keypad's port to serio_raw (" + kReadmeSection + ")";
}

// Where a serio setting leads: the device node to open and its port, or why it leads nowhere.
struct Resolved {
    fs::path Node;
    std::string Port;
    std::vector<std::string> Reasons;
};

// The current device node of a port, checked against the numbers sysfs gives it. `label` names
// what the user configured, in the reasons.
Resolved NodeOfPort(const fs::path& sysRoot, const std::string& port, const std::string& label) {
    Resolved resolved;
    resolved.Port = port;
    const SerioPortState state = LookUpSerioPort(sysRoot, port);
    auto refuse = [&](const std::string& reason) {
        resolved.Reasons.push_back(label + ": " + reason);
        return resolved;
    };
    if (!state.Exists) {
        std::vector<std::string> ports;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sysRoot / "bus" / "serio" / "devices", ec))
            ports.push_back(entry.path().filename().string());
        std::sort(ports.begin(), ports.end());
        std::string known;
        for (const std::string& name : ports)
            known += (known.empty() ? "" : ", ") + name;
        return refuse("no such serio port" + (known.empty()
                                                  ? std::string(" (this computer shows none)")
                                                  : " (there are: " + known + ")"));
    }
    if (state.Driver != kSerioRawDriver)
        return refuse((state.Driver.empty() ? "the port is bound to no driver"
                                            : "the port belongs to the driver " + state.Driver) +
                      ", not serio_raw; bind it to serio_raw (" + kReadmeSection + ")");
    if (!state.Numbers)
        return refuse("the port is bound to serio_raw, but its device is not (yet) registered; "
                      "bind it to serio_raw again");
    const std::string numbers = NumbersText(*state.Numbers);
    struct stat info {};
    if (::stat(state.Node.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return refuse(state.Node.string() + ": " + std::strerror(errno));
        // Bound as it should be: only the node is missing, which binding again cannot mend.
        return refuse("bound to serio_raw, but its device node " + state.Node.string() + " (" +
                      numbers + ") is missing; /dev is kept by devtmpfs and udev (sudo mknod " +
                      state.Node.string() + " c " + std::to_string(major(*state.Numbers)) + " " +
                      std::to_string(minor(*state.Numbers)) + " makes it by hand)");
    }
    if (!S_ISCHR(info.st_mode) || info.st_rdev != *state.Numbers)
        return refuse(state.Node.string() + " is not the port's device (" +
                      (S_ISCHR(info.st_mode) ? "it is " + NumbersText(info.st_rdev)
                                             : std::string("it is no character device")) +
                      ", the port's is " + numbers + ")");
    resolved.Node = state.Node;
    return resolved;
}

// A serio setting's device node now: the port's current node, the configured node, or, when the
// configured node has gone (the port was bound again and its device renamed), the current node of
// the port it was last opened on, else of the one port bound to serio_raw.
Resolved ResolveSerio(const PortSetting& setting, const fs::path& sysRoot,
                      const std::string& knownPort) {
    if (!setting.SerioName.empty())
        return NodeOfPort(sysRoot, setting.SerioName, setting.SerioName);
    Resolved resolved;
    const std::string path = setting.Device.string();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        resolved.Node = setting.Device;
        if (S_ISCHR(info.st_mode))
            resolved.Port = SerioPortOf(sysRoot, info.st_rdev);
        return resolved;
    }
    if (errno != ENOENT) {
        resolved.Reasons.push_back(path + ": " + std::strerror(errno));
        return resolved;
    }
    if (!knownPort.empty() && LookUpSerioPort(sysRoot, knownPort).Driver == kSerioRawDriver)
        return NodeOfPort(sysRoot, knownPort, path + " (gone), port " + knownPort);
    const std::vector<std::string> bound = RawBoundPorts(sysRoot);
    if (bound.size() == 1)
        return NodeOfPort(sysRoot, bound[0], path + " (gone), port " + bound[0]);
    if (bound.empty()) {
        resolved.Reasons.push_back(BindReason(path));
        return resolved;
    }
    std::string names;
    for (const std::string& port : bound)
        names += (names.empty() ? "" : ", ") + port;
    resolved.Reasons.push_back(path + ": no such device; the ports " + names +
                               " are bound to serio_raw: name the keypad's port, as in "
                               "TASTRA_PORT=serio:" +
                               bound[0]);
    return resolved;
}

} // namespace

SerioPort::Opening SerioPort::OpenDevice(const PortSetting& setting, const fs::path& sysRoot,
                                         const fs::path& procRoot, const std::string& knownPort) {
    Opening opening;
    auto& reasons = opening.reasons;
    const bool serial = setting.Kind == PortKind::kSerial;
    std::string path = setting.Device.string();
    if (!serial) {
        Resolved resolved = ResolveSerio(setting, sysRoot, knownPort);
        if (!resolved.Reasons.empty()) {
            reasons = std::move(resolved.Reasons);
            return opening;
        }
        path = resolved.Node.string();
        opening.Port = resolved.Port;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            reasons.push_back(path + ": " + ErrorText(errno));
        else if (serial)
            reasons.push_back(path + ": no such device; is the serial bridge plugged in?");
        else
            reasons.push_back(BindReason(path));
        return opening;
    }
    if (!S_ISCHR(info.st_mode)) {
        reasons.push_back(path + ": not a character device");
        return opening;
    }
    if (!serial && Translated(sysRoot, info))
        reasons.push_back(path +
                          ": the keyboard controller translates the port's bytes; start Linux "
                          "with the kernel parameter i8042.direct=1");
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            reasons.push_back(PermissionReason(path, info));
        else if (error == EBUSY)
            reasons.push_back(path + ": device busy: another program has it open");
        else if (error == ENXIO || error == ENODEV)
            reasons.push_back(path + ": no device behind it (" + ErrorText(error) + ")");
        else
            reasons.push_back(path + ": " + ErrorText(error));
        return opening;
    }
    // serio_raw lets any number of programs open it and hands each byte to one of them: another
    // process holding it (even a cat) would take the keypad's answers. (A terminal is held by
    // its far end, a keypad server, which is no rival.)
    std::vector<std::string> holders;
    if (!serial && !opening.Port.empty())
        holders = DeviceHolders(procRoot, info.st_rdev);
    if (!holders.empty()) {
        std::string names;
        for (const std::string& holder : holders)
            names += (names.empty() ? "" : ", ") + holder;
        reasons.push_back(path + ": device busy: held by " + names);
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The lock keeps out a second opening of our own that the scan does not show: another
        // driver in this very process.
        reasons.push_back(path + ": device busy: another program has it open");
    } else if (serial) {
        if (std::string failed = SetUpSerial(fd, setting); !failed.empty())
            reasons.push_back(failed);
    }
    if (!reasons.empty()) {
        ::close(fd);
        return opening;
    }
    opening.fd = fd;
    opening.Device = path;
    return opening;
}

void SerioPort::CloseOpened(int fd, const PortSetting& setting) {
    if (setting.Kind == PortKind::kSerial)
        ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

int SerioPort::OpenStream(std::vector<std::string>& reasons) {
    Opening opening = OpenDevice(setting_, sysRoot_, procRoot_, port_);
    if (opening.fd < 0) {
        reasons = std::move(opening.reasons);
        return -1;
    }
    device_ = opening.Device;
    if (!opening.Port.empty())
        port_ = opening.Port;
    return opening.fd;
}

void SerioPort::StreamOpened() {
    writeChunk_ = ::isatty(Fd()) ? unsent_.max_size() : kSerioWriteChunk;
    unsent_.clear();
    // The stale bytes are read here and dropped with the rest of the receive queue.
    ReadAvailable();
}

void SerioPort::CloseStream(int fd) {
    CloseOpened(fd, setting_);
    unsent_.clear();
}

bool SerioPort::Take(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes)
        Arrived(byte);
    return true;
}

bool SerioPort::WriteKept() {
    return WriteOut(unsent_, writeChunk_) != Written::kLost;
}

void SerioPort::Send(std::span<const std::uint8_t> bytes) {
    unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
    Pump();
}

} // namespace tastra::portgate
