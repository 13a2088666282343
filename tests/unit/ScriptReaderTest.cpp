// SPDX-License-Identifier: GPL-3.0-or-later
#include <RegularFile.h>
#include <ScriptReader.h>
#include <ScriptRules.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>

using tastra::protocol::ScriptReader;

namespace {

// Collects what a reader reports through its two callbacks. Make's lambdas capture this, so the
// Recorder must outlive every reader it made.
struct Recorder {
    std::vector<int> progress;
    std::vector<std::string> messages;
    ScriptReader Make() {
        return ScriptReader([this](int p) { progress.push_back(p); },
                            [this](const std::string& m) { messages.push_back(m); });
    }
};

// One step of a read: W = NextWord, A = AcceptWord, V = NextValue. The expectation is the word
// or the value the step returns (AcceptWord returns nothing).
struct Step {
    char op;
    // AcceptWord steps carry no expectation, hence the default; std::get in the loop throws if a W
    // step holds a number or a V step a string.
    std::variant<std::string, std::int32_t> expect = std::int32_t{0};
};

struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
};

// Loads a script file into the reader as Padlink reads it.
void OpenFile(ScriptReader& reader, const std::filesystem::path& file) {
    // The script limit goes to ReadRegularFile, and its error text, opened flag and content are
    // handed to Open as they come, with the content moved in.
    tastra::files::FileContent script =
        tastra::files::ReadRegularFile(file, tastra::protocol::kMaxScriptBytes);
    reader.Open(script.Error, script.Opened, std::move(script.Content));
}

} // namespace

TEST(ScriptReader, ReadsWordsAndValuesAsTheInterpreterCallsThem) {
    const std::string longRun(25, 'K');
    const Case cases[] = {
        {"only separators and comments", " \r\n\t;comment\r\n  ;x\n", {{'W', "-1"}}},
        {"SetKey then two values",
         "SetKey 01 c0\r\n",
         {{'W', "SetKey"}, {'A'}, {'V', 1}, {'V', 192}}},
        {"value read inside an unaccepted word", "S BE R2", {{'W', "S"}, {'V', 0xBE}}},
        {"accept returns to the word end after values",
         "GetAlla 00 10",
         {{'W', "GetAlla"}, {'A'}, {'V', 0}, {'V', 16}, {'A'}, {'W', "00"}, {'A'}, {'W', "10"}}},
        {"last-line comment without a line break",
         "R2\r\n; the end",
         {{'W', "R2"}, {'A'}, {'W', "-1"}}},
        {"semicolon ends a word", "R2;comment\nT", {{'W', "R2"}, {'A'}, {'W', "T"}}},
        {"0x1F reads 0 then 31", "0x1F", {{'V', 0}, {'V', 31}}},
        {"two wildcards", "??", {{'V', 256}, {'V', 256}}},
        {"digit followed by wildcard reads 256 twice", "1?", {{'V', 256}, {'V', 256}, {'V', -1}}},
        {"nine digits", "123456789", {{'V', -1}}},
        {"eight digits may be negative", "FFFFFFFE", {{'V', -2}}},
        {"case of digits does not matter", "0A 0a a", {{'V', 10}, {'V', 10}, {'V', 10}}},
        {"values skip comments", "; 12\r\n34", {{'V', 0x34}}},
        {"end of text", "  ", {{'V', -1}, {'W', "-1"}}},
        {"bytes above 127 separate words", "Set\xb0Key", {{'W', "Set"}, {'A'}, {'W', "Key"}}},
        {"overlong run is cut and consumed whole",
         longRun + " R2",
         {{'W', longRun.substr(0, 19)}, {'A'}, {'W', "R2"}}},
    };
    // A fresh Recorder and reader for each case, so no cursor, text or message carries over.
    for (const Case& c : cases) {
        Recorder rec;
        ScriptReader reader = rec.Make();
        reader.OpenText(c.text);
        // Steps run in order because words and values are read from one text by the same reader;
        // in "GetAlla 00 10" the values 0 and 16 are read, yet after the next AcceptWord the words
        // 00 and 10 still come up.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.op == 'W')
                EXPECT_EQ(reader.NextWord(), std::get<std::string>(s.expect))
                    << c.name << ", step " << i;
            else if (s.op == 'V')
                EXPECT_EQ(reader.NextValue(), std::get<std::int32_t>(s.expect))
                    << c.name << ", step " << i;
            else
                reader.AcceptWord();
        }
        // Whatever the steps, including reads past the end that give "-1", the cursor must stay
        // within the text.
        EXPECT_LE(reader.Cursor, reader.Length) << c.name;
        // None of these texts may produce a message through the callback.
        EXPECT_TRUE(rec.messages.empty()) << c.name;
    }
}

TEST(ScriptReader, ReportsProgressBeforeEveryWord) {
    Recorder rec;
    ScriptReader reader = rec.Make();
    reader.OpenText("AB CD EF GH;x"); // 13 bytes
    while (reader.NextWord() != "-1")
        reader.AcceptWord();
    // Cursor 0, 2, 5, 8, then 11 after "GH"; the comment runs to the end of the text.
    EXPECT_EQ(rec.progress, (std::vector<int>{0, 15, 38, 61, 84}));
    rec.progress.clear();
    reader.OpenText("");
    EXPECT_EQ(reader.NextWord(), "-1");
    // Even an empty text reports once, with 0, before its "-1".
    EXPECT_EQ(rec.progress, (std::vector<int>{0}));
    rec.progress.clear();
    reader.OpenText("X ;c"); // ends inside a comment: progress stops at 100 %
    reader.NextWord();
    reader.AcceptWord();
    EXPECT_EQ(reader.NextWord(), "-1");
    EXPECT_EQ(reader.NextWord(), "-1");
    // Three calls, three reports: 0 at cursor 0, 25 at cursor 1 (100 over 4 bytes), and 100 once
    // the second call has skipped the comment to the end; the third call reports nothing more.
    EXPECT_EQ(rec.progress, (std::vector<int>{0, 25, 100}));
}

TEST(ScriptReader, OpenLoadsTheWholeFile) {
    const auto dir = std::filesystem::temp_directory_path() / "script-reader-test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "script.txt";
    // "StartDev\r\nGetGen" is 8 + 2 + 6 = 16 bytes, the Length checked below.
    std::ofstream(file, std::ios::binary) << "StartDev\r\nGetGen";

    Recorder rec;
    ScriptReader reader = rec.Make();
    EXPECT_FALSE(reader.IsOpen());
    OpenFile(reader, file);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Length, 16);
    // The loaded text holds one byte more than the file, a zero after its last byte.
    ASSERT_EQ(reader.Text.size(), 17u);
    EXPECT_EQ(reader.Text.back(), '\0');
    EXPECT_EQ(reader.NextWord(), "StartDev");
    EXPECT_TRUE(rec.messages.empty());

    // Opening again while loaded replaces the text and says so.
    OpenFile(reader, file);
    // The second Open still loads the file, but reports "buff not zero" and puts the cursor back
    // to 0.
    EXPECT_EQ(rec.messages, (std::vector<std::string>{"buff not zero"}));
    EXPECT_EQ(reader.Cursor, 0);
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    // After Close, both reads give their end-of-text results, -1 for a value.
    EXPECT_EQ(reader.NextWord(), "-1") << "a closed reader holds no text to read";
    EXPECT_EQ(reader.NextValue(), -1);

    std::filesystem::remove_all(dir);
}

// Only a regular file is read, and only up to the script limit; anything else leaves the reader
// open with an empty text at once, so the run ends as for a missing script. A FIFO or a device
// in the script's place must not block the service.
TEST(ScriptReader, OpenRefusesAnythingButARegularFileWithinTheLimit) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / "script-reader-refusals";
    // Clears what an earlier run left, since mkfifo fails when the path already exists and the
    // ASSERT below would stop the test.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A link to a character device: the path exists, but it is no regular file and its read would
    // never reach an end.
    fs::create_symlink("/dev/zero", dir / "zero");
    // Writes "End", then grows or shrinks the file to the given size; growing pads with zero
    // bytes, so the word "End" stays first. Returns the name for use in the case table.
    const auto sized = [&](const char* name, std::int64_t size) {
        std::ofstream(dir / name, std::ios::binary) << "End";
        fs::resize_file(dir / name, static_cast<std::uintmax_t>(size));
        return name;
    };
    struct Case {
        const char* name;
        const char* message; // nothing when the file is read
    };
    // The four paths that are no regular file are refused at opening; a file one byte over the
    // limit is refused with a different message, and one of exactly the limit is read.
    const Case cases[] = {
        {"missing", "Failed in FileOpen"},
        {"folder", "Failed in FileOpen"},
        {"fifo", "Failed in FileOpen"},
        {"zero", "Failed in FileOpen"},
        {sized("oversized", tastra::protocol::kMaxScriptBytes + 1), "Failed in file operation"},
        {sized("largest", tastra::protocol::kMaxScriptBytes), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        ScriptReader reader = rec.Make();
        OpenFile(reader, dir / c.name);
        EXPECT_TRUE(reader.IsOpen());
        if (c.message) {
            EXPECT_EQ(rec.messages, (std::vector<std::string>{c.message}));
            // A refusal leaves no text at all, so the first word is already the end.
            EXPECT_EQ(reader.Length, 0);
            EXPECT_EQ(reader.NextWord(), "-1");
        } else {
            EXPECT_TRUE(rec.messages.empty());
            // The file was padded to exactly the limit, so all of it is loaded.
            EXPECT_EQ(reader.Length, tastra::protocol::kMaxScriptBytes);
            EXPECT_EQ(reader.NextWord(), "End");
        }
    }
    fs::remove_all(dir);
}
