// What Padlink sends to the keypad, as data: the fixed step sequences of the queue sender, the
// general and key load frames, and the two text forms of a byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tastra::service {

// One queue step: a driver service and its data byte. Service kDelayService sends nothing and
// waits `Byte` extra queue ticks.
struct QueueStep {
    std::uint8_t Service = 3;
    std::uint8_t Byte = 0;
};
constexpr std::uint8_t kDelayService = 127;

// Keypad command bytes.
enum Command : std::uint8_t {
    kCmdEnd = 0xB5,
    kCmdSetLayer1 = 0xB6,
    kCmdSetLayer2 = 0xB7,
    kCmdReadGen = 0xB8,
    kCmdReadKey = 0xB9,
    kCmdLoadGen = 0xBA,
    kCmdLoadKey = 0xBC,
    kCmdClearAll = 0xBE,
    kCmdResetX = 0xBF,
    kCmdKeyboardReset = 0xFF,
};

// Puts the port into programming state and wakes the keypad's programming mode (15 ticks).
inline constexpr std::array<QueueStep, 11> kStartSequence{{
    {8, 0x00},
    {2, 0x60},
    {3, 0x07},
    {3, 0xFF},
    {kDelayService, 4},
    {kDelayService, 0},
    {kDelayService, 0},
    {3, 0xB1},
    {3, 0xB2},
    {3, 0xB3},
    {3, 0xB4},
}};

// Ends programming mode and hands the port back at the end of a run.
inline constexpr std::array<QueueStep, 5> kResetSequence{{
    {kDelayService, 0},
    {3, 0xBF},
    {2, 0x60},
    {3, 0x47},
    {7, 0x00},
}};

// Hands the port back to normal keyboard use before the service ends.
inline constexpr std::array<QueueStep, 10> kCloseSequence{{
    {3, 0xBF},
    {2, 0x60},
    {3, 0x47},
    {3, 0xFF},
    {3, 0xFF},
    {1, 0x00},
    {1, 0x00},
    {1, 0x00},
    {1, 0x00},
    {7, 0x00},
}};

// The four lines a data file starts with: replayed, they start the keypad, wait until it is
// quiet and erase it. The last line ends with a blank.
inline constexpr const char* kDataFileHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";

// 0xBA, FlagG, Delay, Model, downID, check with check = sum mod 128.
std::array<std::uint8_t, 6> BuildGenLoadFrame(std::uint8_t flagG, std::uint8_t delay,
                                              std::uint8_t model, std::uint8_t downId);

// The count of a key record as it travels in a key load frame: MakeH x 256 + MakeL split into
// two 7-bit halves W and L, and the number of macro bytes n = W x 128 + L + Break.
struct KeyLoadCount {
    std::uint8_t W = 0;
    std::uint8_t L = 0;
    int MacroCount = 0;
};
KeyLoadCount ComputeKeyLoadCount(std::uint8_t makeH, std::uint8_t makeL, std::uint8_t breakCount);

// The key load frame. MakeH 0xB9 (a key without macro) gives the 3-byte frame 0xBC, key, FlagK.
// Otherwise 0xBC, key, FlagK, W, L, Break, the first n bytes of `macro` with 0xF0 sent as
// 0xB0, and 0xB5; missing macro bytes are sent as 0xFF, the byte a missing script value gives.
std::vector<std::uint8_t> BuildKeyLoadFrame(std::uint8_t key, std::uint8_t flagK,
                                            std::uint8_t makeH, std::uint8_t makeL,
                                            std::uint8_t breakCount,
                                            std::span<const std::uint8_t> macro);

// "05", "b9": two lower-case hexadecimal digits.
std::string ShortForm(std::uint8_t value);
// "0x05", "0xb9".
std::string LongForm(std::uint8_t value);

} // namespace tastra::service
