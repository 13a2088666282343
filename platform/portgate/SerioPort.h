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
// Services as on the simulated port: 3 and 9 send, 6 hands out received bytes in arrival order
// and never blocks, 1 drops what was received, 2 with 0x60 makes the next service-3 byte the
// controller command byte, which is kept here and never reaches the keypad (the kernel owns the
// controller), 7 and 8 (release and claim) succeed. Bytes the device does not take at once are kept
// and sent, in order, on later requests. A device that goes away fails every fetch until it is
// opened again; what is sent to it meanwhile vanishes, as it does to an unplugged keypad.
#pragma once

#include "PortDriver.h"
#include "PortRequest.h"
#include "PortSetting.h"

#include <KeypadProtocol.h>

#include <deque>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

// A speed a serial bridge can be set to.
bool SupportedBaud(int baud);

class SerioPort final : public PortDriver {
public:
    // `setting` selects serio or serial; `report` takes the reasons why the device cannot be
    // opened or went away; `sysRoot` and `procRoot` are where sysfs and procfs are mounted
    // (tests use folders of their own).
    SerioPort(PortSetting setting, Reporter report, std::filesystem::path sysRoot = "/sys",
              std::filesystem::path procRoot = "/proc");
    ~SerioPort() override;
    SerioPort(const SerioPort&) = delete;
    SerioPort& operator=(const SerioPort&) = delete;

    Handle Open() override;
    bool Close(Handle handle) override;
    bool Unload() override;
    bool Control(Handle handle, std::uint32_t code, const std::uint8_t* in, std::size_t inSize,
                 std::uint8_t* out, std::size_t outSize) override;

    // The controller command byte last written through service 2 / 0x60 (0x47 at start).
    std::uint8_t ControllerCommand() const { return stream_.ControllerCommand; }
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
    bool Pump();
    bool ReadAvailable();
    void Send(std::span<const std::uint8_t> bytes);
    void Lost(const std::string& why);
    void CloseDevice();

    PortSetting setting_;
    Reporter report_;
    std::filesystem::path sysRoot_;
    std::filesystem::path procRoot_;
    std::filesystem::path device_;
    std::string port_;
    int fd_ = -1;
    std::size_t writeChunk_ = 0; // the most bytes one write hands the device
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool gone_ = false;
    PortRequestReader requests_;
    StreamPortState stream_; // what was received, and the controller command byte kept
    std::vector<std::uint8_t> unsent_;
};

} // namespace tastra::portgate
