// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra show` and `tastra make` as a user runs them: each test has its own folder and port
// folder.
#include <Command.h>
#include <NotationSamples.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tastra;

using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;

// Both roots come from compile definitions, so the fixtures are found without depending on the
// working directory the tests run from.
const fs::path kFixtures = FIXTURES_DIR;
const fs::path kMacros = MACROS_DIR;

// Gives each test a fresh folder under the system temp directory, and points TASTRA_PORT into it.
// Every tastra run of that test then keeps its keypads there and never touches the user's own.
class MacroCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX of the template in place, which is why it gets the string's
        // writable buffer. A failed assertion here stops the test before folder_ is used.
        std::string tmpl = (fs::temp_directory_path() / "macro-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        // The last argument 1 overwrites any value inherited from the environment. Child processes
        // started by Tastra inherit it. The port folder itself is not made here.
        setenv("TASTRA_PORT", (folder_ / "port").c_str(), 1);
    }
    // Removes the port folder and every file the test wrote along with the test folder.
    void TearDown() override { fs::remove_all(folder_); }

    // args is pasted into the command line as it stands, so each path inside it must already be
    // wrapped with Quoted.
    Outcome Tastra(const std::string& args) {
        return harness::Run(Quoted(TASTRA_BIN) + " " + args, folder_ / "stderr");
    }
    // Binary mode keeps "\r\n" and NUL bytes exactly as given. The temporary stream is closed at
    // the end of the statement, so the file is complete before its path is returned; a second call
    // with the same name replaces the content.
    fs::path Write(const std::string& name, const std::string& content) {
        std::ofstream(folder_ / name, std::ios::binary) << content;
        return folder_ / name;
    }

    fs::path folder_;
};

// A round trip over every notation sample. show must print exactly the sample's text file, and
// make, fed show's own output rather than the text file, must rebuild the data file byte for byte.
TEST_F(MacroCli, ShowPrintsKeyNamesAndMakeOfThatTextGivesTheSameFile) {
    for (const auto& c : harness::NotationSamples()) {
        SCOPED_TRACE(c.Data.string());
        const Outcome show = Tastra("show " + Quoted(c.Data.string()));
        ASSERT_EQ(show.exitCode, 0) << show.err;
        EXPECT_EQ(show.out, ReadFile(c.Text));
        EXPECT_EQ(show.err, "");

        const fs::path text = Write("shown.txt", show.out);
        // One output path is reused for every sample, so each make overwrites the previous result.
        const fs::path made = folder_ / "made.TSP";
        const Outcome make = Tastra("make " + Quoted(text.string()) + " -o " + Quoted(made));
        ASSERT_EQ(make.exitCode, 0) << make.err;
        EXPECT_EQ(ReadFile(made), ReadFile(c.Data));
    }
}

// The keypad is made in the port folder that TASTRA_PORT names, so show --keypad reads it back
// from there.
TEST_F(MacroCli, ShowOfASimulatedKeypadIsWhatAFullReadOfItGives) {
    const fs::path fixture = kFixtures / "two-layers.TSP";
    ASSERT_EQ(Tastra("keypad create copy --model 2 --from " + Quoted(fixture)).exitCode, 0);
    const Outcome show = Tastra("show --keypad copy");
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(show.out, ReadFile(kFixtures / "two-layers.txt"));

    // A keypad that is not found is a failure of the run, with exit code 1. A call with nothing to
    // show is a usage error, with exit code 2.
    const Outcome missing = Tastra("show --keypad nosuch");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no keypad \"nosuch\" in the port folder"), std::string::npos)
        << missing.err;
    EXPECT_EQ(Tastra("show").exitCode, 2) << "a file or a keypad is needed";
}

TEST_F(MacroCli, ShowRefusesWhatIsNotADataFile) {
    const fs::path text = Write("notes.txt", "PS2\r\nStartDev\r\nhello");
    // The length 6 is given explicitly so the embedded NUL byte stays in the string instead of
    // ending it.
    const fs::path binary = Write("binary.TSP", std::string("\x7f"
                                                            "ELF\x00\x01",
                                                            6));
    const fs::path fifo = folder_ / "fifo.TSP";
    // A FIFO with no writer: opening it for reading would wait for one, so show must refuse it by
    // its file type for this test to finish.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path file;
        std::string message;
    } cases[] = {
        {text, text.string() +
                   " is not a keypad data file: line 3: expected the header line \"ClearBuffer\""},
        {binary,
         binary.string() + " is not a keypad data file: line 1: expected the header line \"PS2\""},
        {folder_, folder_.string() + ": Is a directory"},
        {fifo, fifo.string() + ": is not a regular file"},
        {folder_ / "missing.TSP",
         (folder_ / "missing.TSP").string() + ": No such file or directory"},
    };
    // Every refusal exits with 1, prints one "tastra: " line on stderr, and prints nothing on
    // stdout.
    for (const auto& c : cases) {
        const Outcome show = Tastra("show " + Quoted(c.file));
        EXPECT_EQ(show.exitCode, 1) << c.file;
        EXPECT_EQ(show.err, "tastra: " + c.message + "\n");
        EXPECT_EQ(show.out, "");
    }
}

// A refused text writes nothing: an existing output file keeps its content, and none is made.
TEST_F(MacroCli, MakeRefusesTextItCannotReadAndLeavesTheOutputAlone) {
    // Checked after each case, so a refused make must leave this content untouched.
    const fs::path existing = Write("existing.TSP", "old content");
    const struct {
        std::string text;
        std::string options;
        std::string message;
    } cases[] = {
        {"model 4\nkey 0, layer 1: presss A\n", "",
         ":2:17: expected a key name, \"press\" or \"no macro\", found \"presss\""},
        {"model 4\n\nkey 8, layer 1: press \"" + std::string(700, 'a') + "\"; release nothing", "",
         ":3: key 8 has 2100 macro bytes; a key holds at most 1990"},
        {"model 4\nkey 0, layer 1: A", "--model 2", ":1: the text gives model 4, --model gives 2"},
        {"key 0, layer 1: A", "", ": no model: give a line \"model N\" or --model"},
    };
    // The second case shows the size limit: 700 characters at 3 bytes each give 2100 macro bytes,
    // above the 1990 a key holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const fs::path text = Write("keys.txt", c.text);
        // Each text is made both over an existing file and to a path that does not exist yet. Both
        // runs must end with exit code 2.
        for (const fs::path& out : {existing, folder_ / "new.TSP"}) {
            const Outcome make =
                Tastra("make " + Quoted(text) + " -o " + Quoted(out) + " " + c.options);
            EXPECT_EQ(make.exitCode, 2);
            // The message starts with the text file's path, followed by the line and, where given,
            // the column.
            EXPECT_EQ(make.err, "tastra: " + text.string() + c.message + "\n");
        }
        EXPECT_EQ(ReadFile(existing), "old content");
        EXPECT_FALSE(fs::exists(folder_ / "new.TSP"));
    }
}

TEST_F(MacroCli, MakeTakesTheModelFromTheCommandLine) {
    const fs::path text = Write("keys.txt", "key 0, layer 1: A\n");
    const fs::path out = folder_ / "out.TSP";
    const struct {
        const char* model;
        const char* genLine;
    } cases[] = {{"010", "SetGen 00 05 0a 00 00 00 b8"}, {"0x10", "SetGen 00 05 10 00 00 00 b8"}};
    for (const auto& c : cases) {
        const Outcome make =
            Tastra("make " + Quoted(text) + " -o " + Quoted(out) + " --model " + c.model);
        ASSERT_EQ(make.exitCode, 0) << make.err;
        // The expected file ends right after the SetKey line, with no trailing "\r\n".
        EXPECT_EQ(ReadFile(out), std::string("PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n") +
                                     c.genLine + "\r\nSetKey 00 00 00 01 02 1c f0 1c b5");
    }
    // A model of 256 is refused, and so is a make without -o; both are usage errors with exit code
    // 2.
    EXPECT_EQ(Tastra("make " + Quoted(text) + " -o " + Quoted(out) + " --model 256").exitCode, 2);
    EXPECT_EQ(Tastra("make " + Quoted(text) + " --model 4").exitCode, 2) << "-o is needed";
}

} // namespace
