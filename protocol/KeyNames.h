// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of PS/2 scan code set 2 by name, as the macro notation writes them. A code is the make
// code of a key: one byte, or 0xE0 and one byte for the extended keys (0xE0xx).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tastra::protocol {

// Prefixes of scan code set 2: 0xF0 comes before a break code, 0xE0 before an extended code, and
// 0xE1 begins the pause sequence, which has no key of its own here.
inline constexpr std::uint8_t kBreakPrefix = 0xF0;
inline constexpr std::uint8_t kExtendedPrefix = 0xE0;
inline constexpr std::uint8_t kPausePrefix = 0xE1;

constexpr bool IsScanPrefix(std::uint8_t b) {
    return b == kBreakPrefix || b == kExtendedPrefix || b == kPausePrefix;
}

// The name of a code ("A", "LShift", "KPEnter"); nothing for a code without a name.
std::optional<std::string_view> KeyName(std::uint16_t code);

// The code a name stands for, matched without regard to case. "Ctrl", "Shift", "Alt" and "Gui"
// stand for the left keys.
std::optional<std::uint16_t> KeyCode(std::string_view name);

// Ctrl, Shift, Alt and Gui, left or right: the keys a chord holds.
bool IsModifier(std::uint16_t code);

// The name a key has inside a "+" combination: the left modifiers by their short names ("Ctrl"),
// every other named key by its name, and an unnamed code in hexadecimal.
std::string ComboName(std::uint16_t code);

// The name a key has on its own ("LShift", "A"), or its code in hexadecimal ("0x0F", "0xE00F").
std::string SingleName(std::uint16_t code);

// The character that a tap of the key types without Shift (a-z, 0-9, space and ` - = [ ] ; ' , .
// / \), or nothing.
std::optional<char> TypedCharacter(std::uint16_t code);

// The key that types `c` without Shift; nothing for any other character (upper-case letters
// included).
std::optional<std::uint16_t> KeyTyping(char c);

} // namespace tastra::protocol
