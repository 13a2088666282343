// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptGrammar.h"

#include <algorithm>

namespace tastra::protocol {

namespace {

// The blanks of the "C" locale, which a stream's ">>" passes over.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordChar(char c, WordRule rule) {
    return rule == WordRule::Script ? IsScriptWordChar(c) : !IsBlank(c);
}

bool IsLineEnd(char c, WordRule rule) {
    return c == '\n' || (rule == WordRule::Script && c == '\r');
}

// Whether a comment begins at `at`, where a word would begin.
bool IsCommentStart(std::string_view text, std::size_t at, WordRule rule) {
    if (rule == WordRule::Script)
        return text[at] == ';';
    if (text[at] != ';')
        return false;
    // Only the first word of its line: blanks alone stand before it since the last line feed.
    for (std::size_t i = at; i > 0 && text[i - 1] != '\n'; --i)
        if (!IsBlank(text[i - 1]))
            return false;
    return true;
}

} // namespace

std::optional<WordRun> FindWord(std::string_view text, std::size_t from, WordRule rule) {
    std::size_t at = from;
    while (at < text.size()) {
        if (IsCommentStart(text, at, rule))
            at = CommentEnd(text, at, rule);
        else if (!IsWordChar(text[at], rule))
            ++at;
        else
            break;
    }
    if (at >= text.size())
        return std::nullopt;
    std::size_t end = at;
    while (end < text.size() && IsWordChar(text[end], rule))
        ++end;
    return WordRun{at, end};
}

std::size_t CommentEnd(std::string_view text, std::size_t at, WordRule rule) {
    while (at < text.size() && !IsLineEnd(text[at], rule))
        ++at;
    // The line end belongs to the comment; a comment that runs to the end of the text ends there,
    // never past it.
    return at < text.size() ? at + 1 : at;
}

std::string_view WordText(std::string_view text, WordRun run, WordRule rule) {
    std::size_t size = run.End - run.Begin;
    // A longer run is cut, but the run stays whole: accepting the word consumes all of it, so an
    // overlong word is never read again piece by piece.
    if (rule == WordRule::Script)
        size = std::min(size, static_cast<std::size_t>(kMaxWordLength));
    return text.substr(run.Begin, size);
}

std::vector<std::string_view> Words(std::string_view text, WordRule rule) {
    std::vector<std::string_view> words;
    for (auto run = FindWord(text, 0, rule); run; run = FindWord(text, run->End, rule))
        words.push_back(WordText(text, *run, rule));
    return words;
}

} // namespace tastra::protocol
