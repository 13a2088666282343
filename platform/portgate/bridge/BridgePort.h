// SPDX-License-Identifier: GPL-3.0-or-later
// The port driver on our USB-to-PS/2 bridge: a board on a serial tty that speaks the framed
// protocol of bridge/BridgeProtocol.h (the codec is BridgeCodec.h).
//
// Open opens the tty alone (raw, 8N1, no flow control) and waits, bounded, for the board's HELLO:
// a board resets when its port opens and greets once its bootloader is done; one that did not
// reset is asked with SYNC. A board that does not answer, or whose firmware speaks another major
// version, is refused with a reason that says how to mend it. The waiting is synchronous, so its
// bounds are given at construction.
//
// The operations are a stream port's (StreamPort.h), as on the serio backend. The board takes
// only as many bytes as it has granted credit for; the rest are kept and sent on later operations
// as credit comes back. A wire fault the board reports, a board that restarts and a tty that
// hangs up each make the device lost, with its reason reported once.
#pragma once

#include "BridgeCodec.h"
#include "PortSetting.h"
#include "StreamPort.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

// How long an open waits for the board's greeting.
struct BridgeWaits {
    // A board that resets on open greets once its bootloader gives up waiting (up to about 2 s).
    std::chrono::milliseconds Hello{3000};
    // Then SYNC, for a board that did not reset, and this long for its answer.
    std::chrono::milliseconds Sync{1000};
};

// Opens the bridge's tty and waits for its greeting. On success `Fd` is the open tty and `Link`
// has the board's credit; otherwise `Reasons` says why, each naming the device and the fix.
struct BridgeOpening {
    int Fd = -1;
    BridgeLink Link;
    std::vector<std::string> Reasons;
};
BridgeOpening OpenBridge(const PortSetting& setting, const BridgeWaits& waits);
void CloseBridge(int fd, const PortSetting& setting);

// What `tastra port check` says about a bridge: `Details` names its firmware and whether a keypad
// answers a reset; `Reasons` are why a job cannot run (none: it can).
struct BridgeCheck {
    std::vector<std::string> Details;
    std::vector<std::string> Reasons;
    std::optional<BridgeHello> Greeting; // what the board said, when it greeted
    bool KeypadAnswered = false;         // a keypad answered the reset with 0xFA
    bool KeypadSilent = false;           // nothing clocked, or nothing answered in time
};
BridgeCheck CheckBridge(const PortSetting& setting, const BridgeWaits& waits = {},
                        std::chrono::milliseconds keypadWait = std::chrono::milliseconds(500));

// The serial devices a bridge may be on: the stable names under `devRoot`/serial/by-id, else
// `devRoot`/ttyUSB* and ttyACM*; sorted.
std::vector<std::filesystem::path> SerialDevices(const std::filesystem::path& devRoot = "/dev");

class BridgePort final : public StreamPort {
public:
    // `report` takes the reasons why the bridge cannot be opened or was lost.
    BridgePort(PortSetting setting, Reporter report, BridgeWaits waits = {});
    ~BridgePort() override;

    // Bytes of earlier sends that have not reached the board yet.
    std::size_t Unsent() const { return unsent_.size() + outgoing_.size(); }
    // What the board said when it was opened.
    const BridgeHello& Hello() const { return link_.Hello(); }

private:
    int OpenStream(std::vector<std::string>& reasons) override;
    void StreamOpened() override;
    void CloseStream(int fd) override;
    bool Take(std::span<const std::uint8_t> bytes) override;
    bool WriteKept() override;
    void Send(std::span<const std::uint8_t> bytes) override;
    std::string LostPrefix() const override;
    // Nothing more goes to a wire that failed: what was kept vanishes, as later sends do.
    void DropKept() override { unsent_.clear(); }

    PortSetting setting_;
    BridgeWaits waits_;
    BridgeLink link_;
    std::deque<std::uint8_t> unsent_;                 // keypad bytes the credit does not cover yet
    std::vector<std::uint8_t> outgoing_;              // DATA messages the tty has not taken yet
    std::chrono::steady_clock::time_point lastHeard_; // the board's last bytes
};

} // namespace tastra::portgate
