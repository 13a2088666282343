// SPDX-License-Identifier: GPL-3.0-or-later
// What the diagnostic console reads from its boxes: bytes typed as hexadecimal runs, and the key
// column and row typed as decimal numbers. The commands themselves are ServiceCore's.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::service {

// Port lock bits of the console's command buttons.
constexpr std::uint32_t kEndBit = 0x8;
constexpr std::uint32_t kSetLayer1Bit = 0x10;
constexpr std::uint32_t kSetLayer2Bit = 0x20;
constexpr std::uint32_t kReadGenBit = 0x40;
constexpr std::uint32_t kLoadKeyBit = 0x80;
constexpr std::uint32_t kKeyboardResetBit = 0x100;
constexpr std::uint32_t kClearAllBit = 0x200;

// A button that finds the port taken, or a queue going out, tries again this often, this many
// times, and then gives up with the warning beep. On one thread the holder can only be a handler
// suspended in a message box, so waiting on the spot could never end. The tries outlast the
// longest sequence (the start sequence, 1.5 s), so that a button pressed just after StartDev
// goes out once it is through.
constexpr int kConsolePortRetryMs = 20;
constexpr int kConsolePortRetries = 100;

// The key load frame is 0xBC, the index, the typed bytes and 0xB5; the general load queue is
// 0xBA and the typed bytes. Both must fit the queue's 32 data bytes.
constexpr std::size_t kConsoleKeyBytesMax = 30;
constexpr std::size_t kConsoleGenBytesMax = 31;

constexpr int kConsoleColumnMax = 15;
constexpr int kConsoleRowMax = 7;

// The bytes of a console box: runs of characters other than the blank, any number of blanks
// between, before and after them; each run is read by protocol::ParseConsoleNumber and its low
// byte taken. Nothing when a run is not such a number.
std::optional<std::vector<std::uint8_t>> ParseConsoleBytes(std::string_view text);

// A column or row box that holds no decimal integer. It escapes the handler and is shown by the
// program's exception display, as any conversion error would be.
class ConsoleConversionError : public std::runtime_error {
public:
    explicit ConsoleConversionError(const std::string& boxText);
};

// The decimal integer of a column or row box (an optional sign, then digits, blanks around them
// allowed); throws ConsoleConversionError otherwise, also when it does not fit 32 bits.
int ParseConsoleInteger(std::string_view text);

// The key index from the column and row boxes: a column above 15 becomes 15 and a row above 7
// becomes 7, and the clamped value is written back into its box.
std::uint8_t ConsoleKeyIndex(std::string& columnBox, std::string& rowBox);

} // namespace tastra::service
