// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFileLines.h"

#include "ByteText.h"
#include "ScriptGrammar.h"

#include <algorithm>

namespace tastra::protocol {

std::string_view TrimBlanks(std::string_view s) {
    // Bytes are compared unsigned, so bytes from 0x80 up stay as text; only ' ' and the control
    // characters below it are trimmed.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> DataFileLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        // npos when no line feed is left: substr then takes the whole rest as the last line, and
        // the loop ends below.
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Every carriage return right before the line end goes, so "a\r\r\n" gives "a"; one inside
        // the line stays, for StrayCarriageReturnLine to find.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    // A line break after the last line ends that line; it does not begin another.
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    // The result is never empty: an empty text gives one empty line, and so does "\n", whose
    // second, empty line is popped.
    return lines;
}

std::size_t StrayCarriageReturnLine(std::string_view text) {
    const std::vector<std::string_view> lines = DataFileLines(text);
    // The carriage returns left in these lines are the ones that do not end a line; the index plus
    // one is the line's number.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find('\r') != std::string_view::npos)
            return i + 1;
    return 0;
}

int ReplayLineAt(std::string_view text, std::size_t at) {
    int line = 1;
    // An `at` past the end counts over the whole text.
    const std::size_t upTo = std::min(at, text.size());
    for (std::size_t i = 0; i < upTo; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

LineParts::LineParts(std::string_view text, std::size_t maxChars)
    : text_(text), maxChars_(maxChars == 0 ? 1 : maxChars) {}

bool LineParts::Next(std::string& part, std::string_view* raw) {
    part.clear();
    const std::size_t begin = at_;
    while (part.size() < maxChars_ && at_ < text_.size()) {
        char c = text_[at_++];
        // CR LF becomes one '\n' in the part while both bytes are consumed, so there `raw` is one
        // byte longer than the part.
        if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') {
            ++at_;
            c = '\n';
        }
        part.push_back(c);
        if (c == '\n')
            break;
    }
    if (raw)
        *raw = text_.substr(begin, at_ - begin);
    return !part.empty();
}

CommandLine SplitCommand(std::string_view line, ValueForm form) {
    if (form != ValueForm::Words) {
        // For Exact and Groups the values begin at the blank itself, which fits ValuesOf Exact,
        // where each value starts with its blank.
        const std::string_view command = line.substr(0, line.find(' '));
        return {line, command, command.size()};
    }
    const auto run = FindWord(line, 0, WordRule::Blanks);
    // No word at all (a blank line) gives an empty command, with the values starting at the end of
    // the line.
    if (!run)
        return {line, {}, line.size()};
    // ValuesAt is the end of the command's word, where ValuesOf resumes the search for words.
    return {line, line.substr(run->Begin, run->End - run->Begin), run->End};
}

std::optional<CommandLine> LineWithCommand(std::string_view line, std::string_view command) {
    if (!line.starts_with(command))
        return std::nullopt;
    // ValuesAt passes over the command and one more character, whatever that character is, and is
    // clamped so that a line that is only the command has no values.
    return CommandLine{line, line.substr(0, command.size()),
                       std::min(line.size(), command.size() + 1)};
}

LineValues ValuesOf(const CommandLine& line, ValueForm form, std::size_t max) {
    LineValues read;
    std::string_view rest = line.Line.substr(std::min(line.ValuesAt, line.Line.size()));
    switch (form) {
    case ValueForm::Exact:
        // Each turn takes three characters. Reaching `max` stops the loop without a fault, even
        // when more text follows.
        for (; !rest.empty() && read.Values.size() < max; rest.remove_prefix(3)) {
            const auto value =
                rest.size() >= 3 && rest[0] == ' ' ? ParseHexByte(rest.substr(1, 2)) : std::nullopt;
            if (!value) {
                read.Fault = rest;
                break;
            }
            read.Values.push_back(*value);
        }
        break;
    case ValueForm::Groups:
        for (rest = TrimBlanks(rest); !rest.empty() && read.Values.size() < max;
             rest = TrimBlanks(rest)) {
            // Groups are taken by position: "01 2 03" reads 0x01, then 0x00 (the group "2 0" holds
            // a blank), then 0x03.
            read.Values.push_back(ParseValueGroup(TrimBlanks(rest.substr(0, 3))));
            rest.remove_prefix(std::min<std::size_t>(rest.size(), 3));
        }
        break;
    case ValueForm::Words:
        // The words are found in the whole line: a ";" after the command is a word character
        // there, not the start of a comment.
        for (auto run = FindWord(line.Line, line.ValuesAt, WordRule::Blanks);
             run && read.Values.size() < max;
             run = FindWord(line.Line, run->End, WordRule::Blanks)) {
            const std::string_view word = line.Line.substr(run->Begin, run->End - run->Begin);
            const auto value = ParseHexByte(word);
            if (!value) {
                read.Fault = word;
                break;
            }
            read.Values.push_back(*value);
        }
        break;
    }
    return read;
}

std::vector<std::uint8_t> FirstRecordValues(std::string_view text, std::string_view command,
                                            std::size_t max) {
    // Only the first part that begins with `command` is read, so a record longer than
    // kRecordPartChars gives only the values in its first part.
    LineParts parts(text, kRecordPartChars);
    std::string part;
    while (parts.Next(part))
        if (const auto line = LineWithCommand(part, command))
            return ValuesOf(*line, ValueForm::Groups, max).Values;
    return {};
}

} // namespace tastra::protocol
