// SPDX-License-Identifier: GPL-3.0-or-later
// What the host and the keypad share: the command bytes and the keypad's answers, the values that
// mark the records, the keyboard controller's command bytes, and the load frames. Padlink builds
// the frames; the simulated keypad takes them apart with the same rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tastra::protocol {

// Command bytes, named as the diagnostic console's buttons name them.
enum Command : std::uint8_t {
    kCmdProgram1 = 0xB1, // 0xB1 to 0xB4, in a row, enter programming mode
    kCmdProgram2 = 0xB2,
    kCmdProgram3 = 0xB3,
    kCmdProgram4 = 0xB4,
    kCmdEnd = 0xB5, // closes a key load frame, and every key record the keypad sends
    kCmdSetLayer1 = 0xB6,
    kCmdSetLayer2 = 0xB7,
    kCmdReadGen = 0xB8,
    kCmdReadKey = 0xB9, // the key index follows as the next byte
    kCmdLoadGen = 0xBA,
    kCmdLoadKey = 0xBC,
    kCmdClearAll = 0xBE,
    kCmdResetX = 0xBF,
    kCmdKeyboardReset = 0xFF,
};

// The keypad's answers that are neither echoes nor record bytes.
enum KeypadAnswer : std::uint8_t {
    kAnswerSelfTestPassed = 0xAA, // after a keyboard reset
    kAnswerAck = 0xFA,
    kAnswerResend = 0xFE, // a command outside programming mode, or a refused load
};

// Values with a meaning inside the records.
inline constexpr std::uint8_t kGenRecordMark = 0xB8;   // first and last byte of a general reply
inline constexpr std::uint8_t kNoMacro = 0xB9;         // MakeH of a key without macro
inline constexpr std::uint8_t kKeyUnprogrammed = 0xFF; // FlagK of a key that holds nothing
inline constexpr std::uint8_t kKeyHasLayer2 = 0x08;    // FlagK of a layer-1 record
inline constexpr std::uint8_t kProtectBits = 0x60;     // FlagG: the keyboard protection

// The keyboard controller's command byte: kControllerProgramming while a keypad is programmed
// and kControllerNormal when the port is handed back.
inline constexpr std::uint8_t kControllerProgramming = 0x07;
inline constexpr std::uint8_t kControllerNormal = 0x47;

// General load: 0xBA, FlagG, Delay, Model, downID and a check byte.
inline constexpr std::size_t kGenLoadFrameSize = 6;
// Key load: 0xBC, key, FlagK, W, L, Break, the macro, 0xB5; only 0xBC, key, FlagK for a key
// without macro.
inline constexpr std::size_t kKeyLoadHeaderSize = 6;
inline constexpr std::size_t kShortKeyLoadFrameSize = 3;

constexpr std::uint8_t GenLoadCheck(std::uint8_t flagG, std::uint8_t delay, std::uint8_t model,
                                    std::uint8_t downId) {
    return static_cast<std::uint8_t>((flagG + delay + model + downId) & 0x7F);
}

std::array<std::uint8_t, kGenLoadFrameSize>
BuildGenLoadFrame(std::uint8_t flagG, std::uint8_t delay, std::uint8_t model, std::uint8_t downId);

// A key record's count as a key load frame carries it: MakeH x 256 + MakeL in two 7-bit halves W
// and L, so only counts below 32768 keep their value, and the number of macro bytes that follow,
// W x 128 + L + Break.
struct KeyLoadCount {
    std::uint8_t W = 0;
    std::uint8_t L = 0;
    std::int32_t MacroCount = 0;
};

// The largest make count the halves carry.
inline constexpr std::uint16_t kMaxMakeCount = 0x7FFF;

constexpr KeyLoadCount ComputeKeyLoadCount(std::uint8_t makeH, std::uint8_t makeL,
                                           std::uint8_t breakCount) {
    KeyLoadCount count;
    count.W = static_cast<std::uint8_t>(((makeH * 2) & 0xFF) | (makeL >> 7));
    count.L = static_cast<std::uint8_t>(makeL & 0x7F);
    count.MacroCount = count.W * 128 + count.L + breakCount;
    return count;
}

// The keypad's side of the halves: the make count and the macro length a received frame's W, L
// and Break announce.
constexpr std::uint16_t MakeCountFromHalves(std::uint8_t w, std::uint8_t l) {
    return static_cast<std::uint16_t>(w * 128 + l);
}
constexpr std::int32_t MacroCountFromHalves(std::uint8_t w, std::uint8_t l,
                                            std::uint8_t breakCount) {
    return MakeCountFromHalves(w, l) + breakCount;
}

// The keypad takes 0xF0 (a break prefix) inside a load as a frame marker, so the host sends it as
// 0xB0; the keypad stores what it received and plays 0xB0 back as 0xF0.
constexpr std::uint8_t SentMacroByte(std::uint8_t byte) {
    return byte == 0xF0 ? 0xB0 : byte;
}
constexpr std::uint8_t PlayedMacroByte(std::uint8_t stored) {
    return stored == 0xB0 ? 0xF0 : stored;
}

// The key load frame. MakeH 0xB9 gives the short frame 0xBC, key, FlagK. Otherwise 0xBC, key,
// FlagK, W, L, Break, the first n macro bytes as sent, and 0xB5; missing macro bytes go out as
// 0xFF, the byte a missing script value gives.
std::vector<std::uint8_t> BuildKeyLoadFrame(std::uint8_t key, std::uint8_t flagK,
                                            std::uint8_t makeH, std::uint8_t makeL,
                                            std::uint8_t breakCount,
                                            std::span<const std::uint8_t> macro);

} // namespace tastra::protocol
