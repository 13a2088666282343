// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyNames.h"

#include "ByteText.h"
#include <array>
#include <cstdio>

namespace tastra::protocol {

namespace {

struct NamedKey {
    // A one-byte make code, or 0xE0 in the high byte for an extended key.
    std::uint16_t Code;
    std::string_view Name;
    char Typed; // the character typed without Shift, or 0
};

// Every lookup scans this table in order and takes the first match. Typed holds only unshifted
// characters, so no key types an upper-case letter.
constexpr std::array kKeys = std::to_array<NamedKey>({
    {0x1C, "A", 'a'},        {0x32, "B", 'b'},          {0x21, "C", 'c'},
    {0x23, "D", 'd'},        {0x24, "E", 'e'},          {0x2B, "F", 'f'},
    {0x34, "G", 'g'},        {0x33, "H", 'h'},          {0x43, "I", 'i'},
    {0x3B, "J", 'j'},        {0x42, "K", 'k'},          {0x4B, "L", 'l'},
    {0x3A, "M", 'm'},        {0x31, "N", 'n'},          {0x44, "O", 'o'},
    {0x4D, "P", 'p'},        {0x15, "Q", 'q'},          {0x2D, "R", 'r'},
    {0x1B, "S", 's'},        {0x2C, "T", 't'},          {0x3C, "U", 'u'},
    {0x2A, "V", 'v'},        {0x1D, "W", 'w'},          {0x22, "X", 'x'},
    {0x35, "Y", 'y'},        {0x1A, "Z", 'z'},          {0x45, "0", '0'},
    {0x16, "1", '1'},        {0x1E, "2", '2'},          {0x26, "3", '3'},
    {0x25, "4", '4'},        {0x2E, "5", '5'},          {0x36, "6", '6'},
    {0x3D, "7", '7'},        {0x3E, "8", '8'},          {0x46, "9", '9'},
    {0x05, "F1", 0},         {0x06, "F2", 0},           {0x04, "F3", 0},
    {0x0C, "F4", 0},         {0x03, "F5", 0},           {0x0B, "F6", 0},
    {0x83, "F7", 0},         {0x0A, "F8", 0},           {0x01, "F9", 0},
    {0x09, "F10", 0},        {0x78, "F11", 0},          {0x07, "F12", 0},
    {0x76, "Esc", 0},        {0x0D, "Tab", 0},          {0x58, "CapsLock", 0},
    {0x12, "LShift", 0},     {0x59, "RShift", 0},       {0x14, "LCtrl", 0},
    {0xE014, "RCtrl", 0},    {0x11, "LAlt", 0},         {0xE011, "RAlt", 0},
    {0xE01F, "LGui", 0},     {0xE027, "RGui", 0},       {0xE02F, "Menu", 0},
    {0x29, "Space", ' '},    {0x5A, "Enter", 0},        {0x66, "Backspace", 0},
    {0x4E, "Minus", '-'},    {0x55, "Equals", '='},     {0x54, "LBracket", '['},
    {0x5B, "RBracket", ']'}, {0x5D, "Backslash", '\\'}, {0x4C, "Semicolon", ';'},
    {0x52, "Quote", '\''},   {0x0E, "Backtick", '`'},   {0x41, "Comma", ','},
    {0x49, "Period", '.'},   {0x4A, "Slash", '/'},      {0x77, "NumLock", 0},
    {0x7E, "ScrollLock", 0}, {0x70, "KP0", 0},          {0x69, "KP1", 0},
    {0x72, "KP2", 0},        {0x7A, "KP3", 0},          {0x6B, "KP4", 0},
    {0x73, "KP5", 0},        {0x74, "KP6", 0},          {0x6C, "KP7", 0},
    {0x75, "KP8", 0},        {0x7D, "KP9", 0},          {0x71, "KPPeriod", 0},
    {0x79, "KPPlus", 0},     {0x7B, "KPMinus", 0},      {0x7C, "KPStar", 0},
    {0xE04A, "KPSlash", 0},  {0xE05A, "KPEnter", 0},    {0xE070, "Insert", 0},
    {0xE071, "Delete", 0},   {0xE06C, "Home", 0},       {0xE069, "End", 0},
    {0xE07D, "PageUp", 0},   {0xE07A, "PageDown", 0},   {0xE075, "Up", 0},
    {0xE072, "Down", 0},     {0xE06B, "Left", 0},       {0xE074, "Right", 0},
});

// The short names of the left modifiers, taken on input anywhere and printed in combinations.
constexpr std::array<NamedKey, 4> kShortModifiers = {{
    {0x14, "Ctrl", 0},
    {0x12, "Shift", 0},
    {0x11, "Alt", 0},
    {0xE01F, "Gui", 0},
}};

std::string HexCode(std::uint16_t code) {
    char text[8];
    // Codes above 0xFF get four upper-case digits and the rest two: 0x0F gives "0x0F" and 0xE00F
    // gives "0xE00F". Eight bytes hold "0x", four digits and the terminator.
    std::snprintf(text, sizeof text, code > 0xFF ? "0x%04X" : "0x%02X", code);
    return text;
}

} // namespace

std::optional<std::string_view> KeyName(std::uint16_t code) {
    for (const auto& key : kKeys)
        if (key.Code == code)
            return key.Name;
    return std::nullopt;
}

std::optional<std::uint16_t> KeyCode(std::string_view name) {
    // kKeys is searched first, so the full names ("LCtrl") resolve there and the short ones
    // ("Ctrl") fall through to kShortModifiers, which maps them to the left keys.
    for (const auto& key : kKeys)
        if (EqualIgnoringCase(key.Name, name))
            return key.Code;
    for (const auto& key : kShortModifiers)
        if (EqualIgnoringCase(key.Name, name))
            return key.Code;
    return std::nullopt;
}

bool IsModifier(std::uint16_t code) {
    // These eight codes are the left and right Ctrl, Shift, Alt and Gui of kKeys; the "+" chords
    // of the notation accept only these before their last key.
    switch (code) {
    case 0x14:
    case 0xE014:
    case 0x12:
    case 0x59:
    case 0x11:
    case 0xE011:
    case 0xE01F:
    case 0xE027:
        return true;
    default:
        return false;
    }
}

std::string ComboName(std::uint16_t code) {
    // Only the four left modifiers have short names; RCtrl, RShift, RAlt and RGui keep their full
    // names, which SingleName gives.
    for (const auto& key : kShortModifiers)
        if (key.Code == code)
            return std::string(key.Name);
    return SingleName(code);
}

std::string SingleName(std::uint16_t code) {
    if (const auto name = KeyName(code))
        return std::string(*name);
    // A code without a name falls back to hexadecimal, so the result is never empty and KeyOfWord
    // can read it back.
    return HexCode(code);
}

std::optional<char> TypedCharacter(std::uint16_t code) {
    for (const auto& key : kKeys)
        if (key.Code == code && key.Typed != 0)
            return key.Typed;
    return std::nullopt;
}

std::optional<std::uint16_t> KeyTyping(char c) {
    for (const auto& key : kKeys)
        if (key.Typed != 0 && key.Typed == c)
            return key.Code;
    return std::nullopt;
}

} // namespace tastra::protocol
