// Numbers typed on tastra's command line: decimal, or hexadecimal after "0x". A leading zero
// never makes a number octal ("010" is ten), and signs, blanks and other prefixes are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tastra::tools {

// The value of `text` when it is a number from 0 to `high`, else nothing.
inline std::optional<std::uint64_t> ParseCommandNumber(std::string_view text, std::uint64_t high) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (high - digit) / base)
            return std::nullopt; // beyond `high`, or beyond what the type holds
        value = value * base + digit;
    }
    return value;
}

} // namespace tastra::tools
