// What the suite knows of each keypad model code: how many key indices a full read covers.
#pragma once

#include <cstdint>
#include <optional>

namespace tastra::protocol {

// Key indices a keypad of `model` has (a full read covers 0 to this minus 1); nothing for a
// model code without a known count.
constexpr std::optional<int> KeyLimitForModel(std::int32_t model) {
    switch (model) {
    case 0:
    case 5:
        return 96;
    case 1:
        return 16;
    case 2:
        return 32;
    case 3:
        return 48;
    case 4:
    case 7:
    case 8:
        return 72;
    default:
        return std::nullopt;
    }
}

} // namespace tastra::protocol
