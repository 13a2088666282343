// SPDX-License-Identifier: GPL-3.0-or-later
// The records a keypad sends when it is read, put together byte by byte as the bytes arrive: a
// key record (the answer to a key read) and the general record (the answer to a general read).
// Nothing here does I/O or knows the service: bytes go in; out come what each byte is, when the
// record is complete and the record's text for the data file.
#pragma once

#include "KeypadProtocol.h"

#include <cstdint>
#include <string>

namespace tastra::protocol {

// A key record counts at most this many bytes; every later byte counts as the last one.
inline constexpr int kKeyRecordCountLimit = 8000;

// Whether the flags of a layer-1 key record (FlagK) announce a layer-2 record of the same key.
constexpr bool AnnouncesLayer2(std::uint8_t flags) {
    return (flags & kKeyHasLayer2) != 0 && flags != kKeyUnprogrammed;
}

// One byte of a key record, and what it did to the record.
struct KeyRecordByte {
    // Where the byte stands: 1 the echo of the read command, 2 the key index, 3 FlagK, 4 MakeH,
    // 5 MakeL, 6 Break, then the macro bytes and the end byte.
    int Position = 0;
    // The echo of the read command: the key index sent next continues this record.
    bool Echo = false;
    // FlagK to the last macro byte: the record's body.
    bool InBody = false;
    // The end byte after the macro.
    bool IsEnd = false;
    // The record is complete with this byte ...
    bool Complete = false;
    // ... and its line belongs in the data: a key without macro that holds nothing has none.
    bool Stored = false;
};

// A key record: the echo of the read command (0xB9), the key index, FlagK, MakeH, MakeL and
// Break, whose sum of MakeL, Break and 256 times MakeH is the number of macro bytes that follow,
// then the end byte. A key without macro (MakeH 0xB9) ends with its MakeH.
class KeyRecordAssembler {
public:
    // The next byte starts a new record.
    void Begin();
    KeyRecordByte Take(std::uint8_t value);

    // The record as a line of the data file so far: "\r\nSetKey" and every byte from the key
    // index on, in the byte text form.
    const std::string& Line() const { return line_; }
    // The bytes of the record so far (at most kKeyRecordCountLimit).
    int Count() const { return count_; }
    // The number of macro bytes, from MakeH, MakeL and Break as far as they have come.
    std::int32_t MacroLength() const { return macroLength_; }
    // FlagK of the latest record.
    std::int32_t Flags() const { return flags_; }

private:
    std::string line_;
    int count_ = 0;
    std::int32_t macroLength_ = 0;
    std::int32_t flags_ = 0;
};

// One byte of a general record, and what it did to the record.
struct GeneralRecordByte {
    // Where the byte stands: 0 the answer to the read command, 1 FlagG, 2 Delay, 3 Model,
    // 4 downID, 5 RevH, 6 RevL, 7 the end byte.
    int Position = 0;
    // What the byte adds to the data after "SetGen": the byte text form of every byte but the
    // answer.
    std::string Text;
    // The end byte: the record is complete.
    bool Complete = false;
};

class GeneralRecordAssembler {
public:
    // The next byte starts a new record.
    void Begin() { count_ = 0; }
    GeneralRecordByte Take(std::uint8_t value);

private:
    int count_ = 0;
};

} // namespace tastra::protocol
