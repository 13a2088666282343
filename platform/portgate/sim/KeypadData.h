// SPDX-License-Identifier: GPL-3.0-or-later
// A keypad data file against a keypad model, without the port: writing its record lines into the
// keypad the way Padlink replays them, and reading the keypad back into record lines the way a
// full read captures them. Used to build keypads from data files and to show what a keypad holds.
#pragma once

#include "KeypadModel.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::portgate {

// The text names the file and the line.
struct DataFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Programs `keypad` with a data file's lines: the header (its "S BE" clears the keypad), SetGen
// (general load frame with check byte), SetLayer, SetKey (key load frame: 7-bit count halves,
// 0xF0 sent as 0xB0, closing 0xB5; the short frame for a key without macro). Comment lines
// (";...") are skipped. Throws DataFileError naming `source` and the line when a line cannot be
// read or the keypad refuses it. Returns the values of the first SetGen line, if any.
std::optional<std::vector<std::uint8_t>> ReplayDataFile(KeypadModel& keypad, std::string_view text,
                                                        const std::string& source);

// The record lines a full read of `keypad` captures when it is the first since the service
// started: "SetGen" and seven values, "SetLayer 01", then one "SetKey" line per programmed key in
// ascending index with "SetLayer 02" / "SetLayer 01" around layer-2 records. Values are a blank
// and two lower-case hex digits each. Leaves the keypad in programming mode.
std::vector<std::string> FullReadLines(KeypadModel& keypad);

// One key load frame for the values of a SetKey line (key, FlagK, MakeH, MakeL, Break, macro...),
// or nothing when the line has too few values for its counts or the frame would not fit the
// driver's 2000-byte request.
std::optional<std::vector<std::uint8_t>> KeyLoadFrame(const std::vector<std::uint8_t>& values);

} // namespace tastra::portgate
