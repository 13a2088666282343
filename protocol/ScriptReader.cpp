// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptReader.h"

#include "ByteText.h"

#include <string_view>

namespace tastra::protocol {

namespace {

bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}

} // namespace

ScriptReader::ScriptReader(std::function<void(int)> progress,
                           std::function<void(const std::string&)> message)
    : progress_(std::move(progress)), message_(std::move(message)) {}

// Opening an open reader only warns before the new text replaces the old, and the failure message
// comes after the load.
void ScriptReader::Open(int readError, bool opened, std::string text) {
    if (Opened)
        message_(kTextBufferNotEmpty);
    OpenText(readError == 0 ? std::move(text) : std::string());
    if (readError != 0)
        message_(opened ? kTextFileOperationFailed : kTextFileOpenFailed);
}

// Loading sets the cursor and StrayValueAt back, so the stray mark is judged afresh for each text.
void ScriptReader::OpenText(std::string text) {
    Text.assign(text.begin(), text.end());
    Text.push_back('\0');
    Length = static_cast<std::int32_t>(text.size());
    Cursor = 0;
    WordEnd = 0;
    StrayValueAt = -1;
    Opened = true;
}

std::string ScriptReader::NextWord() {
    // Cursor 50 of Length 200 reports 25; the 64-bit product keeps Cursor*100 from overflowing,
    // and an empty text reports 0 instead of dividing by zero.
    progress_(Length > 0 ? static_cast<int>(static_cast<std::int64_t>(Cursor) * 100 / Length) : 0);
    const std::string_view text = Content();
    const auto run = FindWord(text, static_cast<std::size_t>(Cursor), WordRule::Script);
    if (!run) {
        // Moving to the end makes a following NextValue find nothing either.
        Cursor = Length;
        return kEndWord;
    }
    Cursor = static_cast<std::int32_t>(run->Begin);
    WordEnd = static_cast<std::int32_t>(run->End);
    return std::string(WordText(text, *run, WordRule::Script));
}

void ScriptReader::AcceptWord() {
    Cursor = WordEnd;
}

std::int32_t ScriptReader::NextValue() {
    std::int32_t passedWord = -1; // the first word character passed over on the way
    // Comments are passed whole; in "xy 0A" the "x" is remembered as passed, so 0A is marked as a
    // stray value at its position.
    while (Cursor < Length && !IsHexDigit(Text[Cursor]) && Text[Cursor] != '?') {
        if (Text[Cursor] == ';') {
            Cursor = static_cast<std::int32_t>(
                CommentEnd(Content(), static_cast<std::size_t>(Cursor), WordRule::Script));
        } else {
            if (passedWord < 0 && IsScriptWordChar(Text[Cursor]))
                passedWord = Cursor;
            ++Cursor;
        }
    }
    if (Cursor >= Length)
        return kNoValue;
    std::int32_t end = Cursor + 1;
    if (Text[Cursor] != '?')
        while (end < Length && IsHexDigit(Text[end]))
            ++end;
    // A digit run that touches a word character on either side, as in "0Ax", counts as read out of
    // a word.
    const bool inWord = (Cursor > 0 && IsScriptWordChar(Text[Cursor - 1])) ||
                        (end < Length && IsScriptWordChar(Text[end]));
    if (StrayValueAt < 0 && (passedWord >= 0 || inWord))
        StrayValueAt = passedWord >= 0 ? passedWord : Cursor;
    if (Text[Cursor] == '?') {
        ++Cursor;
        return kWildcard;
    }
    // "12?" gives three wildcards: each call advances one byte and sees the same "?" after its
    // run.
    if (end < Length && Text[end] == '?') {
        // A digit run directly followed by "?" reads as a wildcard, one byte at a time.
        ++Cursor;
        return kWildcard;
    }
    const auto value = ParseScriptValue(
        std::string_view(Text.data() + Cursor, static_cast<std::size_t>(end - Cursor)));
    Cursor = end;
    // The cursor is already past the run, so a run that does not parse is consumed and gives
    // kNoValue.
    return value ? static_cast<std::int32_t>(*value) : kNoValue;
}

void ScriptReader::Close() {
    Opened = false;
    // A word read after the close (a tick that was already due) finds the end of an empty text.
    Length = 0;
    Cursor = 0;
    WordEnd = 0;
    Text.clear();
    Text.shrink_to_fit();
}

} // namespace tastra::protocol
