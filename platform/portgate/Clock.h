// SPDX-License-Identifier: GPL-3.0-or-later
// The time source of the simulated port and of Padlink's core: real time in the programs,
// virtual time in tests, so that a paced exchange gives the same bytes on every run.
#pragma once

#include <chrono>
#include <cstdint>

namespace tastra::portgate {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary fixed start; never goes back.
    virtual std::int64_t NowMicros() const = 0;
};

class SteadyClock final : public Clock {
public:
    std::int64_t NowMicros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Time that moves only when a test moves it.
class VirtualClock final : public Clock {
public:
    std::int64_t NowMicros() const override { return now_; }
    void Advance(std::int64_t micros) { now_ += micros; }
    void AdvanceMs(std::int64_t ms) { now_ += ms * 1000; }

private:
    std::int64_t now_ = 0;
};

} // namespace tastra::portgate
