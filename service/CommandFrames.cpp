/*
 * Builds the byte frames of the keypad's general-record and key-record loads and writes bytes as
 * hexadecimal text. The general frame is the load command, four record bytes and a 7-bit check.
 * The key frame splits the make count into two 7-bit halves and pads or cuts the macro bytes to
 * the count that protocol::KeyLoadMacroCount gives. It then closes the frame with the end command.
 */
#include "CommandFrames.h"

#include <ScriptRules.h>

namespace tastra::service {

std::array<std::uint8_t, 6> BuildGenLoadFrame(std::uint8_t flagG, std::uint8_t delay,
                                              std::uint8_t model, std::uint8_t downId) {
    // The check is the record bytes' sum with bit 7 dropped: 0x40 + 0x30 + 0x20 + 0x15 = 0xA5
    // gives 0x25.
    const auto check = static_cast<std::uint8_t>((flagG + delay + model + downId) & 0x7F);
    return {kCmdLoadGen, flagG, delay, model, downId, check};
}

KeyLoadCount ComputeKeyLoadCount(std::uint8_t makeH, std::uint8_t makeL, std::uint8_t breakCount) {
    KeyLoadCount count;
    // W carries makeH doubled (low 8 bits kept) with makeL's top bit in bit 0, and L keeps makeL's
    // low 7 bits: makeH 1 and makeL 0x85 give W 0x03 and L 0x05.
    count.W = static_cast<std::uint8_t>(((makeH * 2) & 0xFF) | (makeL >> 7));
    count.L = static_cast<std::uint8_t>(makeL & 0x7F);
    count.MacroCount = protocol::KeyLoadMacroCount(makeH, makeL, breakCount);
    return count;
}

std::vector<std::uint8_t> BuildKeyLoadFrame(std::uint8_t key, std::uint8_t flagK,
                                            std::uint8_t makeH, std::uint8_t makeL,
                                            std::uint8_t breakCount,
                                            std::span<const std::uint8_t> macro) {
    // A makeH equal to the read-key command byte gives only the three-byte header, with no count,
    // break count, macro or end byte.
    if (makeH == kCmdReadKey)
        return {kCmdLoadKey, key, flagK};
    const KeyLoadCount count = ComputeKeyLoadCount(makeH, makeL, breakCount);
    std::vector<std::uint8_t> frame;
    // The six header bytes plus the closing end byte make the 7.
    frame.reserve(static_cast<std::size_t>(count.MacroCount) + 7);
    frame.insert(frame.end(), {kCmdLoadKey, key, flagK, count.W, count.L, breakCount});
    for (int i = 0; i < count.MacroCount; ++i) {
        // Given bytes past MacroCount are dropped, and missing ones are padded with 0xFF.
        std::uint8_t b = i < static_cast<int>(macro.size()) ? macro[i] : 0xFF;
        // The keypad takes 0xF0 as a frame marker; it stores 0xB0 and reads it back as 0xF0.
        frame.push_back(b == 0xF0 ? 0xB0 : b);
    }
    frame.push_back(kCmdEnd);
    return frame;
}

std::string ShortForm(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two lowercase digits, no prefix: 0x0A gives "0a", and LongForm gives "0x0a".
    return {kDigits[value >> 4], kDigits[value & 0xF]};
}

std::string LongForm(std::uint8_t value) {
    return "0x" + ShortForm(value);
}

} // namespace tastra::service
