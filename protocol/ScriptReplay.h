// SPDX-License-Identifier: GPL-3.0-or-later
// How Padlink takes a script word by word: what each word is, how the general and key records
// are read from the values after "SetGen" and "SetKey", and, from these, the check that a data
// file will be replayed whole. Padlink's interpreter and the check before a write both use this
// one grammar, so that the check refuses exactly what the replay would stop part-way through.
#pragma once

#include "ScriptReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::protocol {

// The words the interpreter acts on; every other word is passed over.
enum class ScriptWord {
    Other,
    Ps2,         // "PS2": the data is for a PS/2 keypad
    Usb,         // "USB": data of a USB keypad, refused
    SendBytes,   // "S": the values that follow are sent, one a step
    Receive,     // "R<n>": wait for n bytes
    Test,        // "T<n>" and n values: compare the next n bytes received
    Wait,        // "W<n>": pass n steps
    StartDev,    // the start sequence
    ClearBuffer, // wait until the keypad is quiet
    SetLayer,    // and one value
    SetGen,      // and the general record
    SetKey,      // and a key record
    GetGen,      // read the general record
    GetKey,      // and one value: read one key
    GetAll,      // the full read
    GetAlla,     // and two values: the full read from a key index, up to a key limit
    End,         // "End", or "-1" (what the reader gives at the end of the text)
};

ScriptWord ClassifyWord(std::string_view word);

// Padlink's interpreter takes one step of a script every 30 ms.
inline constexpr std::int32_t kScriptStepMs = 30;

// The values after "SetGen": FlagG, Delay, Model and downID are sent; the revision and the end
// byte that follow are passed over as words.
struct GenRecordValues {
    std::uint8_t FlagG = 0, Delay = 0, Model = 0, DownId = 0;
    bool Cut = false; // the text ended before every value was read
};
GenRecordValues ReadGenRecord(ScriptReader& reader);

// The values after "SetKey": key index and FlagK, then either MakeH 0xF0 (no macro) or MakeH,
// MakeL, Break and the macro bytes their counts give; the end byte is passed over as a word.
struct KeyRecordValues {
    std::uint8_t Key = 0, FlagK = 0, MakeH = 0, MakeL = 0, Break = 0;
    std::vector<std::uint8_t> Macro;
    std::int32_t MacroCount = 0;
    bool TooLong = false; // more macro bytes than a load frame carries: none were read
    bool Cut = false;
};
KeyRecordValues ReadKeyRecord(ScriptReader& reader);

// "" when Padlink would replay `text` to its end; else "Line <n>: " and what would stop the
// replay part-way (a word it refuses, a record that runs short of values or is too long, an
// end before the records that follow), so that nothing is sent into a keypad that the replay
// would leave half-written.
std::string CheckReplay(std::string_view text);

// The steps that the W words of `text` pass, as Padlink replays it: the longest one and all of
// them together. A replay sends no progress while it waits, so a client allows for these on top
// of its own wait for a write.
struct ReplayWaits {
    std::int64_t LongestSteps = 0;
    std::int64_t TotalSteps = 0;
};
ReplayWaits WaitsOfReplay(std::string_view text);

// What a keypad holds after `text` is replayed into it, as a keypad read writes it: the data
// file header, the last general record, then the last record loaded for each key and layer, key
// by key with layer 1 first, each on a line of its own (values in two lower-case digits, a record
// split over lines joined, words Padlink passes over left out). Nothing when CheckReplay refuses
// the text. Two data files that load the same records, in whatever order, give the same text.
std::optional<std::string> ReplayedDataFile(std::string_view text);

} // namespace tastra::protocol
