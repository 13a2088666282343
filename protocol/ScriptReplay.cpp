// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptReplay.h"

#include "ByteText.h"
#include "DataFileLines.h"
#include "KeypadProtocol.h"
#include "Protocol.h"
#include "ScriptGrammar.h"
#include "ScriptRules.h"

#include <algorithm>
#include <map>

namespace tastra::protocol {

namespace {

// Reads values as the interpreter does (the low byte of each; "?" is 0; no value, 0xFF) and
// notes whether the text ended before one of them.
class ValueSource {
public:
    explicit ValueSource(ScriptReader& reader) : reader_(reader) {}
    std::uint8_t Next() {
        const std::int32_t v = reader_.NextValue();
        if (v == ScriptReader::kNoValue && reader_.Cursor >= reader_.Length)
            Cut = true;
        return static_cast<std::uint8_t>(v & 0xFF);
    }
    bool Cut = false;

private:
    ScriptReader& reader_;
};

std::string Quoted(std::string_view word) {
    return "\"" + std::string(word) + "\"";
}

// The run of word characters at `at`, for a message.
std::string WordAt(const ScriptReader& reader, std::int32_t at) {
    std::int32_t start = at;
    while (start > 0 && IsScriptWordChar(reader.Text[start - 1]))
        --start;
    std::int32_t end = at;
    while (end < reader.Length && IsScriptWordChar(reader.Text[end]))
        ++end;
    return std::string(reader.Text.data() + start, static_cast<std::size_t>(end - start));
}

} // namespace

ScriptWord ClassifyWord(std::string_view word) {
    static constexpr std::pair<std::string_view, ScriptWord> kWords[] = {
        {"PS2", ScriptWord::Ps2},
        {"USB", ScriptWord::Usb},
        {"S", ScriptWord::SendBytes},
        {"StartDev", ScriptWord::StartDev},
        {"ClearBuffer", ScriptWord::ClearBuffer},
        {"SetLayer", ScriptWord::SetLayer},
        {"SetGen", ScriptWord::SetGen},
        {"SetKey", ScriptWord::SetKey},
        {"GetGen", ScriptWord::GetGen},
        {"GetKey", ScriptWord::GetKey},
        {"GetAll", ScriptWord::GetAll},
        {"GetAlla", ScriptWord::GetAlla},
        {ScriptReader::kEndWord, ScriptWord::End},
        {"End", ScriptWord::End},
    };
    for (const auto& [name, kind] : kWords)
        if (word == name)
            return kind;
    // Any other word starting with one of these letters is that command, with or without a
    // valid number after it.
    switch (word.empty() ? '\0' : word.front()) {
    case 'R':
        return ScriptWord::Receive;
    case 'T':
        return ScriptWord::Test;
    case 'W':
        return ScriptWord::Wait;
    default:
        return ScriptWord::Other;
    }
}

GenRecordValues ReadGenRecord(ScriptReader& reader) {
    ValueSource values(reader);
    GenRecordValues r;
    r.FlagG = values.Next();
    r.Delay = values.Next();
    r.Model = values.Next();
    r.DownId = values.Next();
    r.Cut = values.Cut;
    return r;
}

KeyRecordValues ReadKeyRecord(ScriptReader& reader) {
    ValueSource values(reader);
    KeyRecordValues r;
    r.Key = values.Next();
    r.FlagK = values.Next();
    r.MakeH = values.Next();
    if (r.MakeH != kNoMacro) {
        r.MakeL = values.Next();
        r.Break = values.Next();
        r.MacroCount = ComputeKeyLoadCount(r.MakeH, r.MakeL, r.Break).MacroCount;
        r.TooLong = r.MacroCount > kMaxMacroBytes;
        if (!r.TooLong) {
            r.Macro.reserve(static_cast<std::size_t>(r.MacroCount));
            for (std::int32_t i = 0; i < r.MacroCount; ++i)
                r.Macro.push_back(values.Next());
        }
    }
    r.Cut = values.Cut;
    return r;
}

namespace {

std::string HexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[value >> 4], kDigits[value & 0xF]};
}

// The words after a record that Padlink passes over (a general record's revision and end byte,
// a key record's end byte) belong to the record's line: a keypad read gives them.
void TakeTrailingValues(ScriptReader& reader, int count, std::string& line) {
    for (int i = 0; i < count; ++i) {
        const std::string word = reader.NextWord();
        const auto value = ParseScriptValue(word);
        if (reader.Cursor >= reader.Length || !value)
            return;
        line += " " + HexByte(static_cast<std::uint8_t>(*value & 0xFF));
        reader.AcceptWord();
    }
}

// Walks the text step by step as the interpreter does: a word, what the word does, then the
// step's final phase (a pending record load, or one value of a send run). Nothing is sent; each
// thing that would stop the replay before the end of the text is a fault. With `records`, the
// record lines the replay loads are collected as a keypad read would write them; with `waits`,
// the steps its W words pass.
std::string Walk(std::string_view text, std::vector<std::string>* records,
                 ReplayWaits* waits = nullptr) {
    ScriptReader reader([](int) {}, [](const std::string&) {});
    reader.OpenText(std::string(text));
    bool sendBytes = false;
    for (;;) {
        const std::string word = reader.NextWord();
        const std::int32_t at = reader.Cursor;
        const auto fault = [&](const std::string& what) {
            return "Line " +
                   std::to_string(ReplayLineAt(text, static_cast<std::size_t>(std::max(at, 0)))) +
                   ": " + what;
        };
        // A word whose values run short takes them from the words after it (the record, and
        // what the taken words would have done, are not what the file says), or the file ends
        // first. "" when its values were all there.
        const auto shortOfValues = [&](std::string_view keyword, bool cut) -> std::string {
            if (reader.StrayValueAt >= 0)
                return fault(std::string(keyword) + " runs into " +
                             Quoted(WordAt(reader, reader.StrayValueAt)) +
                             ": a value is missing or is not a hexadecimal number");
            if (cut)
                return fault(std::string(keyword) + " has too few values: the file ends first");
            return "";
        };
        reader.StrayValueAt = -1;
        switch (ClassifyWord(word)) {
        case ScriptWord::End: {
            if (reader.Cursor >= reader.Length)
                return ""; // the end of the text: the whole file was replayed
            reader.AcceptWord();
            if (reader.NextWord() == ScriptReader::kEndWord && reader.Cursor >= reader.Length)
                return "";
            return fault(Quoted(word) + " ends the replay before the lines after it");
        }
        case ScriptWord::Usb:
            return fault("\"USB\" marks data for a USB keypad, which Padlink refuses");
        case ScriptWord::SendBytes:
            // The send run's first value is read after the word; "S" holds no digit, so taking
            // the word first reads the same value.
            reader.AcceptWord();
            sendBytes = true;
            break;
        case ScriptWord::Receive:
        case ScriptWord::Test:
        case ScriptWord::Wait: {
            reader.AcceptWord();
            const auto n = WordNumber(word);
            if (!n)
                return fault(Quoted(word) + " has no decimal number");
            if (word.front() == 'R') {
                sendBytes = false;
                continue; // the step ends with the wait
            }
            if (word.front() == 'T') {
                if (*n > kMaxTestValues)
                    return fault(Quoted(word) + " expects more than " +
                                 std::to_string(kMaxTestValues) + " values");
                ValueSource values(reader);
                for (std::int32_t i = 0; i < *n; ++i)
                    values.Next();
                if (std::string missing = shortOfValues(word, values.Cut); !missing.empty())
                    return missing;
                continue;
            }
            if (waits) {
                waits->LongestSteps = std::max<std::int64_t>(waits->LongestSteps, *n);
                waits->TotalSteps += *n;
            }
            break;
        }
        case ScriptWord::SetLayer:
        case ScriptWord::GetKey: {
            reader.AcceptWord();
            ValueSource values(reader);
            const std::uint8_t value = values.Next();
            if (std::string missing = shortOfValues(word, values.Cut); !missing.empty())
                return missing;
            if (records && word == "SetLayer")
                records->push_back(value == 1 ? "SetLayer 01" : "SetLayer 02");
            break;
        }
        // The records are read in the step's final phase, after the word, as Padlink reads them.
        case ScriptWord::SetGen: {
            reader.AcceptWord();
            const GenRecordValues gen = ReadGenRecord(reader);
            if (std::string missing = shortOfValues(word, gen.Cut); !missing.empty())
                return missing;
            if (records) {
                std::string line = "SetGen";
                for (std::uint8_t v : {gen.FlagG, gen.Delay, gen.Model, gen.DownId})
                    line += " " + HexByte(v);
                TakeTrailingValues(reader, 3, line);
                records->push_back(line);
            }
            break;
        }
        case ScriptWord::SetKey: {
            reader.AcceptWord();
            // Counts read from the words after a record that ran short are no counts: that the
            // record ran short is the fault to name.
            const KeyRecordValues key = ReadKeyRecord(reader);
            if (std::string missing = shortOfValues(word, key.Cut); !missing.empty())
                return missing;
            if (key.TooLong)
                return fault("the macro of SetKey has " + std::to_string(key.MacroCount) +
                             " bytes, more than " + std::to_string(kMaxMacroBytes));
            if (records) {
                std::string line = "SetKey " + HexByte(key.Key) + " " + HexByte(key.FlagK) + " " +
                                   HexByte(key.MakeH);
                if (key.MakeH != kNoMacro) {
                    line += " " + HexByte(key.MakeL) + " " + HexByte(key.Break);
                    for (std::uint8_t v : key.Macro)
                        line += " " + HexByte(v);
                    TakeTrailingValues(reader, 1, line);
                }
                records->push_back(line);
            }
            break;
        }
        case ScriptWord::GetAlla: {
            // Its two values are read, then the reader goes back behind the word: they come up
            // as words after the full read and are passed over.
            reader.AcceptWord();
            ValueSource values(reader);
            values.Next();
            values.Next();
            reader.AcceptWord();
            break;
        }
        default:
            reader.AcceptWord();
            break;
        }
        if (sendBytes) {
            reader.StrayValueAt = -1;
            reader.NextValue();
            if (std::string missing = shortOfValues("S", false); !missing.empty())
                return missing;
        }
    }
}

} // namespace

std::string CheckReplay(std::string_view text) {
    return Walk(text, nullptr);
}

ReplayWaits WaitsOfReplay(std::string_view text) {
    ReplayWaits waits;
    Walk(text, nullptr, &waits);
    return waits;
}

std::optional<std::string> ReplayedDataFile(std::string_view text) {
    std::vector<std::string> records;
    if (!Walk(text, &records).empty())
        return std::nullopt;
    // What the keypad holds does not depend on the order the file loads it in: its last general
    // record, and for each key and layer the last record loaded there, listed as a read lists
    // them (key by key, layer 1 before layer 2).
    std::optional<std::string> general;
    std::map<std::pair<int, int>, std::string> keys;
    int layer = 1;
    for (std::string& line : records) {
        if (line.starts_with("SetLayer"))
            layer = line.ends_with("02") ? 2 : 1;
        else if (line.starts_with("SetGen"))
            general = std::move(line);
        else
            keys[{std::stoi(line.substr(7, 2), nullptr, 16), layer}] = std::move(line);
    }
    std::string file = kDataFileHeader;
    if (general)
        file += "\r\n" + *general;
    int listed = 0;
    for (const auto& [where, line] : keys) {
        if (where.second != listed)
            file += where.second == 1 ? "\r\nSetLayer 01" : "\r\nSetLayer 02";
        listed = where.second;
        file += "\r\n" + line;
    }
    return file;
}

} // namespace tastra::protocol
