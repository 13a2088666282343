// SPDX-License-Identifier: GPL-3.0-or-later
// What `port check` tells a first-time builder about the bridge's wire, for each state of the
// lines and of the keypad's answer to a reset.
#include <BridgeWiring.h>

#include <gtest/gtest.h>

namespace {

using namespace tastra::tools;
using Lines = std::vector<std::string>;

const std::string kHigh = "clock and data are high at rest: the pull-ups and the power are there";
const std::string kClockLow =
    "the clock line is low at rest: it is shorted to ground, or the keypad has no power, or the "
    "line's 4.7 kΩ pull-up to 5V is missing (clock (socket pin 5) to D2)";
const std::string kDataLow =
    "the data line is low at rest: it is shorted to ground, or the keypad has no power, or the "
    "line's 4.7 kΩ pull-up to 5V is missing (data (socket pin 1) to D4)";
const std::string kAnswers = "a keypad answers its reset";
const std::string kNothing =
    "nothing on the wire answers a reset: check the socket's wiring: clock (socket pin 5) to D2, "
    "data (socket pin 1) to D4, +5 V (pin 4) to 5V, ground (pin 3) to GND";

TEST(BridgeWiring, SaysWhatTheLinesAndTheResetShow) {
    struct Case {
        const char* name;
        std::optional<WireLines> lines;
        ResetAnswer reset;
        Lines expected;
    } cases[] = {
        {"all well", WireLines{true, true}, ResetAnswer::kAnswered, {kHigh, kAnswers}},
        {"lines high, nothing answers",
         WireLines{true, true},
         ResetAnswer::kSilent,
         {kHigh, kNothing}},
        {"lines high, not tried", WireLines{true, true}, ResetAnswer::kNotTried, {kHigh}},
        // A line stuck low is the reason nothing answers: the wiring list would only distract.
        {"clock low", WireLines{false, true}, ResetAnswer::kSilent, {kClockLow}},
        {"data low", WireLines{true, false}, ResetAnswer::kSilent, {kDataLow}},
        {"both low", WireLines{false, false}, ResetAnswer::kNotTried, {kClockLow, kDataLow}},
        // A keypad may answer while holding data low, an odd wire but a working one: both said.
        {"data low, answers", WireLines{true, false}, ResetAnswer::kAnswered, {kDataLow, kAnswers}},
        // Older firmware says nothing of its lines: only the reset speaks.
        {"lines unknown, answers", std::nullopt, ResetAnswer::kAnswered, {kAnswers}},
        {"lines unknown, nothing answers", std::nullopt, ResetAnswer::kSilent, {kNothing}},
        {"lines unknown, not tried", std::nullopt, ResetAnswer::kNotTried, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiagnoseWiring(c.lines, c.reset), c.expected);
    }
}

} // namespace
