// SPDX-License-Identifier: GPL-3.0-or-later
// A keypad data file as a listing of its records, and the macro notation that shows a listing in
// key names: `tastra show` prints it, `tastra make` reads it back, and a compare names the keys
// that differ in it. Reading show's text gives back the data file's bytes.
#pragma once

#include "KeypadProtocol.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tastra::protocol {

// The values of a "SetGen" line; a listing made from text starts from the defaults of make.
struct GeneralRecord {
    std::uint8_t FlagG = 0;
    std::uint8_t Delay = 5;
    std::uint8_t Model = 0;
    std::uint8_t DownId = 0;
    std::uint8_t RevH = 0;
    std::uint8_t RevL = 0;
    std::uint8_t End = kGenRecordMark;
};

// One "SetKey" line, on the layer selected where it stands. Press holds the macro's first
// MakeH*256+MakeL bytes, Release its last Break bytes; both are empty for a key without macro.
struct KeyRecord {
    std::uint8_t Key = 0;
    int Layer = 1;
    std::uint8_t FlagK = 0;
    bool HasMacro = true;
    std::vector<std::uint8_t> Press;
    std::vector<std::uint8_t> Release;
    std::uint8_t End = kCmdEnd;

    bool operator==(const KeyRecord&) const = default;
};

// A "SetLayer" line.
struct LayerSelect {
    int Layer = 1;
};

struct KeypadListing {
    GeneralRecord General;
    std::vector<std::variant<LayerSelect, KeyRecord>> Entries;
};

// A text that cannot be read as a listing. Line counts from 1; Column counts bytes from 1 and is
// 0 when the fault is the line as a whole; Line is 0 when it is the text as a whole.
struct ListingError : std::runtime_error {
    ListingError(int line, int column, const std::string& what)
        : std::runtime_error(what), Line(line), Column(column) {}
    int Line;
    int Column;
};

// Reads a data file: the four header lines, one "SetGen" line with 7 values before any other
// record line, then "SetLayer 01"/"SetLayer 02" and "SetKey" lines whose values match their
// counts. Values are a blank and two hexadecimal digits of either case. A line that begins with
// ";" is a comment, wherever it stands, except the mark of a key a read could not read
// (kUnreadKeyMark), which is refused. Lines are those of DataFileLines; a stray carriage return
// is refused. Throws ListingError (Column 0) naming what is wrong.
KeypadListing ParseDataFile(std::string_view text);

// A key as the notation and the differences name it: "key 8 (column 1, row 0), layer 1".
std::string KeyHead(std::uint8_t key, int layer);

// The data file of a listing: header, CR LF between lines and none after the last, lower-case
// digits, MakeH/MakeL/Break counted from the macro parts.
std::string FormatDataFile(const KeypadListing& listing);

// The FlagK a key record has unless it says otherwise: kKeyHasLayer2 on a layer-1 record whose key
// has a layer-2 record in the listing, else 0.
std::uint8_t DerivedFlagK(const KeypadListing& listing, const KeyRecord& record);

// What a key does, as the notation writes it after the colon: "no macro", "Ctrl+C",
// "press H, I down; release I up".
std::string ActionText(const KeyRecord& record);

// The notation of a listing, one line each, each ending with a line feed.
std::string FormatNotation(const KeypadListing& listing);

// Reads the notation. `model` is the model given apart from the text (--model); the text's own
// model line must agree with it, and one of the two must be there. Throws ListingError.
KeypadListing ParseNotation(std::string_view text, std::optional<std::uint8_t> model);

// Every difference between a data file and what a keypad holds, in the notation: the general
// values, then the key records matched by index and layer in ascending order ("key 8 (column 1,
// row 0), layer 1: the file has Ctrl+C, the keypad has C"). Layer selections do not count. The
// two sides can be named otherwise, for two reads of one keypad ("the first read").
std::vector<std::string> ListingDifferences(const KeypadListing& file, const KeypadListing& keypad,
                                            std::string_view fileSide = "the file",
                                            std::string_view keypadSide = "the keypad");

} // namespace tastra::protocol
