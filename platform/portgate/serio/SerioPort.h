// SPDX-License-Identifier: GPL-3.0-or-later
// The port driver on a real PS/2 port: a port bound to the kernel's serio_raw driver (a
// character device such as /dev/serio_raw0), or a terminal that carries the keypad's bytes as
// they are (a keypad served by `tastra keypad serve`). Bytes written to the device go to the
// keypad; the bytes it sends are read from it. Opening a device is shared with the bridge's
// driver (BridgePort), whose tty OpenDevice sets up for a `serial:` setting.
//
// A serio port is named by its device node or by the port itself (serio0); the kernel names the
// device anew each time the port is bound to serio_raw, so a port's current node is looked up in
// sysfs, and a configured node that has gone is followed to its port's current one (the port it
// was last opened on, else the one port bound to serio_raw).
//
// Open opens the device without blocking and alone: a second program is refused ("device busy"),
// never given interleaved bytes; serio_raw itself lets anyone open it, so any other process that
// holds the device open is looked for and named. A serio device must pass the keypad's bytes
// untranslated (the kernel's i8042.direct=1); a bridge's tty is set to raw mode at the chosen
// speed. A refused open reports every reason it found and returns kInvalidHandle. Bytes
// waiting on the device when it is opened are stale and dropped.
//
// The operations are a stream port's (StreamPort.h); the kernel owns the controller, so its
// command byte is kept here. Bytes the device does not take at once are kept and sent, in order,
// on later operations.
#pragma once

#include "PortSetting.h"
#include "StreamPort.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

// A speed a serial bridge can be set to.
bool SupportedBaud(int baud);

class SerioPort final : public StreamPort {
public:
    // `setting` selects serio or serial; `report` takes the reasons why the device cannot be
    // opened or went away; `sysRoot` and `procRoot` are where sysfs and procfs are mounted
    // (tests use folders of their own).
    SerioPort(PortSetting setting, Reporter report, std::filesystem::path sysRoot = "/sys",
              std::filesystem::path procRoot = "/proc");
    ~SerioPort() override;

    // Bytes of earlier sends that the device has not taken yet.
    std::size_t Unsent() const { return unsent_.size(); }

    // The device node the port was last opened at, and its serio port (empty when it is none).
    const std::filesystem::path& OpenedDevice() const { return device_; }
    const std::string& OpenedPort() const { return port_; }

    // Opens the device as Open does. On success `fd` is the open device, `Device` its node and
    // `Port` its serio port when it has one; otherwise `reasons` holds every reason found, each
    // naming the device and saying how to fix it. A configured node that has gone is followed to
    // `knownPort`'s current node when that port is still bound to serio_raw.
    struct Opening {
        int fd = -1;
        std::vector<std::string> reasons;
        std::filesystem::path Device;
        std::string Port;
    };
    static Opening OpenDevice(const PortSetting& setting, const std::filesystem::path& sysRoot,
                              const std::filesystem::path& procRoot = "/proc",
                              const std::string& knownPort = {});
    // Closes a device that OpenDevice opened.
    static void CloseOpened(int fd, const PortSetting& setting);

private:
    int OpenStream(std::vector<std::string>& reasons) override;
    void StreamOpened() override;
    void CloseStream(int fd) override;
    bool Take(std::span<const std::uint8_t> bytes) override;
    bool WriteKept() override;
    void Send(std::span<const std::uint8_t> bytes) override;
    std::string LostPrefix() const override { return device_.string() + ": "; }

    PortSetting setting_;
    std::filesystem::path sysRoot_;
    std::filesystem::path procRoot_;
    std::filesystem::path device_;
    std::string port_;
    std::size_t writeChunk_ = 0; // the most bytes one write hands the device
    std::vector<std::uint8_t> unsent_;
};

} // namespace tastra::portgate
