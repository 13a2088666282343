// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostBurst.h"

#include <utility>

namespace tastra::portgate {

void HostBurst::Add(std::span<const std::uint8_t> bytes, std::int64_t atMicros) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    lastIn_ = atMicros;
}

std::vector<std::uint8_t> HostBurst::Deliver(SimulatedKeypad& keypad, std::int64_t nowMicros) {
    // Nothing is delivered until quietMicros have passed since the last byte. With quietMicros
    // 2000 and the last byte at 10000, a call at 11999 keeps the burst and a call at 12000
    // delivers it.
    if (bytes_.empty() || nowMicros - lastIn_ < quietMicros_)
        return {};
    if (bytes_.size() == 1)
        keypad.Send(bytes_[0], lastIn_);
    else
        keypad.SendFrame(bytes_, lastIn_);
    // Returns the burst and leaves it empty, so the next Add starts a new burst.
    return std::exchange(bytes_, {});
}

std::optional<std::int64_t> HostBurst::Due(std::optional<std::int64_t> due) const {
    if (!bytes_.empty() && (!due || lastIn_ + quietMicros_ < *due))
        due = lastIn_ + quietMicros_;
    return due;
}

} // namespace tastra::portgate
