// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeWiring.h"

namespace tastra::tools {

namespace {

// The socket's pins and the board's, as the README's wiring table has them.
constexpr const char* kClockWire = "clock (socket pin 5) to D2";
constexpr const char* kDataWire = "data (socket pin 1) to D4";
constexpr const char* kPowerWire = "+5 V (pin 4) to 5V, ground (pin 3) to GND";

// Builds the finding for one line held low, naming the three possible causes and the wiring of
// that line.
std::string StuckLow(const char* line, const char* wire) {
    return std::string("the ") + line +
           " line is low at rest: it is shorted to ground, or the "
           "keypad has no power, or the line's 4.7 kΩ pull-up "
           "to 5V is missing (" +
           wire + ")";
}

} // namespace

std::vector<std::string> DiagnoseWiring(std::optional<WireLines> lines, ResetAnswer reset) {
    std::vector<std::string> found;
    // Counts as high when the board gave no reading, so a silent reset still gets the wiring
    // advice. Example: with clock high, data low and kSilent, only the data line's stuck-low
    // message comes out, because that message already explains the silence.
    const bool linesHigh = !lines || (lines->ClockHigh && lines->DataHigh);
    if (lines && linesHigh)
        found.push_back("clock and data are high at rest: the pull-ups and the power are there");
    if (lines && !lines->ClockHigh)
        found.push_back(StuckLow("clock", kClockWire));
    if (lines && !lines->DataHigh)
        found.push_back(StuckLow("data", kDataWire));
    // kNotTried adds nothing about the reset. kSilent adds the socket advice only when no line was
    // seen stuck low.
    if (reset == ResetAnswer::kAnswered)
        found.push_back("a keypad answers its reset");
    else if (reset == ResetAnswer::kSilent && linesHigh)
        found.push_back(std::string("nothing on the wire answers a reset: check the socket's "
                                    "wiring: ") +
                        kClockWire + ", " + kDataWire + ", " + kPowerWire);
    return found;
}

} // namespace tastra::tools
