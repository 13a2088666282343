// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers typed on the command line: decimal or 0x hexadecimal, never octal, within their range.
#include <ByteText.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// Two limits are checked apart: the upper bound passed as high, and the range of std::uint64_t
// itself, so "256" fails against 255 while "18446744073709551616" fails only by overflowing the
// type even with kMax as the bound.
TEST(CommandNumbers, DecimalOrHexadecimalWithinTheRangeAndNothingElse) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        // The bound is inclusive: with 255, "255" and "0xFF" are read and "256" and "0x100" are
        // not.
        std::uint64_t high;
        // An empty optional means the text is refused: blanks, signs, exponents, other prefixes, a
        // bare "0x" and trailing letters all are.
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"10", 255, 10},
        {"010", 255, 10}, // a leading zero is no octal prefix
        {"08", 255, 8},
        {"0x10", 255, 16},
        {"0X1f", 255, 31},
        {"0xFF", 255, 255},
        {"0", 255, 0},
        {"255", 255, 255},
        {"256", 255, std::nullopt},
        {"0x100", 255, std::nullopt},
        {"18446744073709551615", kMax, kMax},
        {"18446744073709551616", kMax, std::nullopt}, // beyond the type
        {"0xffffffffffffffff", kMax, kMax},
        {"0x1ffffffffffffffff", kMax, std::nullopt},
        {"", 255, std::nullopt},
        {"0x", 255, std::nullopt},
        {"-1", 255, std::nullopt},
        {"+5", 255, std::nullopt},
        {" 5", 255, std::nullopt},
        {"5 ", 255, std::nullopt},
        {"1e3", 2000, std::nullopt},
        {"0o7", 255, std::nullopt},
        {"0b1", 255, std::nullopt},
        {"12a", 255, std::nullopt},
    };
    // Each case passes its own bound, so one table covers both the 255 limit and the full 64-bit
    // range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tastra::protocol::ParseTypedNumber(c.text, c.high), c.value);
    }
}

} // namespace
