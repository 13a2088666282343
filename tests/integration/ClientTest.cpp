// The command-line client against the real Padlink and the simulated keypads, in real time and
// without a display. Each test has a program folder of its own (the client, Padlink and the read
// script copied into it), so that parallel tests never share working files.
#include <Command.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef PROGRAM_DIR
#error "PROGRAM_DIR must name the folder of the built programs"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tastra;
using harness::Lines;
using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;

// The record lines of a data file: everything after its four header lines.
std::vector<std::string> RecordLines(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(4, lines.size()));
    return lines;
}

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(temp / "bin");
        for (const char* file : {"tastra", "Padlink", "ReadTS.txt"})
            fs::copy_file(fs::path(PROGRAM_DIR) / file, temp / "bin" / file);
        fs::create_directory(temp / "station");
        fs::permissions(temp / "station", fs::perms::owner_all);
        env = "env TASTRA_STATION=" + Quoted((temp / "station").string()) +
              " TASTRA_PORT=" + Quoted((temp / "port").string()) +
              " TASTRA_UI_LOG=" + Quoted((temp / "ui.log").string()) +
              " XDG_RUNTIME_DIR=" + Quoted(temp.Path().string()) +
              " QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= ";
    }

    Outcome Tastra(const std::string& args) {
        return harness::Run(env + Quoted((temp / "bin" / "tastra").string()) + " " + args,
                            temp / "stderr");
    }
    std::string File(const std::string& name) const { return (temp / name).string(); }

    harness::TempFolder temp{"tastra-client"};
    std::string env;
};

TEST_F(Client, CopiesTheDemoKeypadIntoTheBlankOneAndComparesIt) {
    const Outcome identify = Tastra("identify");
    ASSERT_EQ(identify.exitCode, 0) << identify.out << identify.err;
    EXPECT_EQ(identify.out, "58-keys, rev 01.0A\n");

    const Outcome read = Tastra("read " + Quoted(File("demo")));
    ASSERT_EQ(read.exitCode, 0) << read.out;
    EXPECT_NE(read.out.find("read: Loaded at "), std::string::npos) << read.out;
    const std::string data = ReadFile(File("demo.TSP")); // the extension was added
    EXPECT_EQ(Lines(data).at(0), "PS2");
    EXPECT_EQ(data.substr(data.size() - 2) == "\r\n", false) << "no line break after the last";
    const Outcome showDemo = Tastra("keypad show demo");
    EXPECT_EQ(RecordLines(data), Lines(showDemo.out));

    ASSERT_EQ(Tastra("keypad plug blank").exitCode, 0);
    const Outcome write = Tastra("write " + Quoted(File("demo.TSP")));
    ASSERT_EQ(write.exitCode, 0) << write.out;
    EXPECT_NE(write.out.find("compare: Pass"), std::string::npos) << write.out;
    EXPECT_EQ(Lines(Tastra("keypad show blank").out), Lines(showDemo.out));

    const Outcome compare = Tastra("compare " + Quoted(File("demo.TSP")) + " --json");
    EXPECT_EQ(compare.exitCode, 0) << compare.out;
    EXPECT_NE(compare.out.find("\"compare\": \"Pass\""), std::string::npos) << compare.out;

    // One key of the destination changed: the comparison runs and does not match.
    std::string changed = data;
    const auto key = changed.find("SetKey 01 00 00 01 02 32");
    ASSERT_NE(key, std::string::npos);
    changed.replace(key, 24, "SetKey 01 00 00 01 02 33");
    std::ofstream(File("changed.TSP"), std::ios::binary) << changed;
    ASSERT_EQ(Tastra("keypad create changed --model 4 --from " + Quoted(File("changed.TSP")))
                  .exitCode,
              0);
    ASSERT_EQ(Tastra("keypad plug changed").exitCode, 0);
    const Outcome mismatch = Tastra("compare " + Quoted(File("demo.TSP")));
    EXPECT_EQ(mismatch.exitCode, 3) << mismatch.out;
    EXPECT_NE(mismatch.out.find("compare: Fail"), std::string::npos) << mismatch.out;
}

TEST_F(Client, WritesFromAReadOnlyFileAndSavesABackupFirst) {
    ASSERT_EQ(Tastra("read " + Quoted(File("demo.TSP"))).exitCode, 0);
    fs::permissions(File("demo.TSP"), fs::perms::owner_read | fs::perms::group_read);
    const std::string blankBefore = Tastra("keypad show blank").out;

    ASSERT_EQ(Tastra("keypad plug blank").exitCode, 0);
    const Outcome write = Tastra("write " + Quoted(File("demo.TSP")) + " --protect --backup " +
                                 Quoted(File("undo.TSP")));
    ASSERT_EQ(write.exitCode, 0) << write.out;
    EXPECT_EQ(RecordLines(ReadFile(File("undo.TSP"))), Lines(blankBefore));
    // Protection on: FlagG 00 of the demo keypad went out as 60.
    EXPECT_EQ(Lines(Tastra("keypad show blank").out).at(0).substr(0, 9), "SetGen 60");

    // The backup puts the blank keypad back.
    const Outcome undo = Tastra("write " + Quoted(File("undo.TSP")));
    ASSERT_EQ(undo.exitCode, 0) << undo.out;
    EXPECT_EQ(Tastra("keypad show blank").out, blankBefore);
}

// Nothing is written into a keypad from a file that does not pass the model check.
TEST_F(Client, RefusesFilesForAnotherModelOrWithoutIdentity) {
    ASSERT_EQ(Tastra("read " + Quoted(File("demo.TSP"))).exitCode, 0);
    ASSERT_EQ(Tastra("keypad create small --model 1").exitCode, 0);
    std::ofstream(File("empty.TSP"), std::ios::binary);
    std::ofstream(File("binary.TSP"), std::ios::binary) << std::string("\0\xff\x01SetGen\0", 10);
    std::ofstream(File("long.TSP"), std::ios::binary) << std::string(100000, 'S') << "\r\n";
    struct Case {
        const char* keypad;
        const char* file;
        const char* message;
    } cases[] = {
        {"small", "demo.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "empty.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "binary.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
        {"blank", "long.TSP",
         "Cannot overwrite existing macro, new macro is for another Tastra keyboard type"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Tastra(std::string("keypad plug ") + c.keypad).exitCode, 0);
        const std::string before = Tastra(std::string("keypad show ") + c.keypad).out;
        const Outcome write = Tastra("write " + Quoted(File(c.file)));
        EXPECT_EQ(write.exitCode, 1) << c.file << ": " << write.out;
        EXPECT_NE(write.out.find(c.message), std::string::npos) << c.file << ": " << write.out;
        EXPECT_EQ(Tastra(std::string("keypad show ") + c.keypad).out, before) << c.file;
    }
}

TEST_F(Client, ReportsAMissingKeypadAndUsageErrors) {
    ASSERT_EQ(Tastra("keypad unplug").exitCode, 0);
    const Outcome identify = Tastra("identify --json");
    EXPECT_EQ(identify.exitCode, 1);
    EXPECT_NE(identify.out.find("\"error\": \"Cannot identify Tastra\""), std::string::npos)
        << identify.out;
    EXPECT_EQ(Tastra("write").exitCode, 2);
    EXPECT_EQ(Tastra("write x.TSP --protect --unprotect").exitCode, 2);
}

} // namespace
