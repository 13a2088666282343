// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the script language that Padlink enforces when it runs a script, and that its
// clients check before they hand it a data file: a data file that breaks one of them would end
// the run after the keypad had already been erased.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tastra::protocol {

// Expected bytes a T command may list: the comparison buffer holds 2000.
inline constexpr std::int32_t kMaxTestValues = 2000;

// Macro bytes a key load frame can carry: the 2000-byte driver request buffer holds the frame
// header, the key record's fields, the macro and the closing byte around it.
inline constexpr std::int32_t kMaxMacroBytes = 1990;

// The largest script or data file the suite reads. The largest data file a keypad can be
// written from holds the header, a general record and 256 key indices on two layers, each key
// line with at most kMaxMacroBytes macro bytes at three characters a byte: about 3 MB. Anything
// larger is not keypad data, and is refused before it is read.
inline constexpr std::int64_t kMaxScriptBytes = 4 * 1024 * 1024;

// The decimal number after the first character of an R, T or W word ("R2", "W10"). Nothing when
// the rest is empty, holds anything but digits, or is too long to be a count.
constexpr std::optional<std::int32_t> WordNumber(std::string_view word) {
    if (word.size() < 2 || word.size() > 10)
        return std::nullopt;
    std::int32_t n = 0;
    for (char c : word.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace tastra::protocol
