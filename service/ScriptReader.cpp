#include "ScriptReader.h"

#include <algorithm>
#include <cstdio>

namespace tastra::service {

namespace {

// Bytes of 128 and above count as negative, hence as separators.
bool IsWordChar(char c) {
    const auto b = static_cast<signed char>(c);
    return b >= 33 && b <= 126 && b != ';';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

ScriptReader::ScriptReader(std::function<void(int)> progress,
                           std::function<void(const std::string&)> message)
    : progress_(std::move(progress)), message_(std::move(message)) {}

void ScriptReader::Open(const std::string& fileName) {
    if (Opened)
        message_("buff not zero");
    Text.clear();
    Length = 0;
    Cursor = 0;
    WordEnd = 0;
    Opened = true;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        message_("Failed in FileOpen");
        Text.push_back('\0');
        return;
    }
    std::string content;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        content.append(buf, n);
    const bool failed = std::ferror(file) != 0 || content.size() > 0x7FFFFFFE;
    if (std::fclose(file) != 0 || failed) {
        message_("Failed in file operation");
        Text.assign(1, '\0');
        return;
    }
    OpenText(std::move(content));
}

void ScriptReader::OpenText(std::string text) {
    Text.assign(text.begin(), text.end());
    Text.push_back('\0');
    Length = static_cast<std::int32_t>(text.size());
    Cursor = 0;
    WordEnd = 0;
    Opened = true;
}

std::string ScriptReader::NextWord() {
    progress_(Length > 0 ? static_cast<int>(static_cast<std::int64_t>(Cursor) * 100 / Length)
                         : 0);
    while (Cursor < Length) {
        const char c = Text[Cursor];
        if (c == ';') {
            SkipComment();
        } else if (!IsWordChar(c)) {
            ++Cursor;
        } else {
            break;
        }
    }
    if (Cursor >= Length)
        return kEndWord;
    WordEnd = Cursor;
    while (WordEnd < Length && IsWordChar(Text[WordEnd]))
        ++WordEnd;
    // A longer run is returned cut to its first kMaxWordLength bytes; accepting it still
    // consumes the whole run, so an overlong word is never read again piece by piece.
    const std::int32_t size = std::min(WordEnd - Cursor, kMaxWordLength);
    return std::string(Text.data() + Cursor, static_cast<std::size_t>(size));
}

void ScriptReader::SkipComment() {
    while (Cursor < Length && !IsLineEnd(Text[Cursor]))
        ++Cursor;
    // The line end belongs to the comment. A comment that runs to the end of the text leaves
    // the cursor at the end, never past it, so progress never exceeds 100 %.
    if (Cursor < Length)
        ++Cursor;
}

void ScriptReader::AcceptWord() { Cursor = WordEnd; }

std::int32_t ScriptReader::NextValue() {
    while (Cursor < Length && !IsHexDigit(Text[Cursor]) && Text[Cursor] != '?') {
        if (Text[Cursor] == ';')
            SkipComment();
        else
            ++Cursor;
    }
    if (Cursor >= Length)
        return kNoValue;
    if (Text[Cursor] == '?') {
        ++Cursor;
        return kWildcard;
    }
    std::int32_t end = Cursor;
    while (end < Length && IsHexDigit(Text[end]))
        ++end;
    if (end < Length && Text[end] == '?') {
        // A digit run directly followed by "?" reads as a wildcard, one byte at a time.
        ++Cursor;
        return kWildcard;
    }
    const std::int32_t digits = end - Cursor;
    std::uint32_t value = 0;
    for (std::int32_t i = Cursor; i < end && digits <= 8; ++i)
        value = value << 4 | static_cast<std::uint32_t>(HexDigitValue(Text[i]));
    Cursor = end;
    return digits > 8 ? kNoValue : static_cast<std::int32_t>(value);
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

} // namespace tastra::service
