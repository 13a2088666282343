// SPDX-License-Identifier: GPL-3.0-or-later
// The two word rules side by side: the same text split by Padlink's script rule and by the blank
// rule of a data file read into a simulated keypad.
#include <ScriptGrammar.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using tastra::protocol::WordRule;
using Words = std::vector<std::string>;

// Copies whatever range tastra::protocol::Words returns into a vector of strings, so that
// EXPECT_EQ can compare it whole with a case's expected words and print both sides on a failure.
Words Split(const std::string& text, WordRule rule) {
    const auto words = tastra::protocol::Words(text, rule);
    return Words(words.begin(), words.end());
}

TEST(ScriptGrammar, SplitsTextByEachRule) {
    // A run of 25 letters with no separator: the script rule is expected to give only its first 19
    // letters and drop the rest up to the blank, while the blank rule keeps all 25.
    const std::string longRun(25, 'K');
    struct Case {
        const char* name;
        std::string text;
        Words script;
        Words blanks;
    };
    // Each case splits one text both ways; where the two expected lists differ, the rules part on
    // comments, a lone CR, bytes of 128 and above, control bytes or word length.
    const Case cases[] = {
        {"blanks of every kind",
         "a b\tc\vd\fe\r\nf",
         {"a", "b", "c", "d", "e", "f"},
         {"a", "b", "c", "d", "e", "f"}},
        {"comment mid-line",
         "SetKey 01 ;note\n02",
         {"SetKey", "01", "02"},
         {"SetKey", "01", ";note", "02"}},
        {"comment joined to a word", "R2;x\nT", {"R2", "T"}, {"R2;x", "T"}},
        {"comment line", "  ;SetKey 01\nEnd", {"End"}, {"End"}},
        {"a comment ends at a CR for scripts, at the LF for data files",
         ";c\rSetKey\nEnd",
         {"SetKey", "End"},
         {"End"}},
        {"CR LF", "S BE\r\nR2\r\n", {"S", "BE", "R2"}, {"S", "BE", "R2"}},
        {"bytes of 128 and above", "32\240f0 \377", {"32", "f0"}, {"32\240f0", "\377"}},
        {"control bytes", "0\0011 2\0003"s, {"0", "1", "2", "3"}, {"0\0011", "2\0003"s}},
        {"a word longer than the cut",
         longRun + " R2",
         {longRun.substr(0, 19), "R2"},
         {longRun, "R2"}},
        {"nothing but separators and comments", " \r\n;a\n\t", {}, {}},
    };
    for (const Case& c : cases) {
        // Names the case on any failure of the two checks below, since both rules run on the same
        // text.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.text, WordRule::Script), c.script);
        EXPECT_EQ(Split(c.text, WordRule::Blanks), c.blanks);
    }
}

} // namespace
