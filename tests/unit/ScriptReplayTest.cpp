// SPDX-License-Identifier: GPL-3.0-or-later
// The check before a write: a data file is refused exactly when Padlink would not replay it whole
// (a word it refuses or that ends the run before the lines after it, a record that runs short of
// values or is too long for a load frame), and taken whatever else it holds.
#include <Protocol.h>
#include <ScriptReplay.h>

#include <gtest/gtest.h>

#include <string>

namespace tastra::protocol {
namespace {

const std::string kHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";
const std::string kData = kHeader + "\r\nSetGen 0a 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                                    "SetKey 09 00 00 02 00 1c 32 b5";

std::string Repeat(const std::string& part, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += part;
    return text;
}

struct ReplayCase {
    const char* name;
    std::string content;
    std::string expect;
};

class CheckReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(CheckReplayTest, RefusesWhatPadlinkWouldNotReplayWhole) {
    EXPECT_EQ(CheckReplay(GetParam().content), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Replayed, CheckReplayTest,
    ::testing::Values(
        ReplayCase{"ReadData", kData, ""}, ReplayCase{"Empty", "", ""},
        ReplayCase{"KeyWithoutMacro", kData + "\r\nSetKey 05 00 b9", ""},
        ReplayCase{"UpperCaseDigitsAndOneDigitValues", "SetKey 9 0 0 2 0 1C 32 B5", ""},
        ReplayCase{"TestWordWithValues", "S BE R2 \r\nT2 fa ?\r\nW10", ""},
        ReplayCase{"TwoThousandTestValues", "T2000" + Repeat(" 00", 2000), ""},
        ReplayCase{"CommentsAreSkipped", "SetKey 05 00 b9 ; R and SetKey 01 as told\r\n;R\r\n", ""},
        ReplayCase{"HighBytesSeparate",
                   "SetKey\xa0"
                   "05\xff"
                   "00 b9",
                   ""},
        // Padlink takes only the upper-case letters R, T and W for these commands.
        ReplayCase{"LowerCaseWords", "r t w setkey 01", ""},
        // What Padlink replays completely is taken as it is.
        ReplayCase{"RecordSplitOverTwoLines",
                   kHeader + "\r\nSetKey 09 00 00 02\r\n00 1c 32 b5\r\nSetKey 05 00 b9", ""},
        ReplayCase{"StrayWordAfterTheRecords", kData + "\r\nhello", ""},
        ReplayCase{"WildcardValues", kHeader + "\r\nSetGen ? ? 04 00 01 0a b8\r\nSetKey 05 ? b9",
                   ""},
        ReplayCase{"ValueTooMany", "SetKey 09 00 00 02 00 1c 32 b5 b5", ""},
        ReplayCase{"KeyWithoutMacroAndAnEndByte", "SetKey 05 00 b9 b5", ""},
        ReplayCase{"EndAtTheEnd", kData + "\r\nEnd\r\n; done", ""},
        ReplayCase{"WaitWithinTheClientsPatience", "W100", ""},
        // However long, a wait is replayed whole: the client's wait allows for it.
        ReplayCase{"LongWait", kHeader + "\r\nW999999999", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The W words' steps, as the replay passes them: R and T are no waits, a word in a comment or a
// value inside a record is no word, and the count stops where the replay would stop.
TEST(WaitsOfReplayTest, CountsTheStepsOfEveryWaitTheReplayPasses) {
    struct Case {
        std::string text;
        std::int64_t longest, total;
    } cases[] = {
        {kData, 0, 0},
        {"W10 S 01 R2 W200\r\nW5", 200, 215},
        // A send run takes a value after each step's word until an R: the W200 that comes up as
        // a word waits, and the digits of the W5 after it are sent.
        {"S 01 W200\r\nW5", 200, 200},
        {"R20 T1 fa W3 ; W400", 3, 3},
        {kHeader + "\r\nW999999999\r\nW999999999", 999999999, 1999999998},
        {"W7\r\nEnd\r\nW50", 7, 7},
    };
    for (const Case& c : cases) {
        const ReplayWaits waits = WaitsOfReplay(c.text);
        EXPECT_EQ(waits.LongestSteps, c.longest) << c.text;
        EXPECT_EQ(waits.TotalSteps, c.total) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CheckReplayTest,
    ::testing::Values(
        ReplayCase{"EndBeforeTheRecords", kHeader + "\r\nEnd\r\nSetGen 0a 05 04 00 01 0a b8",
                   "Line 5: \"End\" ends the replay before the lines after it"},
        ReplayCase{"MinusOneBeforeTheRecords", kHeader + "\r\n-1\r\nSetKey 05 00 b9",
                   "Line 5: \"-1\" ends the replay before the lines after it"},
        ReplayCase{"Usb", kHeader + "\r\nUSB\r\nSetKey 05 00 b9",
                   "Line 5: \"USB\" marks data for a USB keypad, which Padlink refuses"},
        ReplayCase{"TestValuesRunIntoTheNextRecord",
                   kHeader + "\r\nT5 01\r\nSetGen 0a 05 04 00 01 0a b8",
                   "Line 5: T5 runs into \"SetGen\": a value is missing or is not a hexadecimal "
                   "number"},
        ReplayCase{"TestValuesCut", "T3 01", "Line 1: T3 has too few values: the file ends first"},
        ReplayCase{"RWithoutNumber", kData + "\r\nR", "Line 8: \"R\" has no decimal number"},
        ReplayCase{"WordBeginningWithW", "PS2\r\nWait 10",
                   "Line 2: \"Wait\" has no decimal number"},
        ReplayCase{"NumberTooLong", "R12345678901",
                   "Line 1: \"R12345678901\" has no decimal number"},
        ReplayCase{"TOverTheLimit", "T2001 00", "Line 1: \"T2001\" expects more than 2000 values"},
        ReplayCase{"MacroTooLong", "SetKey 09 00 10 00 00 b5",
                   "Line 1: the macro of SetKey has 4096 bytes, more than 1990"},
        ReplayCase{"MacroRunsIntoTheNextRecord", "SetKey 09 00 00 02 00 1c\r\nSetKey 05 00 b9",
                   "Line 1: SetKey runs into \"SetKey\": a value is missing or is not a "
                   "hexadecimal number"},
        // "?" is 0, not the 0xB9 of a key without macro: the counts and the macro must follow.
        ReplayCase{"WildcardForNoMacro", "SetKey 05 00 ?",
                   "Line 1: SetKey has too few values: the file ends first"},
        ReplayCase{"SetKeyAlone", "SetKey",
                   "Line 1: SetKey has too few values: the file ends first"},
        ReplayCase{"CountsCut", "SetKey 09 00 00 02",
                   "Line 1: SetKey has too few values: the file ends first"},
        ReplayCase{"GeneralRecordCut", kHeader + "\r\nSetGen 0a 05",
                   "Line 5: SetGen has too few values: the file ends first"},
        ReplayCase{"NotHexadecimal", "SetKey 09 00 00 02 00 1c zz b5",
                   "Line 1: SetKey runs into \"zz\": a value is missing or is not a hexadecimal "
                   "number"},
        ReplayCase{"LayerWithoutValue", "SetLayer\r\nSetKey 05 00 b9",
                   "Line 1: SetLayer runs into \"SetKey\": a value is missing or is not a "
                   "hexadecimal number"},
        // CR LF is one line break, a CR or an LF alone is one too.
        ReplayCase{"LineNumbers", "PS2\r\n\r\nA\nB\rC\r\n\nR",
                   "Line 7: \"R\" has no decimal number"},
        ReplayCase{"FirstFaultWins", "SetKey 01\r\nR",
                   "Line 1: SetKey has too few values: the file ends first"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyWordTest, TakesWordsAsTheInterpreterDoes) {
    EXPECT_EQ(ClassifyWord("SetKey"), ScriptWord::SetKey);
    EXPECT_EQ(ClassifyWord("setkey"), ScriptWord::Other);
    EXPECT_EQ(ClassifyWord("-1"), ScriptWord::End);
    EXPECT_EQ(ClassifyWord("Rabbit"), ScriptWord::Receive) << "R with a bad number is still R";
    EXPECT_EQ(ClassifyWord("S"), ScriptWord::SendBytes);
    EXPECT_EQ(ClassifyWord("StartDevice"), ScriptWord::Other);
}

} // namespace
} // namespace tastra::protocol

namespace tastra::protocol {
namespace {

// What a keypad holds after a replay, as a keypad read writes it: files that load the same
// records give the same text, whatever their layout; a file the check refuses gives nothing.
TEST(ReplayedDataFileTest, GivesTheRecordsTheReplayLoadsOneToALine) {
    const std::string read = std::string(kDataFileHeader) +
                             "\r\nSetGen 0a 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                             "SetKey 09 00 00 02 00 1c 32 b5\r\nSetKey 0a 00 b9";
    EXPECT_EQ(ReplayedDataFile(read), read) << "a keypad read is its own replay";
    const std::string layouts[] = {
        // A record split over lines, upper-case and one-digit values, comments, a stray word.
        kHeader + "\r\nSetGen A 5 04 00 01 0A B8 ; general\r\nSetLayer 1\r\nSetKey 09 00 00\r\n"
                  "02 00 1C 32 b5\r\nSetKey 0a 00 b9\r\nthanks",
        // Values Padlink passes over after a record, and a "?" (sent as 0) for a 00.
        kHeader + "\r\nSetGen 0a 05 04 ? 01 0a b8\r\nSetLayer 01\r\n"
                  "SetKey 09 00 00 02 00 1c 32 b5 b5\r\nSetKey 0a 00 b9",
    };
    for (const std::string& layout : layouts)
        EXPECT_EQ(ReplayedDataFile(layout), read) << layout;
    EXPECT_EQ(ReplayedDataFile(kHeader + "\r\nEnd\r\nSetKey 0a 00 b9"), std::nullopt);
    // The order a file loads its records in does not change what the keypad holds: layer by
    // layer, keys out of order, a key loaded twice (the last load stays).
    const std::string twoLayers = std::string(kDataFileHeader) +
                                  "\r\nSetGen 0a 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                                  "SetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\n"
                                  "SetKey 03 00 00 01 00 1b b5\r\nSetLayer 01\r\nSetKey 0a 00 b9";
    EXPECT_EQ(ReplayedDataFile(twoLayers), twoLayers);
    EXPECT_EQ(ReplayedDataFile(kHeader + "\r\nSetGen 0a 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                                         "SetKey 0a 00 b9\r\nSetKey 03 08 00 01 00 1d b5\r\n"
                                         "SetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\n"
                                         "SetKey 03 00 00 01 00 1b b5"),
              twoLayers);
    // Words Padlink does not take as keywords load nothing.
    EXPECT_EQ(ReplayedDataFile(kHeader + "\r\nsetkey 0a 00 b9"), std::string(kDataFileHeader));
}

} // namespace
} // namespace tastra::protocol
