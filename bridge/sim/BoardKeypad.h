// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad plugged into the simulated board's PS/2 socket, as the board's device side sees it:
// a keypad whose bytes it clocks. Either a simulated keypad in this process (LocalKeypad), or one
// that another program serves on a pseudo-terminal (RemoteKeypad, the far end of a KeypadServer).
#pragma once

#include <Clock.h>
#include <HostBurst.h>
#include <SimulatedKeypad.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tastra::bridge {

class BoardKeypad {
public:
    virtual ~BoardKeypad() = default;

    // The keypad gets power: the board started, or was reset.
    virtual void PowerUp() = 0;
    // A keypad is there to clock: one that is absent or pulled out gives no clock at all.
    virtual bool Present() = 0;
    // A byte the keypad clocked in from the host, complete at `atMicros`.
    virtual void Took(std::uint8_t byte, std::int64_t atMicros) = 0;
    // Moves what is due by now (a finished burst of the host's bytes to the keypad, answers from
    // a terminal into the queue).
    virtual void Pump() = 0;

    struct Outgoing {
        std::uint8_t byte;
        bool badParity; // the byte reaches the wire with a parity that does not match it
        // The byte the keypad sends when the host asks for it again (Resend): the keypad's own
        // copy, where the wire spoilt the first; -1 when it is `byte` itself.
        int resent = -1;
    };
    // The keypad's next byte for the wire, if it may start by `nowMicros`.
    virtual std::optional<Outgoing> TakeByte(std::int64_t nowMicros) = 0;
    // When TakeByte or Pump has work next without anything coming in; nothing when idle.
    virtual std::optional<std::int64_t> NextDueMicros() const = 0;
};

// A simulated keypad (portgate::SimulatedKeypad) of this process on the wire. The host's bytes that
// come in one burst, with no pause of `quietMicros` between them, reach the keypad as one frame, as
// the simulated port hands over a frame sent with one request. An answer byte goes on the wire when
// the model says it has arrived, or as soon as the wire is free after that.
//
// The image's faults act as on the real wire: `absent` (and a keypad pulled out by
// `unplug-after`) gives no clock; `corrupt N` sends its byte with a wrong parity, and the byte
// as it was when the host asks for it again.
class LocalKeypad final : public BoardKeypad {
public:
    // `keypad` and `clock` must outlive this.
    LocalKeypad(portgate::SimulatedKeypad& keypad, const portgate::Clock& clock,
                std::int64_t quietMicros);

    void PowerUp() override;
    bool Present() override;
    void Took(std::uint8_t byte, std::int64_t atMicros) override;
    void Pump() override;
    std::optional<Outgoing> TakeByte(std::int64_t nowMicros) override;
    std::optional<std::int64_t> NextDueMicros() const override;

private:
    portgate::SimulatedKeypad& keypad_;
    const portgate::Clock& clock_;
    portgate::HostBurst burst_;
    long long answers_ = 0;  // answer bytes the keypad sent since it powered up
    bool noiseNext_ = false; // the next byte on the wire is a stray one of the `noise` fault
};

// A keypad another program serves on a pseudo-terminal (a KeypadServer, as `tastra keypad serve`
// puts one): every byte the keypad clocks in is written there at once, every byte read from
// there is clocked out. The terminal is opened in raw mode; when it hangs up, the keypad is gone.
class RemoteKeypad final : public BoardKeypad {
public:
    // Throws BoardError naming the path when it cannot be opened.
    RemoteKeypad(std::string path, const portgate::Clock& clock);
    ~RemoteKeypad() override;
    RemoteKeypad(const RemoteKeypad&) = delete;
    RemoteKeypad& operator=(const RemoteKeypad&) = delete;

    // The terminal, to wait on for the keypad's bytes; -1 once it hung up.
    int Fd() const { return fd_; }

    void PowerUp() override {}
    bool Present() override;
    void Took(std::uint8_t byte, std::int64_t atMicros) override;
    void Pump() override;
    std::optional<Outgoing> TakeByte(std::int64_t nowMicros) override;
    std::optional<std::int64_t> NextDueMicros() const override;

private:
    void Close();

    std::string path_;
    const portgate::Clock& clock_;
    int fd_ = -1;
    std::vector<std::uint8_t> in_; // read from the terminal, not yet on the wire
};

} // namespace tastra::bridge
