// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadData.h"

#include <ByteText.h>
#include <DataFileLines.h>
#include <KeypadModels.h>
#include <KeypadProtocol.h>
#include <ScriptRules.h>

#include <span>
#include <string_view>

namespace tastra::portgate {

namespace {

using namespace protocol;

// The key limit used when KeyLimitForModel has none for the model read back. This includes model
// 0, which FullReadLines falls back to when the general read is not eight bytes.
constexpr int kUnknownModelKeyLimit = 66;

// Sends the four program command bytes in order, one Receive each. Both ReplayDataFile and
// FullReadLines call it before anything else.
void EnterProgramming(KeypadModel& keypad) {
    for (std::uint8_t b : {kCmdProgram1, kCmdProgram2, kCmdProgram3, kCmdProgram4})
        keypad.Receive(b);
}

// A load counts as refused when the second-to-last answer is a resend byte. With fewer than two
// answers it is never counted as refused.
bool Refused(const Answers& answers) {
    return answers.size() >= 2 && answers[answers.size() - 2].byte == kAnswerResend;
}

// Each value's ByteText is appended straight after the keyword with nothing added between them, so
// any separator comes from ByteText itself.
std::string Line(const char* keyword, const std::vector<std::uint8_t>& values) {
    std::string line = keyword;
    for (std::uint8_t v : values)
        line += ByteText(v);
    return line;
}

std::vector<std::uint8_t> Bytes(const Answers& answers) {
    std::vector<std::uint8_t> bytes;
    for (const Answer& a : answers)
        bytes.push_back(a.byte);
    return bytes;
}

} // namespace

// The values are key, flags, MakeH, then MakeL, Break and the macro bytes. When MakeH is kNoMacro,
// only the first three are used and the short frame is built with zero counts and no macro.
std::optional<std::vector<std::uint8_t>> KeyLoadFrame(const std::vector<std::uint8_t>& values) {
    if (values.size() < 3)
        return std::nullopt;
    const std::uint8_t key = values[0], flags = values[1], makeH = values[2];
    if (makeH == kNoMacro)
        return BuildKeyLoadFrame(key, flags, makeH, 0, 0, {});
    if (values.size() < 5)
        return std::nullopt;
    const std::uint8_t makeL = values[3], breakCount = values[4];
    // n is the macro length that ComputeKeyLoadCount derives from the three count bytes. The macro
    // is the n values after the fifth; values beyond 5 + n are not used here.
    const auto n =
        static_cast<std::size_t>(ComputeKeyLoadCount(makeH, makeL, breakCount).MacroCount);
    // Unlike Padlink, which sends 0xFF for a missing value, a keypad built from a file gets the
    // values the line holds or nothing.
    if (values.size() < 5 + n || n > static_cast<std::size_t>(kMaxMacroBytes))
        return std::nullopt;
    return BuildKeyLoadFrame(key, flags, makeH, makeL, breakCount, std::span(values).subspan(5, n));
}

std::optional<std::vector<std::uint8_t>> ReplayDataFile(KeypadModel& keypad, std::string_view text,
                                                        const std::string& source) {
    // Programming mode is entered once, before the first line. The file's own header lines then
    // run against a keypad already in that mode.
    EnterProgramming(keypad);
    std::optional<std::vector<std::uint8_t>> general;
    const std::vector<std::string_view> lines = DataFileLines(text);
    // lineNo counts from 1, so errors name lines the way an editor numbers them.
    for (std::size_t lineNo = 1; lineNo <= lines.size(); ++lineNo) {
        auto fail = [&](const std::string& why) {
            return DataFileError(source + ": line " + std::to_string(lineNo) + ": " + why);
        };
        auto notAByte = [&](std::string_view word) {
            return fail("\"" + std::string(word) + "\" is not a byte");
        };
        // Words between blanks: a stray byte in a record spoils its value rather than
        // separating two, and a comment is a line of its own.
        const CommandLine line = SplitCommand(lines[lineNo - 1], ValueForm::Words);
        if (line.Command.empty())
            continue;
        const std::string keyword(line.Command);
        // These header keywords are skipped together with whatever values follow them.
        if (keyword == "PS2" || keyword == "StartDev" || keyword == "ClearBuffer")
            continue;
        const LineValues read = ValuesOf(line, ValueForm::Words);

        if (keyword == "S") {
            // Bytes to send, up to the wait word ("R2") that ends the send.
            for (std::uint8_t v : read.Values)
                keypad.Receive(v);
            // Only a word starting with R or r may end an S line. Any other unreadable word is an
            // error. The bytes before it have already reached the keypad by then.
            if (read.Fault && (*read.Fault)[0] != 'R' && (*read.Fault)[0] != 'r')
                throw notAByte(*read.Fault);
            continue;
        }
        if (read.Fault)
            throw notAByte(*read.Fault);
        const std::vector<std::uint8_t>& values = read.Values;
        // Only the first four values are loaded, and any more are ignored. The values of the first
        // SetGen are what the function returns, even if later SetGen lines load others.
        if (keyword == "SetGen") {
            if (values.size() < 4)
                throw fail("SetGen needs at least four values");
            const auto frame = BuildGenLoadFrame(values[0], values[1], values[2], values[3]);
            if (Refused(keypad.ReceiveFrame(frame)))
                throw fail("the keypad refused the general record");
            if (!general)
                general = values;
        } else if (keyword == "SetLayer") {
            if (values.size() != 1)
                throw fail("SetLayer needs one value");
            // A value of 1 selects layer 1; any other value selects layer 2.
            keypad.Receive(values[0] == 1 ? kCmdSetLayer1 : kCmdSetLayer2);
        } else if (keyword == "SetKey") {
            auto frame = KeyLoadFrame(values);
            // A read writes the record's values and its end byte: anything more or less is a
            // line that does not say what its counts say.
            std::size_t expected =
                frame ? (frame->size() == kShortKeyLoadFrameSize ? kShortKeyLoadFrameSize
                                                                 : frame->size() - 1)
                      : 0;
            // A key without a macro must have exactly kShortKeyLoadFrameSize values. A macro key
            // must have one value fewer than its frame has bytes, so a line with extra macro
            // values fails here even though KeyLoadFrame accepted it.
            if (!frame || values.size() != expected)
                throw fail("SetKey has " + std::to_string(values.size()) +
                           " values, not what its counts announce");
            if (Refused(keypad.ReceiveFrame(*frame)))
                throw fail("the keypad refused key " + ShortForm(values[0]) +
                           " (outside a keypad of this model?)");
        } else {
            throw fail("\"" + keyword + "\" is not a line of a keypad data file");
        }
    }
    // nullopt when the file held no SetGen line.
    return general;
}

std::vector<std::string> FullReadLines(KeypadModel& keypad) {
    EnterProgramming(keypad);
    std::vector<std::string> lines;
    // An eight-byte answer gives a SetGen line of its last seven bytes, with the model at byte 3.
    // Any other length gives no SetGen line and model 0.
    auto general = Bytes(keypad.Receive(kCmdReadGen));
    std::uint8_t model = 0;
    if (general.size() == 8) {
        lines.push_back(Line("SetGen", {general.begin() + 1, general.end()}));
        model = general[3];
    }
    const int limit = protocol::KeyLimitForModel(model).value_or(kUnknownModelKeyLimit);

    int layerSent = 0;
    int layer = 1;
    // Starts at 255 so that the first increment wraps the uint8_t to 0.
    std::uint8_t index = 255;
    // Each index is read on layer 1. When its flags report a second layer, the same index is read
    // again on layer 2 before the index advances.
    for (;;) {
        if (layer == 1)
            ++index;
        if (index == limit)
            break;
        // The layer command is sent only on a change. This puts "SetLayer 01" right after SetGen
        // and wraps each layer-2 record in "SetLayer 02" and "SetLayer 01".
        if (layer != layerSent) {
            keypad.Receive(layer == 1 ? kCmdSetLayer1 : kCmdSetLayer2);
            lines.push_back(layer == 1 ? "SetLayer 01" : "SetLayer 02");
            layerSent = layer;
        }
        keypad.Receive(kCmdReadKey);
        auto record = Bytes(keypad.Receive(index));
        // A short answer adds an error comment line and moves on to the next index on layer 1.
        if (record.size() < 3) {
            lines.push_back(";Error reading key");
            layer = 1; // never ask the same silent key again
            continue;
        }
        std::uint8_t flags = record[1];
        // A key is listed unless it reads back with no macro and the unprogrammed flags. The whole
        // record, key byte included, goes on the line.
        if (record[2] != kNoMacro || flags != kKeyUnprogrammed)
            lines.push_back(Line("SetKey", record));
        // Layer 2 follows only a layer-1 read whose flags carry kKeyHasLayer2 and are not exactly
        // kKeyUnprogrammed. After a layer-2 read it returns to layer 1.
        layer = (flags & kKeyHasLayer2) && layer == 1 && flags != kKeyUnprogrammed ? 2 : 1;
    }
    return lines;
}

} // namespace tastra::portgate
