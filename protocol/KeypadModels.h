// SPDX-License-Identifier: GPL-3.0-or-later
// What the suite knows of each keypad model code: its name and how many key indices a full read
// covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// The type name of a model code as the keypad's identity shows it; "" for codes without a name.
constexpr std::string_view ModelName(std::int32_t model) {
    constexpr std::string_view kNames[] = {"unknown", "footpedal",         "20-keys", "unknown",
                                           "58-keys", "development board", "re1 (nu)"};
    return model >= 0 && model < 7 ? kNames[model] : std::string_view{};
}

} // namespace tastra::protocol
