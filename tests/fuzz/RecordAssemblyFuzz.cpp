// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as what the keypad sends while a key record and a general record are captured, each
// capture starting again once its record is complete, as the receive poller's do. Whatever the
// bytes, each byte must stand where the count says, a record must end only where its header says
// it ends, and the key record's line must be exactly its bytes from the key index on.
#include <ByteText.h>
#include <RecordAssembly.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tastra::protocol;

void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

void KeyRecords(const std::uint8_t* data, std::size_t size) {
    KeyRecordAssembler record;
    record.Begin();
    std::string line = "\r\nSetKey";
    int taken = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t value = data[i];
        const KeyRecordByte byte = record.Take(value);
        ++taken;
        if (taken >= 2)
            line += ByteText(value);
        Check(byte.Position == record.Count());
        Check(byte.Position == (taken < kKeyRecordCountLimit ? taken : kKeyRecordCountLimit));
        Check(record.Line() == line);
        Check(!byte.Echo || (byte.Position == 1 && value == kCmdReadKey));
        Check(!byte.InBody || byte.Position >= 3);
        Check(!byte.IsEnd || (byte.Complete && !byte.InBody && byte.Position >= 7));
        Check(!byte.Stored || byte.Complete);
        Check(record.MacroLength() >= 0 && record.MacroLength() <= 0xFFFF + 0xFF);
        if (!byte.Complete)
            continue;
        if (byte.Position < 7)
            Check(byte.Position == 4 && value == kNoMacro);
        else
            Check(byte.IsEnd && byte.Position == record.MacroLength() + 7);
        record.Begin();
        line = "\r\nSetKey";
        taken = 0;
    }
}

void GeneralRecords(const std::uint8_t* data, std::size_t size) {
    GeneralRecordAssembler record;
    record.Begin();
    int taken = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const GeneralRecordByte byte = record.Take(data[i]);
        Check(byte.Position == taken);
        Check(byte.Complete == (byte.Position == 7));
        Check(byte.Text == (byte.Position == 0 ? std::string() : ByteText(data[i])));
        ++taken;
        if (byte.Complete) {
            record.Begin();
            taken = 0;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyRecords(data, size);
    GeneralRecords(data, size);
    return 0;
}
