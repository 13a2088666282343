// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad protocol as the host and the keypad share it: the load frames built on one side and
// taken apart on the other, the byte text form, and the readers of hexadecimal text with the
// rules in which they differ.
#include <ByteText.h>
#include <KeypadProtocol.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tastra::protocol;
using Bytes = std::vector<std::uint8_t>;

// The check byte is the sum of the four fields modulo 128, with the leading 0xBA left out. For
// example, 0x10+0x20+0x30+0x50 = 0xB0 = 176, and 176−128 = 48 = 0x30. Four 0xFF bytes sum to 1020,
// and 1020 mod 128 = 124 = 0x7C.
TEST(KeypadFrames, GeneralLoadFrameCarriesTheSumModulo128) {
    struct Case {
        std::uint8_t flagG, delay, model, id, check;
    };
    for (const Case& c : {Case{0x10, 0x20, 0x30, 0x50, 0x30}, Case{0, 0, 0, 0, 0},
                          Case{0xFF, 0xFF, 0xFF, 0xFF, 0x7C}, Case{0x60, 0x01, 0x04, 0x00, 0x65}}) {
        // The frame is copied into a Bytes value so it compares against the expected vector,
        // whatever container the builder returns.
        auto frame = BuildGenLoadFrame(c.flagG, c.delay, c.model, c.id);
        EXPECT_EQ(Bytes(frame.begin(), frame.end()),
                  (Bytes{0xBA, c.flagG, c.delay, c.model, c.id, c.check}));
    }
}

// A full frame is 0xBC, key, flagK, W, L, break count, the macro bytes, then 0xB5. The number of
// macro bytes is make plus break. For example, MakeL 2 with Break 1 sends three bytes. MakeL 3
// with one byte given pads two 0xFF bytes.
TEST(KeypadFrames, KeyLoadFrames) {
    struct Case {
        const char* name;
        std::uint8_t key, flagK, makeH, makeL, breakCount;
        Bytes macro;
        Bytes expected;
    };
    const Case cases[] = {
        {"MakeH 0xB9: short frame, no end byte", 0x05, 0xC8, 0xB9, 0, 0, {}, {0xBC, 0x05, 0xC8}},
        {"empty macro", 0x12, 0x00, 0x00, 0x00, 0x00, {}, {0xBC, 0x12, 0x00, 0, 0, 0, 0xB5}},
        {"0xF0 goes out as 0xB0, other bytes unchanged",
         0x12,
         0x00,
         0x00,
         0x02,
         0x01,
         {0xF0, 0x1C, 0xB0},
         {0xBC, 0x12, 0x00, 0x00, 0x02, 0x01, 0xB0, 0x1C, 0xB0, 0xB5}},
        {"MakeL bit 7 moves into W", 0x01, 0x08, 0x00, 0x81, 0x00, Bytes(129, 0x2A), {}},
        {"missing macro values are sent as 0xFF",
         0x07,
         0x00,
         0x00,
         0x03,
         0x00,
         {0x11},
         {0xBC, 0x07, 0x00, 0x00, 0x03, 0x00, 0x11, 0xFF, 0xFF, 0xB5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame =
            BuildKeyLoadFrame(c.key, c.flagK, c.makeH, c.makeL, c.breakCount, c.macro);
        // An empty expected frame selects the size-and-field check used for the 129-byte macro.
        if (!c.expected.empty()) {
            EXPECT_EQ(frame, c.expected);
        } else {
            // MakeL 0x81 is 129, split as W = 1 and L = 1 (1×128+1). The frame holds 129 macro
            // bytes plus seven fixed bytes.
            ASSERT_EQ(frame.size(), 129u + 7);
            EXPECT_EQ(frame[3], 0x01); // W
            EXPECT_EQ(frame[4], 0x01); // L
            EXPECT_EQ(frame.back(), 0xB5);
        }
    }
}

// Splits every make count up to kMaxMakeCount into high and low bytes. It checks that the computed
// L stays below 0x80 and that W and L recombine into the original count.
TEST(KeypadFrames, TheKeypadReadsBackEveryCountTheHostCanSend) {
    // Every make count the halves carry survives them, with every Break added on top.
    for (int make = 0; make <= kMaxMakeCount; ++make) {
        const auto makeH = static_cast<std::uint8_t>(make >> 8);
        const auto makeL = static_cast<std::uint8_t>(make & 0xFF);
        // Break counts 0, 1 and 255 cover the empty case and both ends of a byte.
        for (int breakCount : {0, 1, 255}) {
            const auto b = static_cast<std::uint8_t>(breakCount);
            const KeyLoadCount count = ComputeKeyLoadCount(makeH, makeL, b);
            // ASSERT stops at the first failing count instead of reporting thousands of failures.
            ASSERT_LT(count.L, 0x80) << make;
            ASSERT_EQ(MakeCountFromHalves(count.W, count.L), make);
            ASSERT_EQ(MacroCountFromHalves(count.W, count.L, b), make + breakCount);
            ASSERT_EQ(count.MacroCount, make + breakCount);
        }
    }
}

// Across all 256 values, no byte is sent as 0xF0. Every byte reads back unchanged except 0xB0,
// which reads back as 0xF0.
TEST(KeypadFrames, MacroBytesComeBackAsSentExceptThatB0IsReadAsF0) {
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        EXPECT_NE(SentMacroByte(b), 0xF0) << byte;
        EXPECT_EQ(PlayedMacroByte(SentMacroByte(b)), b == 0xB0 ? 0xF0 : b) << byte;
    }
}

// ByteText puts a space before two lowercase digits, LongForm adds 0x, and UpperForm uses
// capitals. RevisionText joins two uppercase bytes with a dot.
TEST(ByteText, FormsOfAByte) {
    struct Case {
        std::uint8_t value;
        const char *byteText, *shortForm, *longForm, *upperForm;
    };
    for (const Case& c :
         {Case{0x00, " 00", "00", "0x00", "00"}, Case{0x05, " 05", "05", "0x05", "05"},
          Case{0x0A, " 0a", "0a", "0x0a", "0A"}, Case{0xB9, " b9", "b9", "0xb9", "B9"},
          Case{0xFF, " ff", "ff", "0xff", "FF"}}) {
        EXPECT_EQ(ByteText(c.value), c.byteText);
        EXPECT_EQ(ShortForm(c.value), c.shortForm);
        EXPECT_EQ(LongForm(c.value), c.longForm);
        EXPECT_EQ(UpperForm(c.value), c.upperForm);
    }
    EXPECT_EQ(RevisionText(0x01, 0x0A), "01.0A");
    EXPECT_EQ(RevisionText(0xAB, 0x00), "AB.00");
}

// ParseHexByte takes at most two digits. The script reader refuses more than eight digits even
// when they are leading zeros. The console takes any 32-bit value, so "100000000" fails only there
// by overflow. All four refuse prefixes, signs, non-hex digits and empty text. ParseValueGroup
// returns a plain byte, giving 0xF0 for "1f0" and 0 for refused text and for "ffffffff".
TEST(ByteText, EachReaderKeepsItsOwnRule) {
    using U = std::optional<std::uint32_t>;
    using B = std::optional<std::uint8_t>;
    struct Case {
        const char* text;
        B byte;             // a keypad image or a data file read into a simulated keypad
        U script;           // Padlink's script reader
        U console;          // the diagnostic console
        std::uint8_t group; // the link's record line values
    };
    const Case cases[] = {
        {"0a", 0x0A, 10, 10, 0x0A},
        {"0A", 0x0A, 10, 10, 0x0A},
        {"f", 0x0F, 15, 15, 0x0F},
        {"1f0", {}, 0x1F0, 0x1F0, 0xF0},
        {"ffffffff", {}, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        // Leading zeros count for the script reader, not for the console.
        {"000000001", {}, {}, 1, 0},
        {"100000000", {}, {}, {}, 0},
        {"0x1f", {}, {}, {}, 0},
        {"+5", {}, {}, {}, 0},
        {"-1", {}, {}, {}, 0},
        {"g", {}, {}, {}, 0},
        {"", {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHexByte(c.text), c.byte);
        EXPECT_EQ(ParseScriptValue(c.text), c.script);
        EXPECT_EQ(ParseConsoleNumber(c.text), c.console);
        EXPECT_EQ(ParseValueGroup(c.text), c.group);
    }
}

// ParseRevision takes exactly two hex digits, a dot and two hex digits, and accepts lowercase. A
// single digit, trailing space, another separator, a missing dot or a non-hex digit is refused.
TEST(ByteText, RevisionReadsBackWhatItsTextShows) {
    using Revision = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
    EXPECT_EQ(ParseRevision(RevisionText(0x01, 0x0A)), (Revision{{0x01, 0x0A}}));
    EXPECT_EQ(ParseRevision("ab.0c"), (Revision{{0xAB, 0x0C}}));
    for (const char* bad : {"1.0A", "01.0A ", "01-0A", "01.0G", "010A", ""})
        EXPECT_EQ(ParseRevision(bad), Revision{}) << bad;
}

} // namespace
