// SPDX-License-Identifier: GPL-3.0-or-later
// One script held in memory and handed to the interpreter a word or a value at a time.
//
// Words and comments are those of the script rule (ScriptGrammar.h): a word is a run of printable
// bytes other than ";" (at most kMaxWordLength bytes are returned), ";" starts a comment that
// runs to the next carriage return or line feed. A value is a run of hexadecimal digits, or the
// wildcard "?". The reader interprets nothing, and reads no file: its caller does.
#pragma once

#include "ScriptGrammar.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::protocol {

class ScriptReader {
public:
    static constexpr int kMaxWordLength = protocol::kMaxWordLength;
    static constexpr std::int32_t kWildcard = 256;
    static constexpr std::int32_t kNoValue = -1;
    static constexpr const char* kEndWord = "-1";

    // The messages of Open.
    static constexpr const char* kTextBufferNotEmpty = "buff not zero";
    static constexpr const char* kTextFileOpenFailed = "Failed in FileOpen";
    static constexpr const char* kTextFileOperationFailed = "Failed in file operation";

    // `progress` receives the percentage read before every NextWord (the progress reply);
    // `message` shows a failure to the user.
    ScriptReader(std::function<void(int percent)> progress,
                 std::function<void(const std::string& text)> message);

    // Loads a script file as its caller read it (Padlink reads only a regular file of at most
    // kMaxScriptBytes, without blocking): `readError` is 0 when `text` is the whole file. A file
    // that could not be opened or is no regular file (a folder, a FIFO, a device: not `opened`)
    // fails as "Failed in FileOpen", a larger file or a failed read as "Failed in file
    // operation". On failure the reader is left open with an empty text, so the script ends at
    // its first word.
    void Open(int readError, bool opened, std::string text);
    // The next word without consuming it, or "-1" when only separators and comments remain.
    std::string NextWord();
    // Consumes the word last found by NextWord, even when NextValue has read further since.
    void AcceptWord();
    // Reads and consumes the next value: the number, kWildcard for "?", kNoValue at the end of
    // the text or for a run of more than eight digits.
    std::int32_t NextValue();
    void Close();
    bool IsOpen() const { return Opened; }

    // Loads a text directly (tests and callers that already hold the script).
    void OpenText(std::string text);

    std::int32_t Length = 0;
    std::int32_t Cursor = 0;
    std::int32_t WordEnd = 0;
    // Where the first value since the last reset was read out of a word rather than standing on
    // its own: word characters were passed over to reach it ("SetKey" gives the value "e"), or a
    // word character follows its digits. -1 while every value stood alone. The interpreter pays
    // no heed to it; the check before a write uses it to find records that run short of values.
    std::int32_t StrayValueAt = -1;
    std::vector<char> Text; // Length bytes followed by one zero byte; empty when nothing is loaded
    bool Opened = false;

private:
    std::string_view Content() const { return {Text.data(), static_cast<std::size_t>(Length)}; }

    std::function<void(int)> progress_;
    std::function<void(const std::string&)> message_;
};

} // namespace tastra::protocol
