// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordAssembly.h"

#include "ByteText.h"

namespace tastra::protocol {

namespace {

// The key record's fixed part: echo, key index, FlagK, MakeH, MakeL, Break.
constexpr int kKeyHeadBytes = 6;
// The general record: the answer, six fields and the end byte.
constexpr int kGeneralLastPosition = 7;

} // namespace

void KeyRecordAssembler::Begin() {
    line_ = "\r\nSetKey";
    count_ = 0;
}

KeyRecordByte KeyRecordAssembler::Take(std::uint8_t value) {
    if (count_ < kKeyRecordCountLimit)
        ++count_;
    const int k = count_;
    // The end is judged with the macro length as it stood before this byte; it is complete once
    // Break has come, and no byte up to Break can be the end byte.
    const std::int32_t end = macroLength_ + kKeyHeadBytes + 1;
    KeyRecordByte byte;
    byte.Position = k;
    byte.Echo = k == 1 && value == kCmdReadKey;
    byte.InBody = k > 2 && k < end;
    byte.IsEnd = k > kKeyHeadBytes && k == end;
    if (k == 3)
        flags_ = value;
    if (k >= 2)
        line_ += ByteText(value);
    if (k > kKeyHeadBytes && k >= end) {
        byte.Complete = true;
        byte.Stored = true;
    }
    if (k == 4 && value == kNoMacro) {
        byte.Complete = true;
        byte.Stored = flags_ != kKeyUnprogrammed;
    }
    if (k == 4)
        macroLength_ = value;
    if (k == 5)
        macroLength_ = ((macroLength_ * 256) & 0xFF00) | value;
    if (k == 6)
        macroLength_ += value;
    return byte;
}

GeneralRecordByte GeneralRecordAssembler::Take(std::uint8_t value) {
    GeneralRecordByte byte;
    byte.Position = count_++;
    if (byte.Position > 0)
        byte.Text = ByteText(value);
    byte.Complete = byte.Position >= kGeneralLastPosition;
    return byte;
}

} // namespace tastra::protocol
