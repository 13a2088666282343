// SPDX-License-Identifier: GPL-3.0-or-later
// How the suite splits a script or a data file into words: the one grammar of words, with the two
// rules the suite reads by.
//
// Padlink's script reader, and with it the check before a write and the comparison of data
// files, reads by the script rule. A data file read into a simulated keypad (`tastra keypad
// create --from`) is read by the blank rule, which keeps every byte but a blank inside its word,
// so that a stray byte spoils its word and is named in the refusal of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tastra::protocol {

// The longest word the script rule hands out; a longer run of word characters is cut to it.
inline constexpr std::int32_t kMaxWordLength = 19;

// Words of the script rule are runs of the characters 33 to 126 other than ";", which starts a
// comment; every other byte, those of 128 and above included, separates words.
constexpr bool IsScriptWordChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126 && c != ';';
}

enum class WordRule {
    // Words as IsScriptWordChar gives them. ";" starts a comment wherever it stands; it runs to
    // the next carriage return or line feed, which belongs to it. A word is handed out cut to its
    // first kMaxWordLength bytes.
    Script,
    // Words are separated by blanks alone (space, tab, CR, LF, VT, FF); ";" is a word character.
    // A line (ended by a line feed) whose first word begins with ";" is a comment. Words are
    // handed out whole.
    Blanks,
};

// Where a word's whole run of characters stands in a text.
struct WordRun {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// The first word at or after `from`, passing over separators and comments; nothing when only
// those remain up to the end of the text.
std::optional<WordRun> FindWord(std::string_view text, std::size_t from, WordRule rule);

// Where the comment that begins at `at` ends: after its line end, or at the end of the text.
std::size_t CommentEnd(std::string_view text, std::size_t at, WordRule rule);

// A word as it is handed out: its run, cut to kMaxWordLength bytes by the script rule.
std::string_view WordText(std::string_view text, WordRun run, WordRule rule);

// Every word of a text in order, as handed out, comments left out.
std::vector<std::string_view> Words(std::string_view text, WordRule rule);

} // namespace tastra::protocol
