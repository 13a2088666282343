// SPDX-License-Identifier: GPL-3.0-or-later
// The listing of data files and the macro notation: show's text of the samples and fixtures,
// make of that text giving back the same bytes, the forms make takes, its errors, and the
// differences a compare names.
#include <DataFileLines.h>
#include <DataFiles.h>
#include <KeyNames.h>
#include <KeypadListing.h>
#include <NotationSamples.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tastra::protocol;

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Folders given to the build as macros; every data file and expected text these tests compare is
// read from one of them, and only whole files are compared.
const fs::path kFixtures = FIXTURES_DIR;
const fs::path kMacros = MACROS_DIR;

// The action after the colon of the only key line of show's text.
std::string ShownAction(const KeypadListing& listing) {
    // The shown text starts with the general lines (a model line at least), so the key line is
    // found by "\nkey " after a line break. The action is then cut from after ": " up to the next
    // line break: "key 0, layer 1: Ctrl+C\n" gives "Ctrl+C". If no line break follows, substr
    // keeps the rest of the text.
    const std::string text = FormatNotation(listing);
    const auto key = text.find("\nkey ");
    const auto colon = text.find(": ", key);
    return text.substr(colon + 2, text.find('\n', colon) - colon - 2);
}

// Returns the first key record among the entries and skips any other kind of entry in the variant,
// such as a layer selection. The reference points into the listing, so the listing must outlive
// it. With no key at all it throws, and the test fails on the exception.
const KeyRecord& OnlyKey(const KeypadListing& listing) {
    for (const auto& entry : listing.Entries)
        if (const auto* key = std::get_if<KeyRecord>(&entry))
            return *key;
    throw std::runtime_error("no key");
}

TEST(KeypadListing, ShowOfSamplesAndFixturesIsTheExpectedTextAndMakeGivesTheBytesBack) {
    // Each sample pairs a data file with the text show must give for it. The check runs both ways,
    // so show and make must be exact inverses on every sample, byte for byte, CR LF included.
    for (const auto& c : tastra::harness::NotationSamples()) {
        SCOPED_TRACE(c.Data.string());
        const std::string data = Read(c.Data);
        const std::string text = Read(c.Text);
        // Read gives an empty string for a file it cannot open. Without this check, a missing
        // sample would be compared as empty data with empty text.
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(FormatNotation(ParseDataFile(data)), text);
        // With no model from the command line, make must take the model from the text's own model
        // line, which show always writes.
        EXPECT_EQ(FormatDataFile(ParseNotation(text, std::nullopt)), data);
    }
}

// Every form make takes gives bytes that show reads back as the given shortest reading, and
// make of that reading gives the same bytes again.
TEST(KeypadListing, FormsMakeTakesAndTheReadingShowPicks) {
    // Each action is written after "key 0, layer 1: " and read with model 4. Make accepts loose
    // forms (any case, bare hex codes, raw bytes, quoted letters one by one). Show gives back the
    // shortest reading. A down/up pair of one key on press and release folds to its name ("press
    // Ctrl down; release Ctrl up" shows as "LCtrl"). Letters merge into one quoted text.
    const struct {
        const char* action;
        const char* shown;
    } cases[] = {
        {"a", "A"},
        {"ctrl+c", "Ctrl+C"},
        {"Shift", "LShift"},
        {"RShift+rctrl+0x0f", "RShift+RCtrl+0x0F"},
        {"alt+gui+x", "Alt+Gui+X"},
        {"press LShift down, 1, LShift up; release nothing", "press Shift+1; release nothing"},
        {"press a, b, c; release nothing", "press \"abc\"; release nothing"},
        {"press \"a\"; release nothing", "press A; release nothing"},
        {"press 0x1C; release 0x1c", "press A; release A"},
        {"press Ctrl+Shift; release nothing", "press Ctrl+Shift; release nothing"},
        {"press \"x\", \"y\", Space, \"-=[];',./`\\\\\"; release nothing",
         "press \"xy -=[];',./`\\\\\"; release nothing"},
        {"press RAlt down, 0xE012 down, End up; release nothing",
         "press RAlt down, 0xE012 down, End up; release nothing"},
        {"press byte 0xF0, byte 0x1C; release nothing", "press A up; release nothing"},
        {"press byte 0xE0, byte 0xF0; release byte 0xF0",
         "press byte 0xE0, byte 0xF0; release byte 0xF0"},
        {"press nothing; release nothing", "press nothing; release nothing"},
        {"press Ctrl down; release Ctrl up", "LCtrl"},
        {"press A down, B down; release A up, B up", "press A down, B down; release A up, B up"},
        {"NO MACRO", "no macro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The text has no model line, so the uint8_t argument supplies model 4. Without it, make
        // would refuse the text with the no-model error tested further down.
        const KeypadListing made =
            ParseNotation(std::string("key 0, layer 1: ") + c.action, std::uint8_t{4});
        EXPECT_EQ(ShownAction(made), c.shown);
        // Reading show's own text back must give the same key record and the same bytes. Show's
        // shortest reading then loses nothing, flags and end byte included.
        const KeypadListing again = ParseNotation(FormatNotation(made), std::nullopt);
        EXPECT_EQ(OnlyKey(again), OnlyKey(made));
        EXPECT_EQ(FormatDataFile(again), FormatDataFile(made));
    }
}

TEST(KeypadListing, MakeDefaultsAndGeneralLines) {
    // The four header lines every data file written by make starts with; "S BE R2 " keeps its
    // trailing blank.
    const std::string head = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";
    // A comment and blank lines give nothing, so only the defaults come out. These are 00 for
    // flags and protection, delay 05, the model 02 from the command line, device id 00, revision
    // 00 00 and general end b8.
    EXPECT_EQ(FormatDataFile(ParseNotation("# only a model\n\n", std::uint8_t{2})),
              head + "SetGen 00 05 02 00 00 00 b8");
    // The SetGen values follow a fixed order. First comes protection OR flags (0x40 | 0x81 =
    // 0xC1), then delay 0x10, model 09, device id 17 = 0x11, the revision's two halves 1a and 0b,
    // and the end b7.
    EXPECT_EQ(FormatDataFile(ParseNotation("model 9\nrevision 1a.0B\ndevice id 17\ndelay 0x10\n"
                                           "protection 0x40\nflags 0x81\ngeneral end 0xB7\n",
                                           std::uint8_t{9})),
              head + "SetGen c1 10 09 11 1a 0b b7");
    // Show writes the delay in decimal (0x10 as 16), the device id in hex (0x11) and the revision
    // in upper case. Protection and flags are shown apart again.
    EXPECT_EQ(FormatNotation(ParseDataFile(head + "SetGen c1 10 09 11 1a 0b b7")),
              "model 9\nrevision 1A.0B\ndevice id 0x11\ndelay 16\nprotection 0x40\n"
              "flags 0x81\ngeneral end 0xB7\n");
}

TEST(KeypadListing, MakeRefusesTextItCannotRead) {
    const struct {
        const char* text;
        int line;
        int column;
        const char* message;
    } cases[] = {
        {"model 4\nkey 0, layer 1: presss A", 2, 17,
         "expected a key name, \"press\" or \"no macro\", found \"presss\""},
        {"model 4\nkey 0, layer 1: press A release B", 2, 25,
         "expected \",\" or \"; release\", found \"release\""},
        {"model 4\nkey 0, layer 1: press A; release B C", 2, 36,
         "expected \",\" or the end of the line, found \"C\""},
        {"model 4\nkey 0, layer 1: A, B", 2, 18,
         "expected \"+\" or the end of the line, found \",\""},
        {"model 4\nkey 0, layer 1: press 0xF0; release nothing", 2, 23,
         "expected a key name, text in quotes, \"byte\" or \"nothing\", found \"0xF0\""},
        {"model 4\nkey 0, layer 1: press \"Hi\"; release nothing", 2, 24,
         "expected text without capitals: write Shift+H for \"H\""},
        {"model 4\nkey 0, layer 1: press \"a!\"; release nothing", 2, 25,
         "expected a character typed without Shift, found \"!\""},
        {"model 4\nkey 0, layer 1: press \"ab; release nothing", 2, 23,
         "expected a closing quote for the text"},
        {"model 4\nkey 0, layer 1: press Q+A; release nothing", 2, 23,
         "expected a chord of different modifiers"},
        {"model 4\nkey 0, layer 1: Ctrl+Ctrl", 2, 17, "expected each key once"},
        {"model 4\nkey 8 (column 2, row 0), layer 1: A", 2, 7,
         "expected (column 1, row 0) for key 8, found (column 2, row 0)"},
        {"model 4\nkey 8 column 1, layer 1: A", 2, 7, "expected \", layer\", found \"column\""},
        {"model 4\nselect layer 2\nkey 9, layer 1: A", 3, 14,
         "key 9 is on layer 1 but layer 2 is selected here: a line \"select layer 1\" is "
         "missing before it"},
        {"model 4\nkey 9, layer 3: A", 2, 14, "expected layer 1 or 2, found \"3\""},
        {"model 4\nkey 256, layer 1: A", 2, 5, "expected a key index 0 to 255, found \"256\""},
        {"model 4\nkey 9, layer 1, end 0xB4: no macro", 2, 0, "key 9 has no macro, so no end byte"},
        {"model 4\nkey 72, layer 1: A", 2, 0, "key 72 is beyond the keys of model 4, 0 to 71"},
        {"model 4 (20-keys)", 1, 9, "expected \"(58-keys)\" for model 4, found \"(20-keys)\""},
        {"model 9 (x)", 1, 9, "expected the end of the line, found \"(\""},
        {"model 4\nmodle 4", 2, 1, "expected \"key\", \"select layer\" or a general line"},
        {"model 4\ndelay 5\ndelay 6", 3, 1, "delay is given twice (first on line 2)"},
        {"model 4\ndelay 256", 2, 7, "expected a delay 0 to 255, found \"256\""},
        {"model 4\nrevision 1.0A", 2, 10, "expected a revision such as 01.0A, found \"1.0A\""},
        {"model 4\nprotection 0x61", 2, 12, "expected \"on\", \"off\", 0x20 or 0x40"},
        {"model 4\nflags 0x20", 2, 7, "expected flags without the protection bits 0x60"},
        {"key 0, layer 1: A", 0, 0, "no model: give a line \"model N\" or --model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseNotation(c.text, std::nullopt);
            ADD_FAILURE() << "accepted";
        } catch (const ListingError& e) {
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Column, c.column);
            // Only a substring of the message is checked, so what() may carry more around it, such
            // as the line.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(KeypadListing, ModelOfTheTextAndOfTheCommandLine) {
    // With no model line, the command line's model is used. The "(58-keys)" name after the number
    // is checked against model 4, and either source alone is enough.
    EXPECT_EQ(ParseNotation("", std::uint8_t{4}).General.Model, 4);
    EXPECT_EQ(ParseNotation("model 4 (58-keys)", std::uint8_t{4}).General.Model, 4);
    EXPECT_EQ(ParseNotation("model 4 (58-keys)", std::nullopt).General.Model, 4);
    try {
        ParseNotation("delay 5\nmodel 4", std::uint8_t{2});
        ADD_FAILURE() << "accepted";
    } catch (const ListingError& e) {
        EXPECT_EQ(e.Line, 2);
        EXPECT_STREQ(e.what(), "the text gives model 4, --model gives 2");
    }
}

// A key record holds at most kMaxMacroBytes macro bytes; a tap of a letter is 3 bytes.
TEST(KeypadListing, MacroLimit) {
    const auto keyWith = [](std::size_t letters, const std::string& more) {
        return "model 4\n\nkey 8, layer 1: press \"" + std::string(letters, 'a') + "\"" + more +
               "; release nothing";
    };
    // Each quoted letter is one 3-byte tap, so 663 letters make 1989 bytes. The raw byte brings
    // the press to exactly the limit of 1990.
    const KeypadListing full = ParseNotation(keyWith(663, ", byte 0x00"), std::nullopt);
    EXPECT_EQ(OnlyKey(full).Press.size(), 1990u);
    // The two values after the key's header bytes hold the press count, high byte first: 07 c6 is
    // 0x07C6 = 1990. The press then starts with the first tap, 1c f0 1c.
    EXPECT_NE(FormatDataFile(full).find("SetKey 08 00 07 c6 00 1c f0 1c"), std::string::npos);
    try {
        // One letter more and no raw byte gives 664 × 3 = 1992 bytes, two past the limit.
        ParseNotation(keyWith(664, ""), std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const ListingError& e) {
        EXPECT_EQ(e.Line, 3);
        EXPECT_STREQ(e.what(), "key 8 has 1992 macro bytes; a key holds at most 1990");
    }
    try {
        // The release side has its own limit: 86 letters × 3 = 258 bytes, over the 255 allowed
        // there.
        ParseNotation("model 4\nkey 8, layer 1: press nothing; release \"" + std::string(86, 'a') +
                          "\"",
                      std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const ListingError& e) {
        EXPECT_STREQ(e.what(), "key 8 has 258 bytes on release; a key holds at most 255 there");
    }
}

TEST(KeypadListing, ShowRefusesWhatIsNotADataFile) {
    // Show refuses anything that is not a data file, and the message names the line as "line N:".
    // Column is always 0 here, since only whole lines are judged.
    const std::string head = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";
    const std::string gen = "SetGen 00 05 04 00 01 0a b8";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "line 1: expected the header line \"PS2\""},
        {"PS2\r\nStartDev\r\nS BE R2 \r\n" + gen,
         "line 3: expected the header line \"ClearBuffer\""},
        {head, "line 5: expected a SetGen line with 7 values"},
        {head + "SetGen 00 05 04 00 01 0a", "line 5: SetGen has 6 values, not 7"},
        {head + "SetGen 00 05 04 00 01 0a b8 00", "line 5: SetGen has 8 values, not 7"},
        {head + "SetGen 00 05 04 00 01 0g b8",
         "line 5: SetGen values must be a blank and two hexadecimal digits each"},
        {head + "SetLayer 01\r\n" + gen, "line 5: a record line before the SetGen line"},
        {head + gen + "\r\n" + gen, "line 6: a second SetGen line"},
        {head + gen + "\r\nSetLayer 03", "line 6: SetLayer needs 01 or 02"},
        {head + gen + "\r\n;Error reading key", "line 6: a key could not be read"},
        {head + gen + "\r\n;Error reading key 08", "line 6: a key could not be read"},
        {"; a comment\r\nStartDev", "line 2: expected the header line \"PS2\""},
        {head + gen + "\r\nSetKey 00 00 00 01 02 1c f0 b5",
         "line 6: SetKey has 8 values; its counts need 9"},
        {head + gen + "\r\nSetKey 00 00 b9 b5",
         "line 6: SetKey of a key without macro (b9) has 4 values, not 3"},
        {head + gen + "\r\n\r\nSetKey 00 00 b9", "line 6: unknown line \"\""},
        {head + gen + "\r\nGetKey 00", "line 6: unknown line \"GetKey 00\""},
        {std::string("\x7f"
                     "ELF\x02\x01\x00\x00",
                     8),
         "line 1: expected the header line \"PS2\""},
        {head + gen + "\r\n" + std::string("\x01\x02\xff", 3), "line 6: not a line of keypad data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ParseDataFile(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ListingError& e) {
            EXPECT_EQ(e.Column, 0);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The protection step writes FlagG in upper case; show reads either case and make writes lower
// case, so that value is the only thing that comes back different.
// A comment line (a partial read's list of the keys it could not read, for one) leaves the
// listing as it is, before the header as between the records.
TEST(KeypadListing, CommentLinesSayNothingToTheListing) {
    // A comment is tried in three places: before the header, between header lines, and as a
    // commented-out SetKey between records. Each must leave the listing equal to the plain one,
    // compared through the bytes make writes for it.
    const std::string head = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";
    const std::string records = "SetGen 00 05 04 00 01 0a b8\r\nSetLayer 01\r\nSetKey 03 00 b9";
    const KeypadListing plain = ParseDataFile(head + records);
    for (const std::string& text : {"; key 8 could not be read\r\n" + head + records,
                                    "PS2\r\n;\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n" + records,
                                    head + "SetGen 00 05 04 00 01 0a b8\r\n;SetKey 04 00 "
                                           "b9\r\nSetLayer 01\r\nSetKey 03 00 b9"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatDataFile(ParseDataFile(text)), FormatDataFile(plain));
    }
}

TEST(KeypadListing, UpperCaseDigitsAndBareLineFeedsReadTheSame) {
    // "SetGen 0a" is 9 characters, replaced by "SetGen 6A". Show splits 0x6A into the protection
    // bits 0x60, shown as "protection on", and flags 0x0A.
    const std::string data = Read(kFixtures / "two-layers.TSP");
    std::string protectedData = data;
    protectedData.replace(protectedData.find("SetGen 0a"), 9, "SetGen 6A");
    const std::string text = FormatNotation(ParseDataFile(protectedData));
    EXPECT_NE(text.find("protection on\nflags 0x0A\n"), std::string::npos) << text;
    std::string lowered = protectedData;
    lowered.replace(lowered.find("SetGen 6A"), 9, "SetGen 6a");
    // Make writes the hex digits in lower case. The upper-case 6A therefore comes back as 6a, and
    // the rest of the file is unchanged.
    EXPECT_EQ(FormatDataFile(ParseNotation(text, std::nullopt)), lowered);

    std::string bare = data;
    // Each pass finds the first remaining CR LF and erases its CR, until none is left. The file
    // then has bare LF line ends.
    for (std::size_t at; (at = bare.find("\r\n")) != std::string::npos;)
        bare.erase(at, 1);
    // With LF endings and an added final LF, the data must still give the fixture's CR LF bytes
    // back.
    EXPECT_EQ(FormatDataFile(ParseDataFile(bare + "\n")), data);
}

// Each name of the list stands for one code, and that code is shown by that name.
TEST(KeypadListing, KeyNamesResolveBackAndShortModifiersAreTheLeftKeys) {
    const char* names[] = {
        "A",        "B",        "C",        "D",        "E",         "F",          "G",
        "H",        "I",        "J",        "K",        "L",         "M",          "N",
        "O",        "P",        "Q",        "R",        "S",         "T",          "U",
        "V",        "W",        "X",        "Y",        "Z",         "0",          "1",
        "2",        "3",        "4",        "5",        "6",         "7",          "8",
        "9",        "F1",       "F2",       "F3",       "F4",        "F5",         "F6",
        "F7",       "F8",       "F9",       "F10",      "F11",       "F12",        "Esc",
        "Tab",      "CapsLock", "LShift",   "RShift",   "LCtrl",     "RCtrl",      "LAlt",
        "RAlt",     "LGui",     "RGui",     "Menu",     "Space",     "Enter",      "Backspace",
        "Minus",    "Equals",   "LBracket", "RBracket", "Backslash", "Semicolon",  "Quote",
        "Backtick", "Comma",    "Period",   "Slash",    "NumLock",   "ScrollLock", "KP0",
        "KP1",      "KP2",      "KP3",      "KP4",      "KP5",       "KP6",        "KP7",
        "KP8",      "KP9",      "KPPeriod", "KPPlus",   "KPMinus",   "KPStar",     "KPSlash",
        "KPEnter",  "Insert",   "Delete",   "Home",     "End",       "PageUp",     "PageDown",
        "Up",       "Down",     "Left",     "Right"};
    // KeyCode and KeyName must be inverse over the whole list, each name giving a code whose name
    // is that same name again.
    for (const char* name : names) {
        const auto code = KeyCode(name);
        ASSERT_TRUE(code) << name;
        EXPECT_EQ(KeyName(*code), name);
    }
    // Lookup ignores case. Short modifier names give the left key (ctrl 0x14, while rctrl is
    // 0xE014). Extended keys carry their E0 prefix in the high byte, as 0xE05A.
    const struct {
        const char* name;
        std::uint16_t code;
    } spots[] = {{"ctrl", 0x14},       {"Shift", 0x12},     {"ALT", 0x11},      {"gui", 0xE01F},
                 {"F7", 0x83},         {"KPEnter", 0xE05A}, {"Backtick", 0x0E}, {"Menu", 0xE02F},
                 {"PageDown", 0xE07A}, {"KPSlash", 0xE04A}, {"rctrl", 0xE014},  {"F9", 0x01}};
    for (const auto& s : spots)
        EXPECT_EQ(KeyCode(s.name), s.code) << s.name;
}

TEST(KeypadListing, DifferencesNameTheKeysWhereTheLinkSaysFail) {
    // The process id keeps concurrent test runs from sharing the folder.
    const fs::path folder = fs::temp_directory_path() / ("listing-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string file = Read(kMacros / "office-58.TSP");
    std::string keypad = file;
    // Each swap replaces the first occurrence of `from` in the keypad copy only, leaving `file` as
    // the reference.
    const auto swap = [&keypad](const std::string& from, const std::string& to) {
        keypad.replace(keypad.find(from), from.size(), to);
    };
    swap("SetGen 00 05", "SetGen 00 06");
    // Key 8 loses Ctrl, becoming C, and its press count drops from 04 to 02.
    swap("SetKey 08 00 00 02 04 14 21 f0 21 f0 14 b5", "SetKey 08 00 00 01 02 21 f0 21 b5");
    // Key 9 keeps its layer 1 record. Its layer 2 record and the two SetLayer lines around it go,
    // so layer 2 has no record.
    swap("SetKey 09 08 00 01 02 22 f0 22 b5\r\nSetLayer 02\r\nSetKey 09 00 00 01 02 35 f0 35 "
         "b5\r\nSetLayer 01\r\n",
         "SetKey 09 08 00 01 02 22 f0 22 b5\r\n");
    // Key 10 goes from no macro (b9) to a macro with end b4. Key 0x28 = 40 is added with no macro,
    // absent from the file.
    swap("SetKey 0a 00 b9", "SetKey 0a 00 00 01 02 1c f0 1c b4");
    keypad += "\r\nSetKey 28 00 b9";
    std::ofstream(folder / "file.TSP", std::ios::binary) << file;
    std::ofstream(folder / "keypad.TSP", std::ios::binary) << keypad;
    EXPECT_EQ(tastra::link::CompareDataFiles((folder / "file.TSP").string(),
                                             (folder / "keypad.TSP").string()),
              tastra::link::CompareResult::Mismatch);

    // One line per difference: the general values first, then keys in index order. Each key is
    // named by column and row, and "no record" is told apart from "no macro".
    const std::vector<std::string> expected = {
        "delay: the file has 5, the keypad has 6",
        "key 8 (column 1, row 0), layer 1: the file has Ctrl+C, the keypad has C",
        "key 9 (column 1, row 1), layer 2: the file has Y, the keypad has no record",
        "key 10 (column 1, row 2), layer 1: the file has no macro, the keypad has A",
        "key 40 (column 5, row 0), layer 1: the file has no record, the keypad has no macro",
    };
    EXPECT_EQ(ListingDifferences(ParseDataFile(file), ParseDataFile(keypad)), expected);

    // What the link lets pass is no difference here either: layer selections and letter case.
    std::string same = file;
    // "SetLayer 01\r\n" is 13 characters. Dropping a layer 1 selection and upper-casing bytes are
    // both let through by the link, so ListingDifferences must also find nothing.
    same.erase(same.find("SetLayer 01\r\n"), 13);
    same.replace(same.find("1c f0 1c"), 8, "1C F0 1C");
    std::ofstream(folder / "same.TSP", std::ios::binary) << same;
    EXPECT_EQ(tastra::link::CompareDataFiles((folder / "file.TSP").string(),
                                             (folder / "same.TSP").string()),
              tastra::link::CompareResult::Match);
    EXPECT_TRUE(ListingDifferences(ParseDataFile(file), ParseDataFile(same)).empty());

    // Flags and end bytes are named when the actions are alike.
    std::string flagged = file;
    // The 33 characters are the whole record of key 1. Only its flags (00 to 04) and end byte (b5
    // to b4) change, so the difference shows both with the action they share.
    flagged.replace(flagged.find("SetKey 01 00 00 01 02 32 f0 32 b5"), 33,
                    "SetKey 01 04 00 01 02 32 f0 32 b4");
    EXPECT_EQ(ListingDifferences(ParseDataFile(file), ParseDataFile(flagged)),
              std::vector<std::string>{"key 1 (column 0, row 1), layer 1: the file has B with "
                                       "flags 0x00 with end 0xB5, the keypad has B with flags "
                                       "0x04 with end 0xB4"});
    fs::remove_all(folder);
}

// Show reads a data file's lines as the comparison does and as Padlink replays them: CR LF, LF
// and CR CR LF alike. A carriage return that does not end its line is refused with its line, as
// the open of a data file refuses it.
TEST(KeypadListing, LineEndsAreReadAsTheComparisonReadsThem) {
    const fs::path folder = fs::temp_directory_path() / ("lineends-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string file = Read(kMacros / "office-58.TSP");
    // DataFileLines gives the lines without their ends, and every line, the last included, is
    // rejoined with the chosen end.
    const auto withLineEnd = [&file](const std::string& end) {
        std::string text;
        for (const std::string_view line : DataFileLines(file))
            text += std::string(line) + end;
        return text;
    };
    std::ofstream(folder / "file.TSP", std::ios::binary) << file;
    // Each line end must give the same shown text as the original. The link's comparison must call
    // the files a match, and LineEndFault must find nothing.
    for (const char* end : {"\n", "\r\r\n", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        const std::string text = withLineEnd(end);
        std::ofstream(folder / "other.TSP", std::ios::binary) << text;
        EXPECT_EQ(FormatNotation(ParseDataFile(text)), FormatNotation(ParseDataFile(file)));
        EXPECT_EQ(tastra::link::CompareDataFiles((folder / "file.TSP").string(),
                                                 (folder / "other.TSP").string()),
                  tastra::link::CompareResult::Match);
        EXPECT_EQ(tastra::link::LineEndFault(text), "");
    }

    std::string stray = file;
    stray.replace(stray.find("\r\nSetLayer 01"), 2, "\r");
    EXPECT_EQ(StrayCarriageReturnLine(stray), 5u);
    EXPECT_EQ(tastra::link::LineEndFault(stray),
              "line 5 holds a carriage return without a line feed");
    try {
        ParseDataFile(stray);
        ADD_FAILURE() << "a stray carriage return was read";
    } catch (const ListingError& e) {
        EXPECT_STREQ(e.what(), "line 5: a carriage return without a line feed");
        EXPECT_EQ(e.Line, 5);
    }
    fs::remove_all(folder);
}

} // namespace
