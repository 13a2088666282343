#include "ScriptReader.h"

#include <ScriptRules.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    bool failed = status.st_size > protocol::kMaxScriptBytes;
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
        failed = static_cast<std::int64_t>(content.size()) > protocol::kMaxScriptBytes;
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
    Opened = true;
}

std::string ScriptReader::NextWord() {
    progress_(Length > 0 ? static_cast<int>(static_cast<std::int64_t>(Cursor) * 100 / Length) : 0);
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

void ScriptReader::AcceptWord() {
    Cursor = WordEnd;
}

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
