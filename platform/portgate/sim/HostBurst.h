// SPDX-License-Identifier: GPL-3.0-or-later
// The host's bytes on their way to a keypad model that stands behind a byte stream (a
// pseudo-terminal, the simulated board's PS/2 wire). A stream carries bytes, not requests: bytes
// that come with no pause of `quietMicros` between them are one burst, and a burst reaches the
// keypad as the host sent it with one request. One byte is a command byte (a reset among them);
// more are a frame.
#pragma once

#include "SimulatedKeypad.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tastra::portgate {

class HostBurst {
public:
    explicit HostBurst(std::int64_t quietMicros) : quietMicros_(quietMicros) {}

    // Bytes from the host that came in at `atMicros`.
    void Add(std::span<const std::uint8_t> bytes, std::int64_t atMicros);
    // Once the burst has been quiet long enough by `nowMicros`, hands it to `keypad`, sent when its
    // last byte came in, and returns it; otherwise returns nothing and keeps it.
    std::vector<std::uint8_t> Deliver(SimulatedKeypad& keypad, std::int64_t nowMicros);
    // The earlier of `due` and the end of the burst, when there is one.
    std::optional<std::int64_t> Due(std::optional<std::int64_t> due) const;
    // Forgets the burst (the keypad powered up afresh).
    void Clear() { bytes_.clear(); }

private:
    std::int64_t quietMicros_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t lastIn_ = 0; // when the burst's last byte came in
};

} // namespace tastra::portgate
