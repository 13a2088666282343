// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteText.h"

#include <charconv>

namespace tastra::protocol {

namespace {

// Indexes `digits` with the high nibble, then the low nibble: 0xB9 takes digits[11] and digits[9],
// which the lower-case table makes "b9".
std::string Digits(std::uint8_t value, const char* digits) {
    return {digits[value >> 4], digits[value & 0xF]};
}

} // namespace

// The leading blank makes every byte three characters, so a record line is its command followed by
// these texts end to end.
std::string ByteText(std::uint8_t value) {
    return " " + ShortForm(value);
}

std::string ShortForm(std::uint8_t value) {
    return Digits(value, "0123456789abcdef");
}

std::string LongForm(std::uint8_t value) {
    return "0x" + ShortForm(value);
}

std::string UpperForm(std::uint8_t value) {
    return Digits(value, "0123456789ABCDEF");
}

std::string RevisionText(std::uint8_t revH, std::uint8_t revL) {
    return UpperForm(revH) + "." + UpperForm(revL);
}

std::optional<std::uint8_t> ParseHexByte(std::string_view text) {
    // Three or more characters are refused before any digit is read, so `value` stays at most 0xFF
    // and the cast below loses nothing.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> ParseRevision(std::string_view text) {
    // Only the exact shape of two characters, a dot and two characters passes: "1.0A" and "01.0A "
    // fail on the length, "01-0A" on the dot.
    if (text.size() != 5 || text[2] != '.')
        return std::nullopt;
    const auto high = ParseHexByte(text.substr(0, 2));
    const auto low = ParseHexByte(text.substr(3, 2));
    if (!high || !low)
        return std::nullopt;
    return std::pair{*high, *low};
}

std::optional<std::uint32_t> ParseScriptValue(std::string_view digits) {
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts four bits in; the length check above caps this at eight digits, which
        // is 32 bits, so no digit is pushed out of the top.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::uint32_t> ParseConsoleNumber(std::string_view run) {
    std::uint32_t value = 0;
    const char* end = run.data() + run.size();
    const auto [ptr, error] = std::from_chars(run.data(), end, value, 16);
    // from_chars takes no sign and no "0x" prefix, and it stops at the first character that is no
    // digit. A pointer short of `end` therefore refuses "12 " and also "0x12", which reads only
    // the "0". A value beyond 32 bits sets `error`. An empty run is refused here, after the call.
    if (run.empty() || error != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::uint8_t ParseValueGroup(std::string_view group) {
    // A group of more than three characters gives 0, as one with a character that is no digit
    // does; three digits such as "1ff" keep only the low byte, 0xff.
    if (group.size() > 3)
        return 0;
    unsigned value = 0;
    for (char c : group) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::optional<std::uint64_t> ParseTypedNumber(std::string_view text, std::uint64_t high) {
    std::uint64_t base = 10;
    // The prefix counts only with at least one character after it, so "0x" alone stays decimal and
    // then fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base)
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(digit);
        // value * base + d stays within `high` exactly when value <= (high - d) / base, and the
        // test comes before the multiplication, so the multiplication cannot overflow. With high
        // 255 in decimal, "255" passes (25 <= 25) and "256" fails (25 > 24).
        if (d > high || value > (high - d) / base)
            return std::nullopt; // beyond `high`, or beyond what the type holds
        value = value * base + d;
    }
    return value;
}

} // namespace tastra::protocol
