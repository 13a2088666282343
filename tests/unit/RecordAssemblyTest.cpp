// SPDX-License-Identifier: GPL-3.0-or-later
// The key and general records put together from the keypad's bytes: where each byte stands,
// when a record is complete and whether it is kept, and the key record's data-file line.
#include <RecordAssembly.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tastra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a whole key record did, byte by byte.
struct KeyRun {
    // Positions whose byte was reported InBody; in every case below the body starts at position 3,
    // after the echo and the key index.
    std::vector<int> Body; // positions in the body
    int Echo = 0;          // position of the echo, 0 for none
    int End = 0;           // position of the end byte, 0 for none
    int CompleteAt = 0;    // position where the record was complete, 0 for never
    bool Stored = false;
    std::string Line;
    std::int32_t MacroLength = 0;
};

// Feeds the bytes to one fresh assembler and records what each Take reports. Position must equal
// Count after the Take, Complete may come only once, and Stored may be set only on the completing
// byte.
KeyRun Assemble(const Bytes& bytes) {
    KeyRecordAssembler record;
    record.Begin();
    KeyRun run;
    for (std::uint8_t value : bytes) {
        const KeyRecordByte byte = record.Take(value);
        EXPECT_EQ(byte.Position, record.Count());
        if (byte.InBody)
            run.Body.push_back(byte.Position);
        if (byte.Echo)
            run.Echo = byte.Position;
        if (byte.IsEnd)
            run.End = byte.Position;
        if (byte.Complete) {
            EXPECT_EQ(run.CompleteAt, 0) << "complete once";
            run.CompleteAt = byte.Position;
            run.Stored = byte.Stored;
        } else {
            EXPECT_FALSE(byte.Stored);
        }
    }
    run.Line = record.Line();
    run.MacroLength = record.MacroLength();
    return run;
}

// Inclusive at both ends: Positions(3, 6) is {3, 4, 5, 6}.
std::vector<int> Positions(int from, int to) {
    std::vector<int> positions;
    for (int p = from; p <= to; ++p)
        positions.push_back(p);
    return positions;
}

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

TEST(KeyRecordAssembly, RecordsOfEveryShape) {
    Bytes longRecord = {0xB9, 0x01, 0x00, 0x01, 0x00, 0x00};
    longRecord.insert(longRecord.end(), 256, 0x2A);
    longRecord.push_back(0xB5);
    struct Case {
        const char* name;
        Bytes bytes;
        KeyRun expected;
    };
    // Expected fields, in order: Body, Echo, End, CompleteAt, Stored, Line, MacroLength.
    // MacroLength here is MakeH * 256 + MakeL + Break, so 00 02 01 gives 3 and 01 00 00 gives 256.
    // A record ending on MakeH 0xB9 completes at position 4 with no end byte and a MacroLength of
    // 0xB9; only flags 0xFF make such a record not kept. A missing echo still counts from position
    // 1, and a cut-short record never completes.
    const Case cases[] = {
        {"three macro bytes",
         {0xB9, 0x12, 0x00, 0x00, 0x02, 0x01, 0x1C, 0xF0, 0x1C, 0xB5},
         {Positions(3, 9), 1, 10, 10, true, "\r\nSetKey 12 00 00 02 01 1c f0 1c b5", 3}},
        {"no macro bytes: the 7th byte is the end byte",
         {0xB9, 0x20, 0x00, 0x00, 0x00, 0x00, 0xB5},
         {Positions(3, 6), 1, 7, 7, true, "\r\nSetKey 20 00 00 00 00 b5", 0}},
        {"a key without macro ends with its MakeH",
         {0xB9, 0x33, 0x00, 0xB9},
         {Positions(3, 4), 1, 0, 4, true, "\r\nSetKey 33 00 b9", 0xB9}},
        {"an unprogrammed key without macro is not kept",
         {0xB9, 0x33, 0xFF, 0xB9},
         {Positions(3, 4), 1, 0, 4, false, "\r\nSetKey 33 ff b9", 0xB9}},
        {"unprogrammed flags with a macro are kept",
         {0xB9, 0x33, 0xFF, 0x00, 0x00, 0x00, 0xB5},
         {Positions(3, 6), 1, 7, 7, true, "\r\nSetKey 33 ff 00 00 00 b5", 0}},
        {"Break adds to MakeL",
         {0xB9, 0x05, 0x00, 0x00, 0x02, 0x01, 0x11, 0x22, 0x33, 0xB5},
         {Positions(3, 9), 1, 10, 10, true, "\r\nSetKey 05 00 00 02 01 11 22 33 b5", 3}},
        {"MakeH counts 256",
         longRecord,
         {Positions(3, 262), 1, 263, 263, true,
          "\r\nSetKey 01 00 01 00 00" + Repeated(" 2a", 256) + " b5", 256}},
        {"no echo: the record still counts from its first byte",
         {0x42, 0x12, 0x00, 0x00, 0x00, 0x00, 0xB5},
         {Positions(3, 6), 0, 7, 7, true, "\r\nSetKey 12 00 00 00 00 b5", 0}},
        {"cut short",
         {0xB9, 0x12, 0x00, 0x00},
         {Positions(3, 4), 1, 0, 0, false, "\r\nSetKey 12 00 00", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyRun run = Assemble(c.bytes);
        EXPECT_EQ(run.Body, c.expected.Body);
        EXPECT_EQ(run.Echo, c.expected.Echo);
        EXPECT_EQ(run.End, c.expected.End);
        EXPECT_EQ(run.CompleteAt, c.expected.CompleteAt);
        EXPECT_EQ(run.Stored, c.expected.Stored);
        EXPECT_EQ(run.Line, c.expected.Line);
        EXPECT_EQ(run.MacroLength, c.expected.MacroLength);
    }
}

TEST(KeyRecordAssembly, CountStopsAtItsLimitAndTheRecordNeverEnds) {
    // MakeH 0xFF announces more macro bytes than the count can reach.
    Bytes bytes = {0xB9, 0x01, 0x00, 0xFF, 0xFF, 0xFF};
    bytes.resize(kKeyRecordCountLimit + 100, 0x2A);
    const KeyRun run = Assemble(bytes);
    EXPECT_EQ(run.CompleteAt, 0);
    EXPECT_EQ(run.MacroLength, 0xFFFF + 0xFF);
    // The line gains 3 characters for every byte but the echo, even past the count limit.
    EXPECT_EQ(run.Line.size(), std::string("\r\nSetKey").size() + 3 * (bytes.size() - 1))
        << "every byte still joins the line";

    KeyRecordAssembler record;
    record.Begin();
    for (std::uint8_t value : bytes)
        record.Take(value);
    // Count stops at the limit, and later Takes keep reporting that same position.
    EXPECT_EQ(record.Count(), kKeyRecordCountLimit);
    EXPECT_EQ(record.Take(0x2A).Position, kKeyRecordCountLimit);
}

// Begin clears the count and resets the line to CRLF SetKey, so the next 0xB9 is an echo again;
// Flags then reports the flags byte of the new record.
TEST(KeyRecordAssembly, BeginStartsAFreshRecordAndFlagsAreTheLatest) {
    KeyRecordAssembler record;
    record.Begin();
    for (std::uint8_t value : {0xB9, 0x01, 0x08, 0xB9})
        record.Take(value);
    EXPECT_EQ(record.Flags(), 0x08);
    record.Begin();
    EXPECT_EQ(record.Count(), 0);
    EXPECT_EQ(record.Line(), "\r\nSetKey");
    EXPECT_TRUE(record.Take(0xB9).Echo);
    record.Take(0x02);
    record.Take(0x00);
    EXPECT_EQ(record.Flags(), 0x00);
    EXPECT_EQ(record.Line(), "\r\nSetKey 02 00");
}

TEST(KeyRecordAssembly, FlagsAnnounceALayer2Record) {
    struct Case {
        std::uint8_t flags;
        bool announces;
    };
    // 0x08, 0x0C and 0xF8 announce layer 2; 0x00, 0xF7 and 0xFF do not.
    for (const Case& c : {Case{0x08, true}, Case{0x0C, true}, Case{0xF8, true}, Case{0x00, false},
                          Case{0xF7, false}, Case{0xFF, false}}) {
        SCOPED_TRACE(int(c.flags));
        EXPECT_EQ(AnnouncesLayer2(c.flags), c.announces);
    }
}

// Positions count from 0 here. The leading 0xB8 is position 0 with no text, each field adds a
// space and two hex digits, and the end byte at position 7 completes the record.
TEST(GeneralRecordAssembly, AnswerSixFieldsAndTheEndByte) {
    GeneralRecordAssembler record;
    record.Begin();
    const Bytes bytes = {0xB8, 0x10, 0x20, 0x04, 0x50, 0x01, 0x0A, 0xB8};
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const GeneralRecordByte byte = record.Take(bytes[i]);
        EXPECT_EQ(byte.Position, static_cast<int>(i));
        EXPECT_EQ(byte.Complete, i == 7);
        text += byte.Text;
    }
    EXPECT_EQ(text, " 10 20 04 50 01 0a b8") << "the answer to the read command is not kept";

    // A new record starts over, whatever the last one left.
    record.Take(0x99);
    record.Begin();
    const GeneralRecordByte first = record.Take(0xB8);
    EXPECT_EQ(first.Position, 0);
    EXPECT_EQ(first.Text, "");
}

} // namespace
} // namespace tastra::protocol
