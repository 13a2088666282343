// The port driver on a real PS/2 port: a port bound to the kernel's serio_raw driver (a
// character device such as /dev/serio_raw0), or a transparent serial PS/2 bridge on a tty. Bytes
// written to the device go to the keypad; the bytes it sends are read from it.
//
// Open opens the device without blocking and alone: a second program is refused ("device busy"),
// never given interleaved bytes. A serio device must pass the keypad's bytes untranslated (the
// kernel's i8042.direct=1); a serial bridge's tty is set to raw mode at the chosen speed. A
// refused open reports every reason it found and returns kInvalidHandle. Bytes waiting on the
// device when it is opened are stale and dropped.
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
    // opened or went away; `sysRoot` is where sysfs is mounted (tests use a folder of their own).
    SerioPort(PortSetting setting, Reporter report, std::filesystem::path sysRoot = "/sys");
    ~SerioPort() override;
    SerioPort(const SerioPort&) = delete;
    SerioPort& operator=(const SerioPort&) = delete;

    Handle Open() override;
    bool Close(Handle handle) override;
    bool Unload() override;
    bool Control(Handle handle, std::uint32_t code, const std::uint8_t* in, std::size_t inSize,
                 std::uint8_t* out, std::size_t outSize) override;

    // The controller command byte last written through service 2 / 0x60 (0x47 at start).
    std::uint8_t ControllerCommand() const { return controllerCommand_; }
    // Bytes of earlier sends that the device has not taken yet.
    std::size_t Unsent() const { return unsent_.size(); }

    // Opens the device as Open does. On success `fd` is the open device; otherwise `reasons`
    // holds every reason found, each naming the device and saying how to fix it.
    struct Opening {
        int fd = -1;
        std::vector<std::string> reasons;
    };
    static Opening OpenDevice(const PortSetting& setting, const std::filesystem::path& sysRoot);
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
    int fd_ = -1;
    std::size_t writeChunk_ = 0; // the most bytes one write hands the device
    std::set<Handle> handles_;
    Handle nextHandle_ = 1;
    bool loaded_ = false;
    bool gone_ = false;
    PortRequestReader requests_;
    std::uint8_t controllerCommand_ = protocol::kControllerNormal;
    std::deque<std::uint8_t> received_;
    std::vector<std::uint8_t> unsent_;
};

} // namespace tastra::portgate
