// SPDX-License-Identifier: GPL-3.0-or-later
// What stands behind the simulated PS/2 wire: the keypad whose bytes the device side clocks.
// Either the keypad model of the simulated port (a keypad image with its faults), or a keypad
// served byte by byte on a pseudo-terminal by another program.
#pragma once

#include <Clock.h>
#include <HostBurst.h>
#include <KeypadWire.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tastra::bridge {

class KeypadEnd {
public:
    virtual ~KeypadEnd() = default;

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
    };
    // The keypad's next byte for the wire, if it may start by `nowMicros`.
    virtual std::optional<Outgoing> TakeByte(std::int64_t nowMicros) = 0;
    // When TakeByte or Pump has work next without anything coming in; nothing when idle.
    virtual std::optional<std::int64_t> NextDueMicros() const = 0;
};

// The keypad model of the simulated port on the wire. The host's bytes that come in one burst,
// with no pause of `quietMicros` between them, reach the keypad as one frame, as the simulated
// port hands over a frame sent with one request. An answer byte goes on the wire when the model
// says it has arrived, or as soon as the wire is free after that.
//
// The image's faults act as on the real wire: `absent` (and a keypad pulled out by
// `unplug-after`) gives no clock; `corrupt N` sends its byte with a wrong parity.
class WireKeypad final : public KeypadEnd {
public:
    // `wire` and `clock` must outlive this.
    WireKeypad(portgate::KeypadWire& wire, const portgate::Clock& clock, std::int64_t quietMicros);

    void PowerUp() override;
    bool Present() override;
    void Took(std::uint8_t byte, std::int64_t atMicros) override;
    void Pump() override;
    std::optional<Outgoing> TakeByte(std::int64_t nowMicros) override;
    std::optional<std::int64_t> NextDueMicros() const override;

private:
    portgate::KeypadWire& wire_;
    const portgate::Clock& clock_;
    portgate::HostBurst burst_;
    long long answers_ = 0;  // answer bytes the keypad sent since it powered up
    bool noiseNext_ = false; // the next byte on the wire is a stray one of the `noise` fault
};

// A keypad served on a pseudo-terminal (as `tastra keypad serve` puts one): every byte the
// keypad clocks in is written there at once, every byte read from there is clocked out. The
// terminal is opened in raw mode; when it hangs up, the keypad is gone.
class TerminalKeypad final : public KeypadEnd {
public:
    // Throws BoardError naming the path when it cannot be opened.
    TerminalKeypad(std::string path, const portgate::Clock& clock);
    ~TerminalKeypad() override;
    TerminalKeypad(const TerminalKeypad&) = delete;
    TerminalKeypad& operator=(const TerminalKeypad&) = delete;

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
