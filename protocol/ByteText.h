// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as text. Every text file of the suite holds a keypad byte in the byte text form, a blank
// and two lower-case hexadecimal digits; its readers accept either case.
//
// The readers of hexadecimal text are side by side here because they differ on purpose: each
// keeps the rule of what it reads, and says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tastra::protocol {

// " 05", " b9": one byte in the byte text form.
std::string ByteText(std::uint8_t value);
// "05", "b9": its two digits alone, as the byte trace and the record boxes show them.
std::string ShortForm(std::uint8_t value);
// "0x05", "0xb9": a record field as the console shows it.
std::string LongForm(std::uint8_t value);
// "0A": two upper-case digits, as a revision is shown and the protection step rewrites FlagG.
std::string UpperForm(std::uint8_t value);
// "01.0A": RevH and RevL as a keypad's identity shows them.
std::string RevisionText(std::uint8_t revH, std::uint8_t revL);

// Whether two texts are equal when letter case is ignored (ASCII letters only, whatever the
// locale): the suite's readers take keywords, digits and key names in either case.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One or two digits. A keypad image's macro text and a data file read into a simulated keypad
// hold bytes and nothing else, so anything longer is refused rather than cut to a byte.
std::optional<std::uint8_t> ParseHexByte(std::string_view text);

// "01.0A" as RevH and RevL: two pairs of digits of either case and a dot, nothing else.
std::optional<std::pair<std::uint8_t, std::uint8_t>> ParseRevision(std::string_view text);

// A number a user types, on tastra's command line or in the macro notation: decimal, or
// hexadecimal after "0x". A leading zero never makes it octal ("010" is ten), and signs, blanks
// and other prefixes are refused. Nothing when it is not a number from 0 to `high`.
std::optional<std::uint64_t> ParseTypedNumber(std::string_view text, std::uint64_t high);

// One to eight digits, as a 32-bit number (eight digits may set the top bit). A script value:
// Padlink's script reader counts the digits, leading zeros included, and a longer run is no
// value at all (the reader then gives -1).
std::optional<std::uint32_t> ParseScriptValue(std::string_view digits);

// Digits of any number, read as if "0x" stood before them, whose value fits 32 bits. A byte typed
// in the diagnostic console, of which the low byte is sent: typed input is converted as a number,
// so leading zeros do not count and only a value beyond 32 bits is refused.
std::optional<std::uint32_t> ParseConsoleNumber(std::string_view run);

// Up to three characters as a hexadecimal number, its low 8 bits; 0 when they are not all digits.
// A value of a record line as the link reads it: by position, three characters a value (two
// digits and the blank before the next), so that a value it cannot read still counts, and the
// number of values still tells whether the record is whole.
std::uint8_t ParseValueGroup(std::string_view group);

} // namespace tastra::protocol
