// SPDX-License-Identifier: GPL-3.0-or-later
// The keypad model alone: what it answers to each command and frame, what it stores, and that
// frames it refuses leave its memory as it was.
#include <KeypadData.h>
#include <KeypadModel.h>

#include <gtest/gtest.h>

#include <vector>

namespace tastra::portgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const Answers& answers) {
    Bytes bytes;
    for (const auto& a : answers)
        bytes.push_back(a.byte);
    return bytes;
}

// Builds a keypad from the image and sends 0xB1, 0xB2, 0xB3 and 0xB4 in that order, which puts it
// into programming mode. The case table below shows that the same bytes out of order leave it
// locked. The image defaults to an empty one.
KeypadModel Programming(KeypadImage image = {}) {
    KeypadModel keypad(std::move(image));
    for (std::uint8_t b : {0xB1, 0xB2, 0xB3, 0xB4})
        keypad.Receive(b);
    return keypad;
}

// Reads one key record the way the tests expect. 0xB6 selects layer 1 and any other layer number
// selects layer 2 with 0xB7. 0xB9 must be echoed alone, and the answer to the index byte is the
// record.
Bytes ReadKey(KeypadModel& keypad, int layer, std::uint8_t index) {
    keypad.Receive(layer == 1 ? 0xB6 : 0xB7);
    EXPECT_EQ(Of(keypad.Receive(0xB9)), Bytes{0xB9});
    return Of(keypad.Receive(index));
}

// One keypad goes through the whole sequence, so each case depends on those before it. 0xBF leaves
// programming mode, and the later 0xB8, 0xB1 to 0xB4 and 0xFF answers are given in that state.
TEST(KeypadModel, AnswersEachCommand) {
    KeypadImage image;
    image.flags = 0x60;
    image.delay = 0x05;
    image.downId = 0x07;
    // Key 0x12 on layer 1 has flags 0, a macro, two make bytes and one break byte. Its stored 0xB0
    // comes back as 0xF0 in the read below.
    image.layers[0][0x12] = {0x00, true, 2, 1, {0x1C, 0xB0, 0x1C}};
    KeypadModel keypad = Programming(image);

    struct Case {
        Bytes sent;
        Bytes answer;
    };
    // The 0xB8 answer frames the general record between two 0xB8 bytes: flags 0x60, delay 0x05,
    // model 4 from the default image, down id 0x07 and revision 0x01, 0x0A. A read of a key with a
    // macro ends in 0xB5, while a key with nothing stored answers 0xFF and 0xB9. Refusals answer
    // 0xFE and plain acknowledgements 0xFA.
    const Case cases[] = {
        {{0xB6}, {0xB6}},
        {{0xB8}, {0xB8, 0x60, 0x05, 0x04, 0x07, 0x01, 0x0A, 0xB8}},
        {{0xB9}, {0xB9}},
        {{0x12}, {0x12, 0x00, 0x00, 0x02, 0x01, 0x1C, 0xF0, 0x1C, 0xB5}},
        {{0xB9}, {0xB9}},
        {{0x13}, {0x13, 0xFF, 0xB9}}, // unprogrammed
        {{0xB7}, {0xB7}},
        {{0xB9}, {0xB9}},
        {{0x12}, {0x12, 0xFF, 0xB9}}, // nothing on layer 2
        {{0xB5}, {0xFA}},
        {{0x42}, {0xFE}}, // not a command
        {{0xBE}, {0xBE, 0xFA}},
        {{0xBF}, {0xFA}},
        {{0xB8}, {0xFE}}, // programming mode left
        {{0xB1}, {0xFA}},
        {{0xB2}, {0xFA}},
        {{0xB4}, {0xFA}}, // out of order: still locked
        {{0xB8}, {0xFE}},
        {{0xFF}, {0xFA, 0xAA}},
    };
    for (const auto& c : cases) {
        Bytes got;
        // Every case sends one byte, so keeping only the last answer loses nothing. The failure
        // message prints that byte in decimal.
        for (std::uint8_t b : c.sent)
            got = Of(keypad.Receive(b));
        EXPECT_EQ(got, c.answer) << "after sending " << int{c.sent[0]};
    }
    EXPECT_TRUE(keypad.Image().layers[0].empty()) << "0xBE erases every key";
}

TEST(KeypadModel, ResetAnswersSelfTestAfterAPause) {
    KeypadModel keypad = Programming();
    // Reset gives two answers: the first at once, the second only after kSelfTestMicros. It also
    // drops out of programming mode.
    Answers answers = keypad.Receive(0xFF);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].pauseMicros, 0);
    EXPECT_EQ(answers[1].pauseMicros, kSelfTestMicros);
    EXPECT_FALSE(keypad.Programming());
}

TEST(KeypadModel, GeneralLoadAnswersTwelveBytesAndStoresOnlyItsProgramming) {
    KeypadModel keypad = Programming();
    // 0x10 + 0x20 + 0x30 + 0x50 = 0xB0, mod 128 = 0x30. The model byte 0x30 is not the
    // hardware's and is ignored.
    Bytes frame{0xBA, 0x10, 0x20, 0x30, 0x50, 0x30};
    // A frame sent whole gets, for each byte, the acknowledgement 0xFA followed by that byte
    // echoed, so six bytes give twelve.
    Bytes answer = Of(keypad.ReceiveFrame(frame));
    EXPECT_EQ(answer,
              (Bytes{0xFA, 0xBA, 0xFA, 0x10, 0xFA, 0x20, 0xFA, 0x30, 0xFA, 0x50, 0xFA, 0x30}));
    // Flags, delay and down id come from the frame, while model and revision keep the image's own
    // 4 and 0x0A.
    EXPECT_EQ(keypad.Image().flags, 0x10);
    EXPECT_EQ(keypad.Image().delay, 0x20);
    EXPECT_EQ(keypad.Image().downId, 0x50);
    EXPECT_EQ(keypad.Image().model, 4);
    EXPECT_EQ(keypad.Image().revL, 0x0A);
}

TEST(KeypadModel, GeneralLoadSentByteByByteIsStoredToo) {
    KeypadModel keypad = Programming();
    Bytes answers;
    // The same load fed one byte at a time must still give two answer bytes per byte and store the
    // record. Its check byte is 0x01 + 0x02 + 0x04 + 0x08 = 0x0F.
    for (std::uint8_t b : {0xBA, 0x01, 0x02, 0x04, 0x08, 0x0F})
        for (std::uint8_t a : Of(keypad.Receive(b)))
            answers.push_back(a);
    EXPECT_EQ(answers.size(), 12u);
    EXPECT_EQ(keypad.Image().downId, 0x08);
}

// Values of a SetKey line as a full read writes them, end byte included.
struct RoundTrip {
    const char* what;
    // 1 or 2. The other layer is read as well, to show the record went to this one only.
    int layer;
    Bytes values;
};

// Key 0x21 with flags 0, a make count of 0x01, 0x80 (384) and a break count of 2 gives 386 macro
// bytes. Each of them is below 0x70, and 0xB5 closes the record.
Bytes Macro386() {
    Bytes v{0x21, 0x00, 0x01, 0x80, 0x02};
    for (int i = 0; i < 386; ++i)
        v.push_back(static_cast<std::uint8_t>(i % 0x70));
    v.push_back(0xB5);
    return v;
}

TEST(KeypadModel, KeyLoadThenReadGivesTheSameRecord) {
    const RoundTrip cases[] = {
        {"key without macro", 1, {0x05, 0x00, 0xB9}},
        {"2-byte macro", 1, {0x12, 0x00, 0x00, 0x01, 0x01, 0x1C, 0x32, 0xB5}},
        {"386-byte macro", 1, Macro386()},
        {"macro with 0xF0", 1, {0x09, 0x00, 0x00, 0x02, 0x01, 0xF0, 0x1C, 0xF0, 0xB5}},
        {"layer-2 record", 2, {0x09, 0x04, 0x00, 0x01, 0x00, 0x29, 0xB5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeypadModel keypad = Programming();
        keypad.Receive(c.layer == 1 ? 0xB6 : 0xB7);
        auto frame = KeyLoadFrame(c.values);
        ASSERT_TRUE(frame);
        Answers answers = keypad.ReceiveFrame(*frame);
        EXPECT_EQ(answers.size(), 2 * frame->size());
        // The second-to-last answer is the acknowledgement of the frame's last byte: 0xFA when
        // stored, 0xFE when refused.
        EXPECT_EQ(answers[answers.size() - 2].byte, 0xFA) << "stored";
        EXPECT_EQ(ReadKey(keypad, c.layer, c.values[0]), c.values);
        // 3 - layer is the other layer, where the same index must read as unprogrammed.
        EXPECT_EQ(ReadKey(keypad, 3 - c.layer, c.values[0]), (Bytes{c.values[0], 0xFF, 0xB9}));
    }
}

TEST(KeypadModel, KeyLoadFrameCarriesCountsAsSevenBitHalvesAndF0AsB0) {
    Bytes big = Macro386();
    auto frame = KeyLoadFrame(big);
    ASSERT_TRUE(frame);
    // 384 make bytes travel as the 7-bit halves 0x03, 0x00 (3 × 128 + 0). The frame is then 0xBC,
    // index, flags, two count halves, break count, 386 macro bytes and 0xB5, which is 393 bytes.
    EXPECT_EQ(frame->size(), 393u);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 6),
              (Bytes{0xBC, 0x21, 0x00, 0x03, 0x00, 0x02}));

    KeypadModel keypad = Programming();
    keypad.ReceiveFrame(*KeyLoadFrame({0x09, 0x00, 0x00, 0x02, 0x01, 0xF0, 0x1C, 0xF0, 0xB5}));
    const KeyRecord& stored = keypad.Image().layers[0].at(0x09);
    EXPECT_EQ(stored.macro, (Bytes{0xB0, 0x1C, 0xB0}));
    EXPECT_EQ(stored.makeCount, 2);
    EXPECT_EQ(stored.breakCount, 1);
}

TEST(KeypadModel, RefusedFramesLeaveTheMemoryAsItWas) {
    KeypadImage image;
    image.model = 1; // 16 keys
    image.flags = 0x0A;
    // Key 3 is stored first, so that any refused frame (each of them targets key 3 or its
    // neighbour) would visibly change the image if it got through.
    image.layers[0][0x03] = {0x00, true, 1, 1, {0x1C, 0x1C}};
    // A valid load of key 3 with the single macro byte 0x29. It is sent after each refusal to show
    // the model takes frames again.
    const Bytes good{0xBC, 0x03, 0x00, 0x00, 0x01, 0x00, 0x29, 0xB5};
    struct Case {
        const char* what;
        Bytes frame;
    };
    // Worked checks: 0x01 × 4 = 0x04 makes the long general load's check byte right, so only its
    // extra 0x00 refuses it. Counts 2 and 0 ask for two macro bytes where the short key load has
    // one. Index 0x10 is the seventeenth key of a 16-key model.
    const Case cases[] = {
        {"general load with a wrong check byte", {0xBA, 0x10, 0x20, 0x30, 0x50, 0x31}},
        {"general load one byte short", {0xBA, 0x10, 0x20, 0x30, 0x50}},
        {"general load one byte long", {0xBA, 0x01, 0x01, 0x01, 0x01, 0x04, 0x00}},
        {"key load shorter than its counts", {0xBC, 0x03, 0x00, 0x00, 0x02, 0x00, 0x29, 0xB5}},
        {"key load longer than its counts", {0xBC, 0x03, 0x00, 0x00, 0x01, 0x00, 0x29, 0xB5, 0xBE}},
        {"key load without its closing 0xB5", {0xBC, 0x03, 0x00, 0x00, 0x01, 0x00, 0x29, 0x29}},
        {"key index above the model's keys", {0xBC, 0x10, 0x00, 0x00, 0x01, 0x00, 0x29, 0xB5}},
        {"key load cut after the index", {0xBC, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int changes = 0;
        // The callback counts reported image changes, and a refused frame must report none.
        KeypadModel keypad(image, [&](const KeypadImage&) { ++changes; });
        for (std::uint8_t b : {0xB1, 0xB2, 0xB3, 0xB4})
            keypad.Receive(b);
        Answers answers = keypad.ReceiveFrame(c.frame);
        // Even a refused frame is answered byte for byte, two answer bytes each.
        EXPECT_EQ(answers.size(), 2 * c.frame.size());
        EXPECT_EQ(answers[answers.size() - 2].byte, 0xFE) << "refused";
        EXPECT_EQ(keypad.Image(), image);
        EXPECT_EQ(changes, 0);
        // The keypad is ready for the next frame, and the extra bytes of a long frame ran no
        // command (0xBE would have erased key 3).
        EXPECT_FALSE(keypad.InLoad());
        EXPECT_EQ(Of(keypad.ReceiveFrame(good)).size(), 2 * good.size());
        EXPECT_EQ(keypad.Image().layers[0].at(0x03).macro, Bytes{0x29});
    }
}

TEST(KeypadModel, DataBytesOutOfOrderAreRefusedOneByOne) {
    KeypadImage image;
    image.layers[0][0x01] = {0x00, false, 0, 0, {}};
    // The last answer is 0xFA because 0xB5 on its own is a command, as the table in
    // AnswersEachCommand shows.
    KeypadModel keypad = Programming(image);
    // Key data without its 0xBC: each byte is an unknown command, nothing is stored.
    EXPECT_EQ(Of(keypad.ReceiveFrame(Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x29, 0xB5})),
              (Bytes{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFA}));
    EXPECT_EQ(keypad.Image(), image);
}

TEST(KeypadModel, ShortFormWithUnprogrammedFlagsErasesTheKey) {
    KeypadImage image;
    image.layers[0][0x04] = {0x00, true, 1, 0, {0x1C}};
    KeypadModel keypad = Programming(image);
    // A key load of only index and flags 0xFF removes key 4 instead of storing an unprogrammed
    // record.
    keypad.ReceiveFrame(Bytes{0xBC, 0x04, 0xFF});
    EXPECT_TRUE(keypad.Image().layers[0].empty());
    EXPECT_EQ(ReadKey(keypad, 1, 0x04), (Bytes{0x04, 0xFF, 0xB9}));
}

TEST(KeypadModel, DeadKeyEchoesTheReadCommandAndThenStaysSilent) {
    KeypadImage image;
    image.layers[0][0x05] = {0x00, false, 0, 0, {}};
    // The dead-key fault names key 5. Its read brings no record at all, while ReadKey still checks
    // the 0xB9 echo.
    image.faults[FaultKind::kDeadKey] = 0x05;
    KeypadModel keypad = Programming(image);
    EXPECT_EQ(ReadKey(keypad, 1, 0x05), Bytes{});
    // A neighbouring key still answers as unprogrammed, so the silence belongs to key 5 alone.
    EXPECT_EQ(ReadKey(keypad, 1, 0x06), (Bytes{0x06, 0xFF, 0xB9}));
}

} // namespace
} // namespace tastra::portgate
