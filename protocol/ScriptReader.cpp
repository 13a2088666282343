#include "ScriptReader.h"

#include "ByteText.h"
#include "ScriptRules.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tastra::protocol {

namespace {

bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

ScriptReader::ScriptReader(std::function<void(int)> progress,
                           std::function<void(const std::string&)> message)
    : progress_(std::move(progress)), message_(std::move(message)) {}

void ScriptReader::Open(const std::string& fileName) {
    if (Opened)
        message_(kTextBufferNotEmpty);
    Text.assign(1, '\0');
    Length = 0;
    Cursor = 0;
    WordEnd = 0;
    Opened = true;
    // Opened without blocking, so that a FIFO or a device put in the script's place cannot stop
    // the service; only a regular file is read.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        message_(kTextFileOpenFailed);
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        message_(kTextFileOpenFailed);
        return;
    }
    std::string content;
    bool failed = status.st_size > kMaxScriptBytes;
    // The size is checked again while reading: the file may grow after it was measured.
    char buf[65536];
    while (!failed) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        content.append(buf, static_cast<std::size_t>(n));
        failed = static_cast<std::int64_t>(content.size()) > kMaxScriptBytes;
    }
    if (::close(fd) != 0 || failed) {
        message_(kTextFileOperationFailed);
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
    StrayValueAt = -1;
    Opened = true;
}

std::string ScriptReader::NextWord() {
    progress_(Length > 0 ? static_cast<int>(static_cast<std::int64_t>(Cursor) * 100 / Length) : 0);
    while (Cursor < Length) {
        const char c = Text[Cursor];
        if (c == ';') {
            SkipComment();
        } else if (!IsScriptWordChar(c)) {
            ++Cursor;
        } else {
            break;
        }
    }
    if (Cursor >= Length)
        return kEndWord;
    WordEnd = Cursor;
    while (WordEnd < Length && IsScriptWordChar(Text[WordEnd]))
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

void ScriptReader::AcceptWord() {
    Cursor = WordEnd;
}

std::int32_t ScriptReader::NextValue() {
    std::int32_t passedWord = -1; // the first word character passed over on the way
    while (Cursor < Length && !IsHexDigit(Text[Cursor]) && Text[Cursor] != '?') {
        if (Text[Cursor] == ';') {
            SkipComment();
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
    const bool inWord = (Cursor > 0 && IsScriptWordChar(Text[Cursor - 1])) ||
                        (end < Length && IsScriptWordChar(Text[end]));
    if (StrayValueAt < 0 && (passedWord >= 0 || inWord))
        StrayValueAt = passedWord >= 0 ? passedWord : Cursor;
    if (Text[Cursor] == '?') {
        ++Cursor;
        return kWildcard;
    }
    if (end < Length && Text[end] == '?') {
        // A digit run directly followed by "?" reads as a wildcard, one byte at a time.
        ++Cursor;
        return kWildcard;
    }
    const auto value = ParseScriptValue(
        std::string_view(Text.data() + Cursor, static_cast<std::size_t>(end - Cursor)));
    Cursor = end;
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
