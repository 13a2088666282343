/*
 * Turns keypad data files into the exchanges that program a KeypadModel, and reads a model back as
 * such lines. Both ReplayDataFile and FullReadLines first send the unlock sequence, then use only
 * Receive and ReceiveFrame. The SetKey lines a read writes are whole played-back key records,
 * which KeyLoadFrame turns into load frames, so a file that was read can be replayed.
 */
#include "KeypadData.h"

#include <cstdio>
#include <sstream>

namespace tastra::portgate {

namespace {

constexpr std::size_t kMaxFrame = 2000 - 3; // the driver's request buffer less its header
// Keys read when KeyLimitForModel returns 0 for the model, which stays 0 when the general record
// was not read.
constexpr int kUnknownModelKeyLimit = 66;

// Programming is entered only after B1, B2, B3, B4 in this order; the loads and reads below need
// it.
void EnterProgramming(KeypadModel& keypad) {
    for (std::uint8_t b : {0xB1, 0xB2, 0xB3, 0xB4})
        keypad.Receive(b);
}

// Each loaded byte is answered by an acknowledge and an echo; a refused load turns the acknowledge
// before the last echo into 0xFE.
bool Refused(const Answers& answers) {
    return answers.size() >= 2 && answers[answers.size() - 2].byte == 0xFE;
}

std::string Line(const char* keyword, const std::vector<std::uint8_t>& values) {
    std::string line = keyword;
    char digits[4];
    for (std::uint8_t v : values) {
        std::snprintf(digits, sizeof digits, " %02x", v);
        line += digits;
    }
    return line;
}

std::vector<std::uint8_t> Bytes(const Answers& answers) {
    std::vector<std::uint8_t> bytes;
    for (const Answer& a : answers)
        bytes.push_back(a.byte);
    return bytes;
}

} // namespace

std::optional<std::vector<std::uint8_t>> KeyLoadFrame(const std::vector<std::uint8_t>& values) {
    if (values.size() < 3)
        return std::nullopt;
    const std::uint8_t key = values[0], flags = values[1], makeH = values[2];
    if (makeH == 0xB9)
        return std::vector<std::uint8_t>{0xBC, key, flags};
    if (values.size() < 5)
        return std::nullopt;
    const std::uint8_t makeL = values[3], breakCount = values[4];
    // MakeH * 256 + MakeL is re-cut into 7-bit halves: MakeH 0x01 and MakeL 0x85 give W 0x03 and L
    // 0x05, and W * 128 + L is 389 = 0x185 again.
    const auto w = static_cast<std::uint8_t>(((makeH * 2) & 0xFF) | (makeL >> 7));
    const auto l = static_cast<std::uint8_t>(makeL & 0x7F);
    const std::size_t n = std::size_t{w} * 128 + l + breakCount;
    // n make and break bytes follow the five header values; the frame is the six-byte header,
    // those bytes and 0xB5, n + 7 in all.
    if (values.size() < 5 + n || n + 7 > kMaxFrame)
        return std::nullopt;
    std::vector<std::uint8_t> frame{0xBC, key, flags, w, l, breakCount};
    for (std::size_t i = 0; i < n; ++i)
        frame.push_back(values[5 + i] == 0xF0 ? 0xB0 : values[5 + i]);
    frame.push_back(0xB5);
    return frame;
}

std::optional<std::vector<std::uint8_t>> ReplayDataFile(KeypadModel& keypad, std::string_view text,
                                                        const std::string& source) {
    EnterProgramming(keypad);
    // The first SetGen line's values, returned; nullopt when the file has none.
    std::optional<std::vector<std::uint8_t>> general;
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto fail = [&](const std::string& why) {
            return DataFileError(source + ": line " + std::to_string(lineNo) + ": " + why);
        };
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == ';' || keyword == "PS2" || keyword == "StartDev" ||
            keyword == "ClearBuffer")
            continue;
        std::vector<std::string> rest;
        for (std::string w; words >> w;)
            rest.push_back(w);

        if (keyword == "S") {
            // Bytes to send, up to the wait word ("R2") that ends the send.
            for (const auto& w : rest) {
                if (w[0] == 'R' || w[0] == 'r')
                    break;
                auto v = ParseHexByte(w);
                if (!v)
                    throw fail("\"" + w + "\" is not a byte");
                keypad.Receive(*v);
            }
            continue;
        }
        std::vector<std::uint8_t> values;
        for (const auto& w : rest) {
            auto v = ParseHexByte(w);
            if (!v)
                throw fail("\"" + w + "\" is not a byte");
            values.push_back(*v);
        }
        if (keyword == "SetGen") {
            if (values.size() < 4)
                throw fail("SetGen needs at least four values");
            // The keypad stores the general load only if this sum modulo 128 matches.
            unsigned check = (values[0] + values[1] + values[2] + values[3]) % 128;
            std::vector<std::uint8_t> frame{0xBA,      values[0], values[1],
                                            values[2], values[3], static_cast<std::uint8_t>(check)};
            if (Refused(keypad.ReceiveFrame(frame)))
                throw fail("the keypad refused the general record");
            if (!general)
                general = values;
        } else if (keyword == "SetLayer") {
            if (values.size() != 1)
                throw fail("SetLayer needs one value");
            keypad.Receive(values[0] == 1 ? 0xB6 : 0xB7);
        } else if (keyword == "SetKey") {
            auto frame = KeyLoadFrame(values);
            // A read writes the record's values and its end byte: anything more or less is a
            // line that does not say what its counts say.
            std::size_t expected = frame ? (frame->size() == 3 ? 3 : frame->size() - 1) : 0;
            // A key with n make and break bytes needs n + 6 values: the five header values, the n
            // bytes and the end byte.
            if (!frame || values.size() != expected)
                throw fail("SetKey has " + std::to_string(values.size()) +
                           " values, not what its counts announce");
            if (Refused(keypad.ReceiveFrame(*frame)))
                throw fail("the keypad refused key " + Line("", {values[0]}).substr(1) +
                           " (outside a keypad of this model?)");
        } else {
            throw fail("\"" + keyword + "\" is not a line of a keypad data file");
        }
    }
    return general;
}

std::vector<std::string> FullReadLines(KeypadModel& keypad) {
    EnterProgramming(keypad);
    std::vector<std::string> lines;
    auto general = Bytes(keypad.Receive(0xB8));
    std::uint8_t model = 0;
    // The answer is 0xB8, six values, 0xB8; SetGen keeps the seven bytes after the first, whose
    // third is the model.
    if (general.size() == 8) {
        lines.push_back(Line("SetGen", {general.begin() + 1, general.end()}));
        model = general[3];
    }
    int limit = KeyLimitForModel(model);
    if (limit == 0)
        limit = kUnknownModelKeyLimit;

    int layerSent = 0;
    int layer = 1;
    // 255 so that the first increment wraps the 8-bit index to key 0.
    std::uint8_t index = 255;
    for (;;) {
        if (layer == 1)
            ++index;
        if (index == limit)
            break;
        if (layer != layerSent) {
            keypad.Receive(layer == 1 ? 0xB6 : 0xB7);
            lines.push_back(layer == 1 ? "SetLayer 01" : "SetLayer 02");
            layerSent = layer;
        }
        keypad.Receive(0xB9);
        auto record = Bytes(keypad.Receive(index));
        // A dead key answers nothing; it is noted and the next index follows.
        if (record.size() < 3) {
            lines.push_back(";Error reading key");
            layer = 1; // never ask the same silent key again
            continue;
        }
        std::uint8_t flags = record[1];
        // Keys reading back as never programmed (flags 0xFF, no macro) get no line.
        if (record[2] != 0xB9 || flags != 0xFF)
            lines.push_back(Line("SetKey", record));
        // Flag bit 0x08 on layer 1 keeps the index for a layer 2 read of the same key; otherwise
        // the next pass reads the next index on layer 1.
        layer = (flags & 0x08) && layer == 1 && flags != 0xFF ? 2 : 1;
    }
    return lines;
}

} // namespace tastra::portgate
