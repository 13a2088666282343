// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of data-file lines: how a text splits into lines and parts, and how each value
// form reads a line's command and values, with the tolerance each reader of the suite relies on.
#include <DataFileLines.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string_view>;

TEST(DataFileLines, LineEndsAndTheLastLine) {
    EXPECT_EQ(DataFileLines("a\r\nb\nc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(DataFileLines("a\r\r\nb\r\n"), (Lines{"a", "b"})); // CR CR LF ends a line too
    EXPECT_EQ(DataFileLines("a\n\n"), (Lines{"a", ""}));         // one empty line, not two
    EXPECT_EQ(DataFileLines(""), (Lines{""}));
    EXPECT_EQ(DataFileLines("a\rb\n"), (Lines{"a\rb"})); // a CR inside stays in its line
    EXPECT_EQ(StrayCarriageReturnLine("a\r\nb\rc\r\nd"), 2u);
    EXPECT_EQ(StrayCarriageReturnLine("a\r\r\nb\r\n"), 0u);
}

// Padlink ends a line at a lone CR, so the check before a write names lines as it does.
TEST(DataFileLines, ReplayLinesCountALoneCarriageReturn) {
    const std::string_view text = "a\rb\r\nc\nd";
    EXPECT_EQ(ReplayLineAt(text, 0), 1);
    EXPECT_EQ(ReplayLineAt(text, 2), 2); // after the lone CR
    EXPECT_EQ(ReplayLineAt(text, 5), 3); // CR LF ends one line, not two
    EXPECT_EQ(ReplayLineAt(text, 7), 4);
    EXPECT_EQ(ReplayLineAt(text, 1000), 4); // past the end: the last line
    EXPECT_EQ(ReplayLineAt("a\r", 2), 2);   // a CR at the very end ends its line
}

TEST(DataFileLines, PartsAreBoundedAndGiveTheInputBack) {
    const std::string text = "SetGen 0a\r\nab\rcd\r\n" + std::string(10, 'x') + "\r\n";
    LineParts parts(text, 4);
    std::string part;
    std::string_view raw;
    std::vector<std::string> got;
    std::string joined;
    while (parts.Next(part, &raw)) {
        EXPECT_LE(part.size(), 4u);
        got.push_back(part);
        joined += raw;
    }
    EXPECT_EQ(joined, text);
    // CR LF is one line feed; a lone CR is a character of its part.
    EXPECT_EQ(got, (std::vector<std::string>{"SetG", "en 0", "a\n", "ab\rc", "d\n", "xxxx", "xxxx",
                                             "xx\n"}));
}

struct ValuesCase {
    const char* name;
    std::string_view line;
    ValueForm form;
    std::string_view command;
    Bytes values;
    std::optional<std::string_view> fault;
};

void PrintTo(const ValuesCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueFormTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(ValueFormTest, SplitsTheCommandAndReadsTheValues) {
    const ValuesCase& c = GetParam();
    const CommandLine line = SplitCommand(c.line, c.form);
    EXPECT_EQ(line.Command, c.command);
    const LineValues read = ValuesOf(line, c.form);
    EXPECT_EQ(read.Values, c.values);
    EXPECT_EQ(read.Fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFormTest,
    ::testing::Values(
        // The listing: a blank and two digits each, of either case, and nothing else.
        ValuesCase{"ExactBothCases", "SetGen 0a FF", ValueForm::Exact, "SetGen", {0x0A, 0xFF}, {}},
        ValuesCase{"ExactTwoBlanks", "SetKey 0a  05", ValueForm::Exact, "SetKey", {0x0A}, "  05"},
        ValuesCase{"ExactTrailingBlank", "SetLayer 01 ", ValueForm::Exact, "SetLayer", {0x01}, " "},
        ValuesCase{"ExactOneDigit", "SetGen 0a 5", ValueForm::Exact, "SetGen", {0x0A}, " 5"},
        ValuesCase{"ExactTabIsNoBlank", "SetGen\t0a", ValueForm::Exact, "SetGen\t0a", {}, {}},
        ValuesCase{"ExactNoValues", "SetGen", ValueForm::Exact, "SetGen", {}, {}},
        // A simulated keypad's file: words between any blanks, one or two digits each.
        ValuesCase{
            "WordsAnyBlanks", " SetKey\t0a  5 \r", ValueForm::Words, "SetKey", {0x0A, 0x05}, {}},
        ValuesCase{"WordsStrayByte", "SetGen 0a 0x5", ValueForm::Words, "SetGen", {0x0A}, "0x5"},
        ValuesCase{"WordsSemicolonAfterTheCommand",
                   "SetGen 0a ;x",
                   ValueForm::Words,
                   "SetGen",
                   {0x0A},
                   ";x"},
        ValuesCase{"WordsCommentLine", "  ;SetGen 0a", ValueForm::Words, "", {}, {}},
        ValuesCase{"WordsSendStopsAtTheWait", "S BE R2", ValueForm::Words, "S", {0xBE}, "R2"},
        ValuesCase{"WordsBlankLine", " \t", ValueForm::Words, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The link reads by position: a value it cannot read still counts, so the number of values
// still tells whether a record is whole.
TEST(ValueFormTest, GroupsReadTheFirstMatchingLineByPosition) {
    const struct {
        const char* name;
        std::string_view text;
        std::size_t max;
        Bytes values;
    } cases[] = {
        {"PrefixMatch", "SetGenX 0a 05", 255, {0x0A, 0x05}},
        {"FirstLineOnly", "SetKey 01\r\nSetGen 02\r\nSetGen 03", 255, {0x02}},
        {"UnreadableGroupIsZero", "SetGen 0a zz 05", 255, {0x0A, 0x00, 0x05}},
        {"ThreeDigitsKeepLowBits", "SetGen abc 05", 255, {0xBC, 0x05}},
        {"AtMostMax", "SetGen 01 02 03", 2, {0x01, 0x02}},
        {"BlanksAndControlsAround", "SetGen  01 02 \t\r\n", 255, {0x01, 0x02}},
        {"CaseOfTheCommandCounts", "setgen 01", 255, {}},
        {"MustStartTheLine", " SetGen 01", 255, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstRecordValues(c.text, "SetGen", c.max), c.values) << c.name;
}

} // namespace
} // namespace tastra::protocol
