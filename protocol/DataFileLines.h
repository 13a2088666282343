// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of a data file's lines: a data file (.TSP, the working data file), the job script
// and the status file are lines of script commands ("SetGen", "SetKey", "W", comments ";...").
// Here a text becomes its lines, and a line its command and its hexadecimal values. The readers
// of the suite take values with different strictness on purpose; each names its ValueForm:
//   - the listing (show, make, the differences of a compare) reads a data file exactly as a read
//     writes it, and names what else it finds;
//   - the link reads a record's values by position, as it decodes an identity, so that a value it
//     cannot read still counts;
//   - a data file read into a simulated keypad takes the words between blanks, so that a stray
//     byte spoils its word and is named.
// Padlink's replay reads a script word by word (ScriptReader, by the script rule of
// ScriptGrammar.h); the check before a write counts its lines here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::protocol {

// The lines of a text as every reader of data files in the suite takes them: a line ends at a
// line feed or at the end of the text, and the carriage returns right before that end belong to
// the line end, so CR LF, LF and CR CR LF end a line alike (Padlink's replay takes them alike).
// A line break after the last line begins no further line.
std::vector<std::string_view> DataFileLines(std::string_view text);

// `s` without the blanks and control characters (every byte up to ' ') at either end.
std::string_view TrimBlanks(std::string_view s);

// The number (from 1, as DataFileLines counts) of the first line that holds a carriage return
// which does not end it; 0 when there is none. Padlink's replay ends a line at any carriage
// return, while the readers do not: such a file would be replayed otherwise than it reads.
std::size_t StrayCarriageReturnLine(std::string_view text);
inline constexpr const char* kStrayCarriageReturn = "a carriage return without a line feed";

// The line (from 1) that byte `at` of `text` stands on as Padlink's replay ends lines, which is
// how an editor counts them: CR LF, a CR alone and an LF alone each end a line. The check before
// a write names the line of a fault so, as the user finds it in the file.
int ReplayLineAt(std::string_view text, std::size_t at);

// A text in parts, as the link reads a record line: CR LF counts as one line feed; a part ends
// after its line feed or when it holds `maxChars` characters, so a long line comes in several
// parts. Parts never exceed `maxChars`, whatever the input.
class LineParts {
public:
    LineParts(std::string_view text, std::size_t maxChars);
    // The next part (with its line feed when it reached one) and, when `raw` is given, the bytes
    // it came from. False at the end of the text.
    bool Next(std::string& part, std::string_view* raw = nullptr);

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t maxChars_;
};

// How strictly a line's values are read.
enum class ValueForm {
    // The command runs up to the first blank (" "); each value is a blank and two hexadecimal
    // digits of either case, and nothing else may follow.
    Exact,
    // Values by position: after the command and one more character, groups of three characters,
    // blanks and control characters around them passed over, each read as ParseValueGroup reads
    // it (a group that is no number gives 0).
    Groups,
    // The command and the values are words between blanks (WordRule::Blanks): a line whose first
    // word begins with ";" is a comment and has no command; each value is a word of one or two
    // hexadecimal digits.
    Words,
};

// A line split into its command and where its values begin.
struct CommandLine {
    std::string_view Line;
    std::string_view Command; // empty for a blank line, and for a comment read by words
    std::size_t ValuesAt = 0; // in Line
};

// The command of `line` as `form` finds it (Exact and Groups: up to the first blank).
CommandLine SplitCommand(std::string_view line, ValueForm form);

// `line` when it begins with `command`, read by position (ValueForm::Groups): the values begin
// after the command and one more character. Nothing when the line does not begin with it.
std::optional<CommandLine> LineWithCommand(std::string_view line, std::string_view command);

inline constexpr std::size_t kAllValues = std::numeric_limits<std::size_t>::max();

struct LineValues {
    std::vector<std::uint8_t> Values; // those read before a fault, at most the number asked for
    // Where the values stop being values: Exact, the rest of the line from the first that is not
    // a blank and two digits; Words, the first word that is no byte. Groups never stops.
    std::optional<std::string_view> Fault;
};

// The values of a split line, at most `max` of them.
LineValues ValuesOf(const CommandLine& line, ValueForm form, std::size_t max = kAllValues);

// Record lines are read in parts of this many characters wherever the link reads them by
// position.
inline constexpr std::size_t kRecordPartChars = 254;

// The values (ValueForm::Groups, at most `max`) of the first part of `text` (LineParts of
// kRecordPartChars) that begins with `command`; empty when none does.
std::vector<std::uint8_t> FirstRecordValues(std::string_view text, std::string_view command,
                                            std::size_t max);

} // namespace tastra::protocol
