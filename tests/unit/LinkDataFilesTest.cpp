// SPDX-License-Identifier: GPL-3.0-or-later
// The link's data files: hexadecimal values, identity, open and save, compare, protection, and
// input that is not a data file at all. These jobs send Padlink nothing (or only need the link
// bound), so the played service is enough; the same jobs on the real core are in LinkCoreTest.
#include <FakeLinkEnvironment.h>
#include <LinkSeam.h>

#include <Protocol.h>
#include <ScriptRules.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tastra::link {
namespace {

// Table cases show under their names in test listings.
template <typename Case>
requires requires(const Case& c) {
    // The requirement only asks that c.name be a valid expression, so every case struct below with
    // a name member qualifies.
    c.name;
}
// gtest finds a PrintTo for a parameter type by argument-dependent lookup. This one prints the
// case's name instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using testing::BoundLink;
using testing::LinkSeam;
using testing::ReadWhole;
using testing::TempFolder;
using testing::WriteWhole;

// The four header lines a data file starts with, each ended by CR LF. The cases append their
// SetGen line with no line break before it.
const std::string kHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";

// ---------------------------------------------------------------------------------------------
// ReadHexValues

struct HexCase {
    const char* name;
    const char* content;
    // The line prefix to look for, matched case-sensitively at the very start of a line.
    const char* key;
    // The most values to return; groups beyond it are dropped.
    std::int32_t max;
    // Both the values expected and, by its size, the count ReadHexValues must return.
    std::vector<std::uint8_t> expect;
};

class ReadHexValuesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ReadHexValuesTest, ReadsTheFirstMatchingLine) {
    const HexCase& c = GetParam();
    TempFolder dir;
    WriteWhole(dir.Path() / "f.txt", c.content);
    // Seeded with stale values, so each case shows the call replaces the vector instead of
    // appending, even when it finds nothing.
    std::vector<std::uint8_t> values{1, 2, 3};
    EXPECT_EQ(ReadHexValues((dir.Path() / "f.txt").string(), c.key, values, c.max),
              static_cast<std::int32_t>(c.expect.size()));
    EXPECT_EQ(values, c.expect);
}

// Traced: "SetGen 0a zz 05" gives 0x0A, then 0 for the unreadable zz, then 0x05, and "abc" keeps
// its low byte 0xBC. Only the first matching line is read, and a key in lower case or not at the
// line's start matches nothing. Blanks, tabs and the line break after the last group add no
// values.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHexValuesTest,
    ::testing::Values(
        HexCase{"Capture",
                "\r\nStartDev\r\nGetGen b8 0a 05 04 00 01 0a b8\r\n-1",
                "GetGen",
                255,
                {0xB8, 0x0A, 0x05, 0x04, 0x00, 0x01, 0x0A, 0xB8}},
        HexCase{"EitherCase", "SetGen 0A ff Fe", "SetGen", 255, {0x0A, 0xFF, 0xFE}},
        HexCase{"FirstLineOnly", "SetGen 01\r\nSetGen 02 03", "SetGen", 255, {0x01}},
        HexCase{"MatchesOnTheFirstCharactersOnly", "SetGenX 0a 05", "SetGen", 255, {0x0A, 0x05}},
        HexCase{"KeyIsCaseSensitive", "setgen 0a 05", "SetGen", 255, {}},
        HexCase{"KeyMustStartTheLine", " SetGen 0a", "SetGen", 255, {}},
        HexCase{"UnreadableGroupGivesZero", "SetGen 0a zz 05", "SetGen", 255, {0x0A, 0, 0x05}},
        HexCase{"ThreeDigitGroupKeepsLowBits", "SetGen abc 05", "SetGen", 255, {0xBC, 0x05}},
        HexCase{"AtMostMax", "SetGen 01 02 03 04", "SetGen", 2, {0x01, 0x02}},
        HexCase{
            "TrailingBlanksAndLineBreak", "SetGen 01 02   \t\r\nx", "SetGen", 255, {0x01, 0x02}},
        HexCase{"NoValues", "SetGen", "SetGen", 255, {}},
        HexCase{"EmptyFile", "", "SetGen", 255, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadHexValuesTest, MissingFileGivesNothing) {
    std::vector<std::uint8_t> values{1};
    // A missing file returns 0 and clears the vector instead of leaving the caller's values in it.
    EXPECT_EQ(ReadHexValues("/nonexistent/f.txt", "SetGen", values, 255), 0);
    EXPECT_TRUE(values.empty());
}

TEST(ReadHexValuesTest, LongLineIsReadInPartsOf254Characters) {
    TempFolder dir;
    // The key, one blank and 82 groups make 253 characters; the 254th is a blank, and the group
    // after it falls into the next part, which is not a "SetGen" line.
    std::string line = "SetGen ";
    for (int i = 0; i < 82; ++i)
        line += "aa ";
    line += " bb cc";
    WriteWhole(dir.Path() / "f.txt", line);
    std::vector<std::uint8_t> values;
    EXPECT_EQ(ReadHexValues((dir.Path() / "f.txt").string(), "SetGen", values, 255), 82);
    // A last value of 0xAA, not 0xBB or 0xCC, shows nothing past the first part reached the
    // values.
    EXPECT_EQ(values.back(), 0xAA);
}

// ---------------------------------------------------------------------------------------------
// DecodeIdentity

struct IdentityCase {
    const char* name;
    const char* content;
    // True reads the GetGen line of a capture, false the SetGen line of a data file.
    bool fromCapture;
    bool expectOk;
    // The identity's text, empty when decoding fails.
    const char* expectIdentity;
};

class DecodeIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(DecodeIdentityTest, DecodesModelAndRevision) {
    const IdentityCase& c = GetParam();
    BoundLink b;
    WriteWhole(b.File("f.txt"), c.content);
    // LastFailure is cleared first, so a success can be seen to leave it empty and a failure to
    // set it.
    LinkSeam::SetLastFailure(b.Link, "");
    // Starts from a non-empty identity, so the expected text shows it is replaced on success and
    // not kept on failure.
    std::optional<tastra::protocol::KeypadIdentity> identity =
        tastra::protocol::KeypadIdentity{"old", "old"};
    EXPECT_EQ(b.Link.DecodeIdentity(identity, b.File("f.txt").string(), c.fromCapture), c.expectOk);
    EXPECT_EQ(tastra::protocol::IdentityText(identity), c.expectIdentity);
    EXPECT_EQ(b.Link.Status().LastFailure, c.expectOk ? "" : "Error Reading Data");
}

// A data file's SetGen line must hold exactly seven values ending in b8. A capture's GetGen line
// holds eight, with b8 at both ends. The third value picks the model name (1 footpedal, 2 20-keys,
// 3 unknown, 4 58-keys, 5 development board, 6 re1 (nu), 9 none). The fifth and sixth values make
// the revision in upper-case hexadecimal. The key matches as a prefix, so SetGenX counts while
// setgen does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeIdentityTest,
    ::testing::Values(
        IdentityCase{"Capture58Keys", "\r\nGetGen b8 0a 05 04 00 01 0a b8\r\n-1", true, true,
                     "58-keys, rev 01.0A"},
        IdentityCase{"DataFileModelWithoutName", "SetGen 0a 05 09 00 01 02 b8", false, true,
                     ", rev 01.02"},
        IdentityCase{"Footpedal", "SetGen 0a 05 01 00 02 ff b8", false, true,
                     "footpedal, rev 02.FF"},
        IdentityCase{"Model3IsUnknown", "SetGen 0a 05 03 00 01 02 b8", false, true,
                     "unknown, rev 01.02"},
        IdentityCase{"DevelopmentBoard", "SetGen 0a 05 05 00 01 02 b8", false, true,
                     "development board, rev 01.02"},
        IdentityCase{"Re1", "SetGen 0a 05 06 00 01 02 b8", false, true, "re1 (nu), rev 01.02"},
        IdentityCase{"OnlyTheFirstSetGen",
                     "SetGen 0a 05 02 00 01 02 b8\r\nSetGen 0a 05 04 00 03 04 b8", false, true,
                     "20-keys, rev 01.02"},
        IdentityCase{"SetGenXCounts", "SetGenX 0a 05 04 00 01 0a b8", false, true,
                     "58-keys, rev 01.0A"},
        IdentityCase{"LowerCaseSetgenDoesNot", "setgen 0a 05 04 00 01 0a b8", false, false, ""},
        IdentityCase{"SetGenWithEightValues", "SetGen 0a 05 04 00 01 0a b8 b8", false, false, ""},
        IdentityCase{"SetGenWithSixValues", "SetGen 0a 05 04 00 01 0a", false, false, ""},
        IdentityCase{"GetGenWithoutClosingB8", "GetGen b8 0a 05 04 00 01 0a 00", true, false, ""},
        IdentityCase{"GetGenWithoutOpeningB8", "GetGen 00 0a 05 04 00 01 0a b8", true, false, ""},
        IdentityCase{"CaptureLooksForGetGenOnly", "SetGen 0a 05 04 00 01 0a b8", true, false, ""},
        IdentityCase{"EmptyFile", "", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is a reading error with the same text as a malformed one.
TEST(DecodeIdentityTest, MissingFileIsReadingError) {
    BoundLink b;
    std::optional<tastra::protocol::KeypadIdentity> identity;
    EXPECT_FALSE(b.Link.DecodeIdentity(identity, b.File("none.TSP").string(), false));
    EXPECT_EQ(b.Link.Status().LastFailure, "Error Reading Data");
}

// ---------------------------------------------------------------------------------------------
// Open and save

TEST(OpenDataFileTest, CopiesTheChosenFileIntoTheWorkingFile) {
    BoundLink b;
    // Ready is cleared first, so the test shows a successful open sets it.
    LinkSeam::SetReady(b.Link, false);
    const std::string data = kHeader + "SetGen 0a 05 04 00 01 0a b8";
    WriteWhole(b.File("keys.TSP"), data);
    ::chmod(b.File("keys.TSP").c_str(), 0444); // a read-only file opens all the same

    std::string fileName;
    // fileName receives the chosen path, and the working file receives the chosen file's bytes.
    ASSERT_TRUE(b.Link.OpenDataFile(b.File("keys.TSP").string(), fileName));
    EXPECT_EQ(fileName, b.File("keys.TSP").string());
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), data);
    EXPECT_TRUE(b.Link.Status().Ready);
    // The data file path reported is the working copy, not the file that was chosen.
    EXPECT_EQ(b.Link.Status().DataFilePath, b.File(protocol::kDataFile).string());
    // Though the source is read-only, the copy carries the owner's write bit, so later steps such
    // as the protection rewrite can change it.
    struct stat st {};
    ASSERT_EQ(::stat(b.File(protocol::kDataFile).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the working file stays writable";
}

// A file whose line ends Padlink replays as it reads opens, whatever they are; one with a
// carriage return that does not end its line would be replayed as other lines than the
// comparison and the listing read, and is refused with the line.
TEST(OpenDataFileTest, RefusesAStrayCarriageReturnWithItsLine) {
    const std::string gen = "SetGen 0a 05 04 00 01 0a b8";
    // Each case starts from a working file holding "old data", so a refusal can be seen to leave
    // it alone.
    const struct {
        const char* name;
        std::string content;
        std::string error; // "" when it opens
    } cases[] = {
        {"CrLf", kHeader + gen, ""},
        {"Lf", "PS2\nStartDev\nClearBuffer\nS BE R2 \n" + gen + "\n", ""},
        {"CrCrLf", "PS2\r\r\nStartDev\r\r\nClearBuffer\r\r\nS BE R2 \r\r\n" + gen + "\r\r\n", ""},
        {"CrAtTheEnd", kHeader + gen + "\r", ""},
        {"CrAlone", "PS2\rStartDev\rClearBuffer\rS BE R2 \r" + gen,
         "line 1 holds a carriage return without a line feed"},
        {"CrInsideTheFifthLine", kHeader + gen + "\r\rSetLayer 01\r\n",
         "line 5 holds a carriage return without a line feed"},
    };
    // Traced: CrInsideTheFifthLine is four header lines, then the SetGen line followed by two lone
    // CRs, so its fifth line is the first with a CR not followed by LF. CrAlone fails on its first
    // line, while a single CR at the very end of the file is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundLink b;
        LinkSeam::SetReady(b.Link, false);
        WriteWhole(b.File(protocol::kDataFile), "old data");
        WriteWhole(b.File("keys.TSP"), c.content);
        std::string fileName = "unchanged";
        // The open succeeds exactly when the case expects no error.
        EXPECT_EQ(b.Link.OpenDataFile(b.File("keys.TSP").string(), fileName), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), c.content) << "copied as it is";
            continue;
        }
        // The refusal names the chosen path and the fault, and changes nothing: working file,
        // fileName and Ready all stay as they were.
        EXPECT_EQ(b.Link.Status().LastFailure,
                  "Error opening file. " + b.File("keys.TSP").string() + ": " + c.error);
        EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), "old data");
        EXPECT_EQ(fileName, "unchanged");
        EXPECT_FALSE(b.Link.Status().Ready);
    }
}

TEST(OpenDataFileTest, AFileThatCannotBeReadLeavesTheWorkingFileAlone) {
    BoundLink b;
    LinkSeam::SetReady(b.Link, false);
    std::string fileName = "unchanged";
    WriteWhole(b.File(protocol::kDataFile), "old data");
    // A file that cannot be read at all reports its system error number and text instead of a
    // line. Like a refusal, it changes nothing.
    EXPECT_FALSE(b.Link.OpenDataFile(b.File("missing.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure,
              "Error opening file. Code: 2 (No such file or directory)");
    EXPECT_EQ(fileName, "unchanged");
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), "old data");
    EXPECT_FALSE(b.Link.Status().Ready);
}

struct SaveNameCase {
    const char* name;
    // A folder made under the bound folder, so that a dot in a folder name can be shown not to
    // count as an extension.
    const char* folder;
    const char* chosen;
    // The file name the save must use, in the same folder.
    const char* expectStored;
};

class SaveDataFileTest : public ::testing::TestWithParam<SaveNameCase> {};

TEST_P(SaveDataFileTest, AddsTheExtensionWhenTheFileNameHasNone) {
    const SaveNameCase& c = GetParam();
    BoundLink b;
    const std::string data = kHeader + "SetGen 0a 05 04 00 01 0a b8\r\n";
    WriteWhole(b.File(protocol::kDataFile), data);
    // The folder is made here because a save into a missing folder fails, as FailedSavesSetTheText
    // shows.
    std::filesystem::create_directories(b.Dir.Path() / c.folder);
    std::string fileName;
    ASSERT_TRUE(b.Link.SaveDataFile((b.Dir.Path() / c.folder / c.chosen).string(), fileName))
        << b.Link.Status().LastFailure;
    const auto stored = b.Dir.Path() / c.folder / c.expectStored;
    // fileName reports the name actually stored, with the extension when one was added.
    EXPECT_EQ(fileName, stored.string());
    EXPECT_EQ(ReadWhole(stored), data);
    // Exactly one entry remains in the folder, the stored file, so nothing the save wrote on the
    // way is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(b.Dir.Path() / c.folder),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// ".TSP" is added only when the file name itself has no dot. "mykeys." keeps its trailing dot as
// its extension, and the dot in "my.data" belongs to the folder, not the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveDataFileTest,
    ::testing::Values(SaveNameCase{"PlainFolder", "data", "mykeys", "mykeys.TSP"},
                      SaveNameCase{"FolderWithDot", "my.data", "mykeys", "mykeys.TSP"},
                      SaveNameCase{"OwnExtensionKept", "data", "mykeys.bak", "mykeys.bak"},
                      SaveNameCase{"TrailingDotKept", "data", "mykeys.", "mykeys."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveDataFileTest, ReplacesAnExistingFileWhole) {
    BoundLink b;
    WriteWhole(b.File(protocol::kDataFile), "new data");
    // The old file is longer than the new data, so any tail left over would show.
    WriteWhole(b.File("keys.TSP"), "old data that is longer");
    std::string fileName;
    ASSERT_TRUE(b.Link.SaveDataFile(b.File("keys.TSP").string(), fileName));
    EXPECT_EQ(ReadWhole(b.File("keys.TSP")), "new data");
}

struct SaveErrnoCase {
    // An errno value, turned into a system error number before its text is looked up.
    int err;
    const char* expect;
};

// Errors with no save text, such as EFBIG and EINVAL, give an empty string. The failure message
// then ends right after its prefix, as the long-name case below shows.
TEST(SaveErrorTextTest, SystemErrorsGiveTheirTexts) {
    const SaveErrnoCase cases[] = {
        {ENOSPC, "Disk Full."},
        {EDQUOT, "Disk Full."},
        {ENOENT, "File Not Found."},
        {ENOTDIR, "Path Not Found."},
        {EMFILE, "Too Many Open Files."},
        {EACCES, "File Access Denied"},
        {EPERM, "File Access Denied"},
        {EISDIR, "File Access Denied"},
        {ENOMEM, "Not Enough Memory."},
        {EROFS, "Write Protected."},
        {ENODEV, "Device Not Ready."},
        {EIO, "Device Failure."},
        {EBUSY, "Access Violation."},
        {ENOLCK, "Lock Violation."},
        {EFBIG, ""},
        {EINVAL, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveErrorText(SystemErrorFromErrno(c.err)), c.expect) << c.err;

    // By system error number: 112 counts as 39; 40 and above have no text.
    const std::pair<std::uint32_t, const char*> numbers[] = {{112, "Disk Full."},
                                                             {39, "Disk Full."},
                                                             {14, "Out of Memory."},
                                                             {15, "Invalid Drive."},
                                                             {25, "Disk Error."},
                                                             {26, "Disk Error."},
                                                             {27, "Disk Error."},
                                                             {34, "Wrong Disk."},
                                                             {0, ""},
                                                             {1, ""},
                                                             {38, ""},
                                                             {40, ""},
                                                             {111, ""},
                                                             {113, ""}};
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(SaveErrorText(number), text) << number;
}

TEST(SaveErrorTextTest, FailedSavesSetTheText) {
    BoundLink b;
    WriteWhole(b.File(protocol::kDataFile), "data");
    std::string fileName = "unchanged";

    // A missing folder is reported with the path text, not the file text that ENOENT alone maps
    // to.
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("nofolder/keys.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "Error saving file. Path Not Found.");

    std::filesystem::create_directory(b.File("adir.TSP"));
    // A folder under the target's name cannot be replaced, so access is denied.
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("adir.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "Error saving file. File Access Denied");

    // A read-only file is not replaced.
    WriteWhole(b.File("ro.TSP"), "kept");
    ::chmod(b.File("ro.TSP").c_str(), 0444);
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("ro.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "Error saving file. File Access Denied");
    EXPECT_EQ(ReadWhole(b.File("ro.TSP")), "kept");
    // None of the three failures touched fileName.
    EXPECT_EQ(fileName, "unchanged");
}

// A name is checked before a job with the save's own conditions: where the save would fail, the
// check fails with the save's text; where that text says nothing (a name too long), it gives the
// system's reason. A name that can be saved is checked without leaving anything behind.
TEST(SaveErrorTextTest, TheCheckBeforeAJobFailsWhereTheSaveWould) {
    BoundLink b;
    WriteWhole(b.File(protocol::kDataFile), "data");
    std::filesystem::create_directory(b.File("adir.TSP"));
    WriteWhole(b.File("ro.TSP"), "kept");
    ::chmod(b.File("ro.TSP").c_str(), 0444);
    // A regular file used as a folder in a path below, which must fail like a missing folder.
    WriteWhole(b.File("plain"), "a file, not a folder");
    // 300 characters plus ".TSP" is longer than the 255-byte name limit of common Linux file
    // systems, so the system refuses the name.
    const std::string longName = b.File("").string() + std::string(300, 'a') + ".TSP";
    struct Case {
        std::string path;
        std::string check; // what the check says
        std::string save;  // what the save says
    };
    const Case cases[] = {
        {b.File("nofolder/keys.TSP").string(), "Error saving file. Path Not Found.",
         "Error saving file. Path Not Found."},
        {b.File("plain/keys.TSP").string(), "Error saving file. Path Not Found.",
         "Error saving file. Path Not Found."},
        {b.File("adir.TSP").string(), "Error saving file. File Access Denied",
         "Error saving file. File Access Denied"},
        {b.File("ro.TSP").string(), "Error saving file. File Access Denied",
         "Error saving file. File Access Denied"},
        {longName, "Error saving file. File name too long", "Error saving file. "},
    };
    // Lists the bound folder's entries by name, sorted, so the lists taken before and after can be
    // compared whatever order the directory gives.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(b.Dir.Path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // CheckSavable returns 0 for a savable name and otherwise an error code, which
        // SaveFailureText turns into the message the save itself gives.
        const int err = CheckSavable(c.path);
        ASSERT_NE(err, 0);
        EXPECT_EQ(SaveFailureText(err, c.path), c.check);
        std::string fileName;
        EXPECT_FALSE(b.Link.SaveDataFile(c.path, fileName));
        // The save's message matches the check's in every case but the long name. There the save
        // has no text of its own and ends after its prefix, while the check gives the system's
        // reason.
        EXPECT_EQ(b.Link.Status().LastFailure, c.save);
    }
    // Names that do not exist yet but could be saved check as 0. The read-only file beside them
    // does not affect a different name.
    EXPECT_EQ(CheckSavable(b.File("keys.TSP").string()), 0);
    EXPECT_EQ(CheckSavable(b.File("ro.TSP").string() + "x"), 0);
    EXPECT_EQ(names(), before) << "the checks leave nothing behind";
}

TEST(SaveErrorTextTest, RefusedSaves) {
    BoundLink b;
    std::string fileName;
    // Nothing has been loaded or read, so there is no working file and the save refuses with its
    // own text.
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("keys.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot save");

    WriteWhole(b.File(protocol::kDataFile), "data");
    LinkSeam::SetLastFailure(b.Link, "earlier");
    LinkSeam::SetReady(b.Link, false);
    // A link that is not ready tells its caller not to ask for a name. Its save then fails without
    // touching LastFailure or creating the file.
    EXPECT_FALSE(b.Link.MaySave()) << "the user is not asked for a name";
    EXPECT_FALSE(b.Link.SaveDataFile(b.File("keys.TSP").string(), fileName));
    EXPECT_EQ(b.Link.Status().LastFailure, "earlier");
    EXPECT_FALSE(std::filesystem::exists(b.File("keys.TSP")));
}

// ---------------------------------------------------------------------------------------------
// Compare

struct CompareCase {
    const char* name;
    // The file set aside as the comparison copy.
    std::string copy;
    // What the working file holds when the comparison runs.
    std::string data;
    bool expectPassed;
};

class CompareWithCopyTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareWithCopyTest, ComparesSignificantLines) {
    const CompareCase& c = GetParam();
    BoundLink b;
    WriteWhole(b.File(protocol::kDataFile), c.copy);
    // The copy is taken from the working file, which is then overwritten as a new read would
    // overwrite it.
    ASSERT_TRUE(b.Link.KeepCompareCopy());
    WriteWhole(b.File(protocol::kDataFile), c.data);
    // Starts opposite to the expected result, so a flag left unassigned fails the check.
    bool passed = !c.expectPassed;
    ASSERT_TRUE(b.Link.CompareWithCopy(passed));
    EXPECT_EQ(passed, c.expectPassed);
    // Comparing leaves the environment not busy.
    EXPECT_FALSE(b.Env.Busy);
}

// One key, index 0x09, with a make count of two, the macro bytes 1c 32 and the closing b5.
const std::string kKey1 = "SetKey 09 00 00 02 00 1c 32 b5";
const std::string kKey2 = "SetKey 0a 00 00 01 00 1d b5";
const std::string kGen = "SetGen 0a 05 04 00 01 0a b8";
// A key with 100 macro bytes, the last of them to follow.
const std::string kLongKey = [] {
    // The count 0x64 asks for 100 macro bytes. 99 are written here, and each case adds the last
    // one with b5. The prefix "SetKey 0b 00 00 64 00" is 21 characters and the 99 groups add 297
    // more, so the cases differ near character 320, beyond any 254-character part.
    std::string key = "SetKey 0b 00 00 64 00";
    for (int i = 0; i < 99; ++i)
        key += " 1c";
    return key;
}();

// Blank lines and SetLayer lines drop out: SetLayer lines on one side only still pass, and a file
// of only SetLayer lines equals an empty one. Hexadecimal values compare in either letter case,
// but the keywords SetGen and SetKey must match exactly. An extra or a missing SetKey line fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareWithCopyTest,
    ::testing::Values(
        CompareCase{"Same", kHeader + kGen + "\r\n" + kKey1, kHeader + kGen + "\r\n" + kKey1, true},
        CompareCase{"LayerAndEmptyLinesDoNotCount",
                    kHeader + kGen + "\r\nSetLayer 01\r\n" + kKey1 + "\r\n\r\n",
                    kHeader + kGen + "\r\n\r\n" + kKey1 + "\r\nSetLayer 02\r\nSetLayer 01", true},
        // Padlink reads hexadecimal digits in either case alike: FlagG 0A after the protection
        // step programs the keypad that a read gives back as 0a.
        CompareCase{"LetterCaseOfValuesDoesNotCount", kHeader + kGen + "\r\n" + kKey1,
                    kHeader + "SetGen 0A 05 04 00 01 0A B8\r\nSetKey 09 00 00 02 00 1C 32 B5",
                    true},
        // Padlink takes only "SetGen" and "SetKey": a file with the keyword in another case
        // loads no general record and no key, whatever a keypad read back holds.
        CompareCase{"LetterCaseOfKeywordsCounts", kHeader + "SETGEN 0a 05 04 00 01 0a b8",
                    kHeader + kGen, false},
        CompareCase{"LowerCaseSetKey", kHeader + kGen + "\r\nsetkey 09 00 00 02 00 1c 32 b5",
                    kHeader + kGen + "\r\n" + kKey1, false},
        // Any other line compares exactly: "r2" is no command for Padlink.
        CompareCase{"LetterCaseOfOtherLinesCounts", kHeader + kGen,
                    "PS2\r\nStartDev\r\nClearBuffer\r\nS BE r2 \r\n" + kGen, false},
        // CR LF, LF and CR CR LF end a line alike, as Padlink replays them alike.
        CompareCase{"LineEndsDoNotCount", kHeader + kGen + "\r\n" + kKey1,
                    "PS2\r\r\nStartDev\nClearBuffer\r\r\nS BE R2 \n" + kGen + "\r\r\n" + kKey1 +
                        "\r",
                    true},
        // Files compare as the records their replay loads: a carriage return inside a line
        // separates words as any blank does, and a record split over lines, blanks and words
        // Padlink passes over change nothing that goes into the keypad.
        CompareCase{"ACarriageReturnInsideALineSeparatesWords", kHeader + kGen + "\r\n" + kKey1,
                    kHeader + kGen + "\r" + kKey1, true},
        CompareCase{"ARecordSplitOverLines", kHeader + kGen + "\r\n" + kKey1,
                    kHeader + kGen + "\r\nSetKey 09 00 00\r\n02 00 1c 32 b5\r\nthanks", true},
        CompareCase{"OtherCharactersStillCount", kHeader + kGen,
                    kHeader + "SetGen 0a 05 04 00 01 0b b8", false},
        CompareCase{"BlanksDoNotCount", kHeader + kGen, kHeader + kGen + " ", true},
        CompareCase{"OneMoreKeyAtTheEnd", kHeader + kGen + "\r\n" + kKey1,
                    kHeader + kGen + "\r\n" + kKey1 + "\r\n" + kKey2, false},
        CompareCase{"OneKeyLess", kHeader + kGen + "\r\n" + kKey1 + "\r\n" + kKey2 + "\r\n",
                    kHeader + kGen + "\r\n" + kKey1 + "\r\n", false},
        CompareCase{"TwoEmptyFiles", "", "", true},
        CompareCase{"EmptyAgainstOneLine", "", kGen, false},
        CompareCase{"OnlyLayerLinesAgainstEmpty", "SetLayer 01\r\n\r\n", "", true},
        CompareCase{"FinalLineBreakDoesNotCount", kGen + "\r\n", kGen, true},
        CompareCase{"DifferenceBeyondTheFirst254Characters",
                    kHeader + kGen + "\r\n" + kLongKey + " 1c b5",
                    kHeader + kGen + "\r\n" + kLongKey + " 1d b5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompareWithCopyTest, RefusesWhenItCannotRun) {
    BoundLink b;
    WriteWhole(b.File(protocol::kDataFile), kGen);
    bool passed = true;
    EXPECT_FALSE(b.Link.CompareWithCopy(passed)) << "no comparison copy was kept";

    ASSERT_TRUE(b.Link.KeepCompareCopy());
    // A kept copy is not enough: a link that is not ready refuses as well.
    LinkSeam::SetReady(b.Link, false);
    EXPECT_FALSE(b.Link.CompareWithCopy(passed));
    LinkSeam::SetReady(b.Link, true);

    // With the copy kept and the link ready, the missing working file is the only reason left to
    // refuse.
    std::filesystem::remove(b.File(protocol::kDataFile));
    EXPECT_FALSE(b.Link.CompareWithCopy(passed));
    EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot compare");
    EXPECT_TRUE(passed) << "passed is left unset";
}

TEST(CompareCopyTest, KeepCompareRestoreRoundTrip) {
    BoundLink b;
    const std::string source = kHeader + kGen + "\r\n" + kKey1;
    WriteWhole(b.File(protocol::kDataFile), source);
    ASSERT_TRUE(b.Link.KeepCompareCopy());
    // The environment's virtual clock reads 500 ms after the keep, so the step spends virtual
    // time.
    EXPECT_EQ(b.Env.NowMs, 500);
    WriteWhole(b.File(protocol::kDataFile), kHeader + kGen); // a destination read
    bool passed = true;
    ASSERT_TRUE(b.Link.CompareWithCopy(passed));
    EXPECT_FALSE(passed);
    // Restore puts the kept copy back as the working file, undoing the destination read.
    EXPECT_TRUE(b.Link.RestoreFromCompareCopy());
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), source);
}

TEST(CompareCopyTest, FailedCopyStopsCompareAndRestore) {
    struct Case {
        const char* name;
        bool accessDenied; // the copy's name is taken by a folder
        // Whether a message box is expected besides the beep.
        bool expectBox;
    };
    for (const Case& c : {Case{"AccessDenied", true, true}, Case{"SourceMissing", false, false}}) {
        BoundLink b;
        const std::string stale = kHeader + kGen;
        // A comparison copy from an earlier compare must not be used after a failed copy.
        WriteWhole(b.File(protocol::kDataFile), stale);
        // This first keep succeeds and leaves behind a copy that later steps must not use.
        ASSERT_TRUE(b.Link.KeepCompareCopy());
        if (c.accessDenied) {
            // A folder under the copy's name makes the next copy fail with access denied. The
            // working file changes too, so a stale copy would compare differently.
            std::filesystem::remove(b.File(protocol::kCompareCopyFile));
            std::filesystem::create_directory(b.File(protocol::kCompareCopyFile));
            WriteWhole(b.File(protocol::kDataFile), stale + "\r\n" + kKey1);
        } else {
            // Without a working file the copy has no source.
            std::filesystem::remove(b.File(protocol::kDataFile));
        }

        EXPECT_FALSE(b.Link.KeepCompareCopy()) << c.name;
        // Both failures beep once; only access denied also shows the message that names the copy
        // file.
        EXPECT_EQ(b.Env.Beeps, 1) << c.name;
        if (c.expectBox)
            EXPECT_EQ(b.Env.Messages,
                      std::vector<std::string>{
                          "Error, cannot perform file copy necessary for comparison.\n"
                          "Perhaps the file cfgTScmp.txt is in use?"});
        else
            EXPECT_TRUE(b.Env.Messages.empty()) << c.name;

        const std::string working = ReadWhole(b.File(protocol::kDataFile));
        WriteWhole(b.File(protocol::kDataFile), working); // a destination read
        bool passed = true;
        // After a failed keep, compare and restore both refuse, and the working file keeps what it
        // held.
        EXPECT_FALSE(b.Link.CompareWithCopy(passed)) << c.name;
        EXPECT_FALSE(b.Link.RestoreFromCompareCopy()) << c.name;
        EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), working) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Keyboard protection

struct ProtectCase {
    const char* name;
    std::string content;
    // True sets bits 0x60 of the SetGen flags value, false clears them.
    bool protect;
    // Whether SetProtectFlags reports success.
    bool expectOk;
    std::string expect; // the file afterwards
};

class SetProtectFlagsTest : public ::testing::TestWithParam<ProtectCase> {};

TEST_P(SetProtectFlagsTest, RewritesFlagGInPlace) {
    const ProtectCase& c = GetParam();
    BoundLink b;
    const auto file = b.File(protocol::kDataFile);
    WriteWhole(file, c.content);
    EXPECT_EQ(b.Link.SetProtectFlags(file.string(), c.protect), c.expectOk);
    EXPECT_EQ(ReadWhole(file), c.expect);
    // The temporary file is gone after every case, those that fail included.
    EXPECT_FALSE(std::filesystem::exists(b.File(protocol::kDataTempFile)));
}

// Joins lines with CR LF and leaves no break after the last one.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

// Traced: 0x0A | 0x60 = 0x6A, 0x6A & ~0x60 = 0x0A and 0xFF & ~0x60 = 0x9F, each written back in
// upper case. The value is taken from characters 8 and 9 of every line starting with setgen in any
// letter case. So "SetGenX1a" is rewritten, and "SetGenX 0a", with a blank there, fails. A value
// that is not two hexadecimal digits fails and leaves the whole file unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetProtectFlagsTest,
    ::testing::Values(
        ProtectCase{"Protect", Lines({"PS2", "SetGen 0a 05 04 00 01 0a b8", kKey1}), true, true,
                    Lines({"PS2", "SetGen 6A 05 04 00 01 0a b8", kKey1})},
        ProtectCase{"Unprotect", Lines({"PS2", "SetGen 6a 05 04 00 01 0a b8"}), false, true,
                    Lines({"PS2", "SetGen 0A 05 04 00 01 0a b8"})},
        ProtectCase{"OtherBitsKept", "SetGen ff 05", false, true, "SetGen 9F 05"},
        ProtectCase{"LowerCaseSetgen", "setgen 0a 05", true, true, "setgen 6A 05"},
        ProtectCase{"SetGenXAtItsEighthAndNinth", "SetGenX1a 05", true, true, "SetGenX7A 05"},
        ProtectCase{"EverySetGenLine", Lines({"SetGen 00 01", "SetKey 00 00", "SETGEN 01 02"}),
                    true, true, Lines({"SetGen 60 01", "SetKey 00 00", "SETGEN 61 02"})},
        ProtectCase{"FinalLineBreakKeepsTheLineCount", "PS2\r\nSetGen 0a 05\r\n", true, true,
                    "PS2\r\nSetGen 6A 05\r\n"},
        ProtectCase{"LineFeedsAlone", "PS2\nSetGen 0a 05\n\n", true, true, "PS2\nSetGen 6A 05\n\n"},
        ProtectCase{"NotHexadecimal", Lines({"PS2", "SetGen zz 05"}), true, false,
                    Lines({"PS2", "SetGen zz 05"})},
        ProtectCase{"ValueCutShort", Lines({"SetGen 0", "SetKey 00"}), true, false,
                    Lines({"SetGen 0", "SetKey 00"})},
        ProtectCase{"BlankInTheValue", "SetGenX 0a 05", true, false, "SetGenX 0a 05"},
        ProtectCase{"EmptyFile", "", true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetProtectFlagsTest, FailureLeavesTheDataFileAsItWas) {
    BoundLink b;
    const auto file = b.File(protocol::kDataFile);
    const std::string data = "PS2\r\nSetGen 0a 05";
    WriteWhole(file, data);
    // The temporary file cannot be created: its name is taken by a folder.
    std::filesystem::create_directory(b.File(protocol::kDataTempFile));
    EXPECT_FALSE(b.Link.SetProtectFlags(file.string(), true));
    EXPECT_EQ(ReadWhole(file), data);

    // A data file that does not exist fails as well.
    EXPECT_FALSE(b.Link.SetProtectFlags(b.File("missing.txt").string(), true));
}

TEST(SetProtectFlagsTest, KeepsThePermissionsMakesItWritableAndReplacesALeftover) {
    BoundLink b;
    const auto file = b.File(protocol::kDataFile);
    WriteWhole(file, "SetGen 0a 05");
    ::chmod(file.c_str(), 0444);
    // A temporary file left over from an earlier failure is replaced; it does not block the
    // rewrite.
    WriteWhole(b.File(protocol::kDataTempFile), "left over from an earlier failure");
    ASSERT_TRUE(b.Link.SetProtectFlags(file.string(), true));
    EXPECT_EQ(ReadWhole(file), "SetGen 6A 05");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A working file is the user's alone, whatever the old one's mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SetProtectFlagsTest, TemporaryNameStaysInTheFolder) {
    // The temporary name replaces the file name's last extension with .~TS, or adds .~TS when
    // there is none. A dot in a folder name is not an extension.
    EXPECT_EQ(ProtectTempName("/p/CfgTSbb.txt"), "/p/CfgTSbb.~TS");
    EXPECT_EQ(ProtectTempName("/my.data/keys"), "/my.data/keys.~TS");
    EXPECT_EQ(ProtectTempName("/p/a.b.c"), "/p/a.b.~TS");
}

// ---------------------------------------------------------------------------------------------
// Input that is not a data file

struct BadInputCase {
    const char* name;
    std::string content;
};

// 4096 bytes of i × 7919 mod 256. The multiplier is odd, so each run of 256 holds every byte value
// once, NUL and lone CRs and LFs included.
std::string Binary() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    return bytes;
}

// A SetGen line of 6 + 33333 × 3 = 100005 characters, then a line of 100000 'S', then a GetGen
// line whose only value stands 100000 blanks after its key.
std::string LongLines() {
    std::string text = "SetGen";
    for (int i = 0; i < 33333; ++i)
        text += " 0a";
    text += "\r\n" + std::string(100000, 'S') + "\r\nGetGen" + std::string(100000, ' ') + "b8";
    return text;
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, GivesTheErrorTextsAndKeepsFilesWhole) {
    const BadInputCase& c = GetParam();
    BoundLink b;
    WriteWhole(b.File("bad.TSP"), c.content);

    std::optional<tastra::protocol::KeypadIdentity> identity;
    // Neither a data file's SetGen line nor a capture's GetGen line decodes from such input.
    EXPECT_FALSE(b.Link.DecodeIdentity(identity, b.File("bad.TSP").string(), false));
    EXPECT_EQ(b.Link.Status().LastFailure, "Error Reading Data");
    EXPECT_FALSE(b.Link.DecodeIdentity(identity, b.File("bad.TSP").string(), true));

    // Opened as a source it is copied byte for byte, and the caller's identity check refuses
    // it; unless a carriage return stands inside a line, which the open refuses itself.
    std::string fileName;
    // LineEndFault gives an empty text when every CR ends its line; a non-empty text means the
    // open refuses the file.
    const bool strayReturn = !LineEndFault(c.content).empty();
    ASSERT_EQ(b.Link.OpenDataFile(b.File("bad.TSP").string(), fileName), !strayReturn);
    if (strayReturn)
        WriteWhole(b.File(protocol::kDataFile), c.content);
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), c.content);

    // Compared with itself it matches; with a real data file it does not.
    ASSERT_TRUE(b.Link.KeepCompareCopy());
    bool passed = false;
    ASSERT_TRUE(b.Link.CompareWithCopy(passed));
    EXPECT_TRUE(passed);
    // A real header and SetGen line differ from every bad input, the empty one included.
    WriteWhole(b.File(protocol::kDataFile), kHeader + kGen);
    ASSERT_TRUE(b.Link.CompareWithCopy(passed));
    EXPECT_FALSE(passed);
    // Restore brings the bad input back as the working file for the protection step.
    ASSERT_TRUE(b.Link.RestoreFromCompareCopy());

    // The protection rewrite either changes two characters or leaves the file as it was.
    const auto file = b.File(protocol::kDataFile);
    const bool rewritten = b.Link.SetProtectFlags(file.string(), true);
    const std::string after = ReadWhole(file);
    // For these inputs the rewrite keeps the length and changes at most the two digits of a single
    // value.
    ASSERT_EQ(after.size(), c.content.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        changed += after[i] != c.content[i];
    EXPECT_LE(changed, rewritten ? 2u : 0u);
}

// Four inputs: prose, nothing, every byte value, and lines of about 100000 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(BadInputCase{"NotADataFile", "Dear keypad owner,\r\nhello.\r\n"},
                      BadInputCase{"Empty", ""}, BadInputCase{"Binary", Binary()},
                      BadInputCase{"LinesOf100000Characters", LongLines()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tastra::link

namespace tastra::link {
namespace {

// The model check compares the decoded identities' model names; the text the programs show is
// made from them and never read back.
TEST(KeypadIdentityTest, ComparesTheModelNamesAndShowsOneText) {
    using protocol::KeypadIdentity;
    // Builds an identity from the seven SetGen values of a data file (false: not a capture). The
    // values given are well formed, so the result holds an identity to dereference.
    const auto identity = [](std::uint8_t model, std::uint8_t revH, std::uint8_t revL) {
        return *IdentityFromValues({0x0a, 0x05, model, 0x00, revH, revL, 0xb8}, false);
    };
    struct Case {
        KeypadIdentity source;
        KeypadIdentity destination;
        // Whether the destination counts as the same model as the source.
        bool passes;
    } cases[] = {
        {identity(4, 1, 0x0a), identity(4, 1, 0x0a), true},
        {identity(4, 1, 0x0a), identity(4, 2, 0x00), true}, // the revision is not compared
        {identity(4, 1, 0x0a), identity(2, 1, 0x0a), false},
        {identity(4, 1, 0x0a), identity(9, 1, 0x0a), false},   // unnamed destination, named source
        {identity(9, 1, 0x00), identity(0x10, 1, 0x0a), true}, // both unnamed
        {{"58-keys", "01.0A"}, {"58-Keys", "01.0A"}, false},   // exact, case included
        // A model name that holds the text around the revision is still only a name.
        {{"58-keys, rev 01.0A", "01.0A"}, {"58-keys", "01.0A"}, false},
    };
    // Models 9 and 0x10 have no name, so they match each other by their empty names but never a
    // named model. Names compare exactly, letter case included.
    for (const Case& c : cases)
        EXPECT_EQ(c.source.SameModel(c.destination), c.passes)
            << "\"" << c.source.Text() << "\" -> \"" << c.destination.Text() << "\"";
    // The text is the name, ", rev " and the revision, so an unnamed model's text starts with the
    // comma.
    EXPECT_EQ(identity(4, 1, 0x0a).Text(), "58-keys, rev 01.0A");
    EXPECT_EQ(identity(9, 1, 0x02).Text(), ", rev 01.02");
    EXPECT_EQ(protocol::IdentityText(std::nullopt), "");
}

} // namespace
} // namespace tastra::link

namespace tastra::link {
namespace {

using testing::kReadData;

// ---------------------------------------------------------------------------------------------
// Files that are not keypad data at all: read without blocking and without end

TEST(ReadDataFileTest, RefusesWhatIsNotARegularFileOfKeypadSize) {
    TempFolder dir;
    const auto fifo = dir.Path() / "f.TSP";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = dir.Path() / "z.TSP";
    // A symlink to a character device is followed and refused as not a regular file.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto big = dir.Path() / "big.TSP";
    WriteWhole(big, "");
    // One byte past kMaxScriptBytes is too large, while the file of exactly kMaxScriptBytes below
    // fits: the limit itself is allowed.
    std::filesystem::resize_file(big, protocol::kMaxScriptBytes + 1);
    const auto fits = dir.Path() / "fits.TSP";
    WriteWhole(fits, "");
    std::filesystem::resize_file(fits, protocol::kMaxScriptBytes);
    const auto linked = dir.Path() / "linked.TSP";
    WriteWhole(dir.Path() / "data.txt", kReadData);
    // A symlink to a regular file is read like the file itself.
    std::filesystem::create_symlink(dir.Path() / "data.txt", linked);

    // 0 means the file was read. The refusals are the two link codes or the system's errno.
    const std::pair<std::filesystem::path, int> cases[] = {{fifo, kNotRegularFile},
                                                           {zero, kNotRegularFile},
                                                           {big, kTooLarge},
                                                           {fits, 0},
                                                           {linked, 0},
                                                           {dir.Path(), EISDIR},
                                                           {dir.Path() / "none", ENOENT}};
    for (const auto& [path, expect] : cases) {
        // content starts non-empty: a refusal must empty it, and a read must fill it with the
        // whole file, byte for byte up to its size.
        std::string content = "old";
        EXPECT_EQ(ReadDataFile(path.string(), content), expect) << path;
        EXPECT_EQ(content.size(), expect == 0 ? std::filesystem::file_size(path) : 0u) << path;
    }
    EXPECT_EQ(RefusalText(kNotRegularFile), "is not a regular file");
    EXPECT_EQ(RefusalText(kTooLarge), "is larger than any keypad's data (over 4194304 bytes)");
}

TEST(ReadDataFileTest, EveryReadOfDataRefusesAFifoAndADevice) {
    BoundLink b;
    ASSERT_EQ(::mkfifo(b.File("f.TSP").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", b.File("z.TSP"));
    for (const char* name : {"f.TSP", "z.TSP"}) {
        const std::string path = b.File(name).string();
        // Rewritten for each path, so the check that the working file stays is made afresh.
        WriteWhole(b.File(protocol::kDataFile), kReadData);

        std::string fileName = "unchanged";
        EXPECT_FALSE(b.Link.OpenDataFile(path, fileName)) << name;
        EXPECT_EQ(b.Link.Status().LastFailure,
                  "Error opening file. " + path + " is not a regular file");
        EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), kReadData) << "the working file stays";

        std::optional<tastra::protocol::KeypadIdentity> identity;
        EXPECT_FALSE(b.Link.DecodeIdentity(identity, path, false)) << name;
        // Comparing with a FIFO or a device refuses to open it instead of reading from it.
        EXPECT_EQ(CompareDataFiles(path, b.File(protocol::kDataFile).string()),
                  CompareResult::CannotOpen);
        // Copying refuses with kNotRegularFile and creates no copy.
        EXPECT_EQ(CopyFileReplacing(path, b.File("copy.TSP").string()), kNotRegularFile);
        EXPECT_FALSE(std::filesystem::exists(b.File("copy.TSP")));
        EXPECT_FALSE(b.Link.SetProtectFlags(path, true)) << name;
    }
}

} // namespace
} // namespace tastra::link

namespace tastra::link {
namespace {

using testing::kReadData;

// ---------------------------------------------------------------------------------------------
// What a read brought back: whole by its own counts, and in the order of a full read

struct ReadCheckCase {
    const char* name;
    std::string content;
    // Empty when the read is whole; otherwise the text MissingFromRead must give.
    std::string expect;
};

// The same four header lines as kHeader. The damage check requires them at the start, and a
// changed fourth line is refused.
const std::string kReadHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n";
// Flags 00 and model 04, a 58-key keypad, with revision 01.0A.
const std::string kGen58 = "SetGen 00 05 04 00 01 0a b8";

// A read of a 58-key keypad (model 4) whose key 3 has a layer-2 record.
std::string Read58(const std::string& keys) {
    // keys must start with its own line break, as every text passed here does.
    return kReadHeader + kGen58 + keys;
}
// Key 3's layer-1 record with flags 08 announces its layer-2 record. SetLayer 02 selects layer 2
// for that record, and SetLayer 01 goes back to layer 1.
const std::string kLayers = "\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02"
                            "\r\nSetKey 03 00 00 01 00 32 b5\r\nSetLayer 01";

class MissingFromReadTest : public ::testing::TestWithParam<ReadCheckCase> {};

TEST_P(MissingFromReadTest, PassesOnlyWhatAFullReadCouldHaveWritten) {
    // MissingFromRead gives an empty text for what a full read could have written. Otherwise it
    // names what is missing or damaged, with what is missing first.
    EXPECT_EQ(MissingFromRead(GetParam().content), GetParam().expect);
}

// Traced: in ValuesAgainstTheirCounts the SetKey line is the file's sixth. Its counts 00 02 and 00
// ask for two macro bytes, so index, flags, three count values, two macro bytes and the end byte
// make 8 values where 7 stand. In KeyBeyondTheModel model 1 has keys 0 to 15, so key 0x10 (16) is
// beyond it. ManyUnreadKeys names three of its five marks, counts its unnamed mark, and sums the
// last one as "1 more".
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingFromReadTest,
    ::testing::Values(
        ReadCheckCase{"Complete", kReadData, ""},
        ReadCheckCase{"TwoLayers", Read58("\r\nSetLayer 01" + kLayers + "\r\nSetKey 05 00 b9"), ""},
        // A second read in one Padlink's life selects layer 1 only when the last one ended on 2.
        ReadCheckCase{"NoLayerLineBeforeTheFirstKey", Read58("\r\nSetKey 02 00 b9" + kLayers), ""},
        // Layer 2 selected for a key whose layer-2 record is unprogrammed, and the read ends there.
        ReadCheckCase{"LayerTwoWithoutRecordAtTheEnd",
                      Read58("\r\nSetKey 47 08 00 01 00 1c b5\r\nSetLayer 02"), ""},
        // What a keypad may send and the structure cannot judge: any end byte of a key record,
        // a model code without a name and the keys beyond those of the known models.
        ReadCheckCase{"OtherKeyEndByte", Read58("\r\nSetKey 03 00 00 01 00 1c 00"), ""},
        ReadCheckCase{"UnknownModel",
                      kReadHeader + "SetGen 00 05 09 00 01 0a b8\r\nSetKey 7f 00 b9", ""},
        ReadCheckCase{"UpperCaseDigits", Read58("\r\nSetKey 0A 00 00 01 00 1C B5"), ""},

        // Damage the counts of each record did not show.
        ReadCheckCase{"KeysOutOfOrder",
                      Read58("\r\nSetKey 0a 00 b9\r\nSetKey 09 00 00 01 00 1c b5"),
                      "the data read is damaged: key 9, layer 1 comes after key 10, not in "
                      "ascending order"},
        ReadCheckCase{"KeyTwice", Read58("\r\nSetKey 09 00 b9\r\nSetKey 09 00 b9"),
                      "the data read is damaged: key 9, layer 1 comes after key 9, not in "
                      "ascending order"},
        ReadCheckCase{"KeyBeyondTheModel",
                      kReadHeader + "SetGen 00 05 01 00 01 0a b8\r\nSetKey 10 00 b9",
                      "the data read is damaged: key 16, layer 1 is beyond the 16 keys of model 1"},
        ReadCheckCase{"UnprogrammedKeyWritten", Read58("\r\nSetKey 05 ff b9"),
                      "the data read is damaged: key 5, layer 1 is unprogrammed (flags 0xff), "
                      "which a read leaves out"},
        ReadCheckCase{"LayerTwoNotAnnounced",
                      Read58("\r\nSetKey 03 00 00 01 00 1c b5\r\nSetLayer 02"),
                      "the data read is damaged: SetLayer 02 where no key announced a layer-2 "
                      "record"},
        ReadCheckCase{"AnnouncedLayerTwoNotSelected",
                      Read58("\r\nSetKey 03 08 00 01 00 1c b5\r\nSetKey 04 00 b9"),
                      "the data read is damaged: key 3 announced a layer-2 record, but layer 2 "
                      "was not selected after it"},
        ReadCheckCase{"LayerTwoRecordOfAnotherKey",
                      Read58("\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\nSetKey 02 00 b9"),
                      "the data read is damaged: key 2, layer 2 does not follow the layer-1 "
                      "record of its key"},
        ReadCheckCase{"LayerOneSelectedTwice",
                      Read58("\r\nSetLayer 01\r\nSetKey 02 00 b9\r\nSetLayer 01"),
                      "the data read is damaged: SetLayer 01 where layer 1 was selected already"},
        ReadCheckCase{"ValuesAgainstTheirCounts", Read58("\r\nSetKey 09 00 00 02 00 1c b5"),
                      "the data read is damaged: line 6: SetKey has 7 values; its counts need 8"},
        ReadCheckCase{"NotAByte", Read58("\r\nSetKey 09 00 00 01 00 1c 5"),
                      "the data read is damaged: line 6: SetKey values must be a blank and two "
                      "hexadecimal digits each"},
        ReadCheckCase{"UnknownLine", Read58("\r\nSetkey 09 00 b9"),
                      "the data read is damaged: line 6: unknown line \"Setkey 09 00 b9\""},
        ReadCheckCase{"HeaderChanged", "PS2\r\nStartDev\r\nClearBuffer\r\nS BF R2 \r\n" + kGen58,
                      "the data read is damaged: line 4: expected the header line \"S BE R2 \""},
        // What was missing is still said as before, ahead of any damage.
        ReadCheckCase{"MissingComesFirst",
                      Read58("\r\nSetKey 0a 00 b9\r\n;Error reading key\r\nSetKey 09 00 b9"),
                      "1 key could not be read"},
        // Marks that name their keys (as earlier versions of Padlink wrote them), on the layer
        // selected where each stands; past the third only their number.
        ReadCheckCase{"UnreadKeysNamed",
                      Read58("\r\nSetLayer 01\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\n"
                             ";Error reading key 03\r\nSetLayer 01\r\n;Error reading key 0a"),
                      "2 keys could not be read: key 3 (column 0, row 3), layer 2; key 10 "
                      "(column 1, row 2), layer 1"},
        // A key whose request and record both went unanswered has two marks: one key.
        ReadCheckCase{"KeyMarkedTwice",
                      Read58("\r\n;Error reading key 02\r\n;Error reading key 02"),
                      "1 key could not be read: key 2 (column 0, row 2), layer 1"},
        ReadCheckCase{"ManyUnreadKeys",
                      kReadHeader + "SetGen 00 05 04 00 01 0a\r\n;Error reading key 00\r\n"
                                    ";Error reading key 01\r\n;Error reading key\r\n"
                                    ";Error reading key 07\r\n;Error reading key 3f",
                      "the general record is missing, 5 keys could not be read: key 0 (column "
                      "0, row 0), layer 1; key 1 (column 0, row 1), layer 1; key 7 (column 0, "
                      "row 7), layer 1; and 1 more"}),
    [](const auto& info) { return std::string(info.param.name); });

// Padlink names the keys of its marks apart from the file, one report for each mark: the marks
// then name no key, and the reports account for them, in the order they came.
TEST(MissingFromReadTest, TheKeysPadlinkReportedNameItsMarks) {
    // Key 3 announces its layer-2 record, and an unnamed mark stands on layer 2 where that record
    // should be.
    const std::string layers = "\r\nSetLayer 01\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02"
                               "\r\n;Error reading key\r\nSetLayer 01";
    // A second unnamed mark follows on layer 1, before key 0x0b.
    const std::string content = Read58(layers + "\r\n;Error reading key\r\nSetKey 0b 00 b9");
    // One report per mark, in the marks' order, each holding a key and a layer.
    const std::vector<UnreadKey> reported{{3, 2}, {10, 1}};
    const std::string named =
        "2 keys could not be read: key 3 (column 0, row 3), layer 2; key 10 (column 1, row 2), "
        "layer 1";
    EXPECT_EQ(MissingFromRead(content), "2 keys could not be read") << "unreported: unnamed";
    EXPECT_EQ(MissingFromRead(content, reported), named);
    // UnreadKeys gives back the reported keys as the marks' names, in order.
    EXPECT_EQ(UnreadKeys(content, reported), reported);
    // The kept text starts with "; Partial read: ", the named report and CR LF. Then comes the
    // read with its mark lines removed and every other line kept.
    EXPECT_EQ(PartialReadText(content, reported),
              "; Partial read: " + named + "\r\n" +
                  Read58("\r\nSetLayer 01\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\n"
                         "SetLayer 01\r\nSetKey 0b 00 b9"));
    // A key whose request and record both went unanswered: two marks, two reports, one key.
    const std::string twice = Read58("\r\n;Error reading key\r\n;Error reading key");
    EXPECT_EQ(MissingFromRead(twice, {{2, 1}, {2, 1}}),
              "1 key could not be read: key 2 (column 0, row 2), layer 1");
    // Fewer reports than marks: the rest are counted, and nothing is kept as a partial read.
    EXPECT_EQ(MissingFromRead(content, {{3, 2}}),
              "2 keys could not be read: key 3 (column 0, row 3), layer 2");
    // Without a name for every mark, nothing is kept.
    EXPECT_EQ(PartialReadText(content, {{3, 2}}), std::nullopt);
}

// What a read keeps when asked to keep a partial read: the marks out, the unread keys at its head
// (every one of them), and nothing when more than named keys is missing or the rest is damaged.
TEST(PartialReadTextTest, KeepsOnlyWhatLacksNamedKeysAlone) {
    // The marks here carry their own key numbers, so no reports are passed.
    const std::string layers = "\r\nSetLayer 01\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02"
                               "\r\n;Error reading key 03\r\nSetLayer 01";
    const struct {
        const char* name;
        std::string content;
        std::optional<std::string> kept;
    } cases[] = {
        {"layer 2 and layer 1", Read58(layers + "\r\n;Error reading key 0a\r\nSetKey 0b 00 b9"),
         "; Partial read: 2 keys could not be read: key 3 (column 0, row 3), layer 2; key 10 "
         "(column 1, row 2), layer 1\r\n" +
             Read58("\r\nSetLayer 01\r\nSetKey 03 08 00 01 00 1c b5\r\nSetLayer 02\r\nSetLayer "
                    "01\r\nSetKey 0b 00 b9")},
        {"every key read", kReadData, std::nullopt},
        {"a mark without its key", Read58("\r\n;Error reading key"), std::nullopt},
        {"no general record", kReadHeader + "SetGen 00 05\r\n;Error reading key 02", std::nullopt},
        {"damaged besides",
         Read58("\r\nSetKey 0a 00 b9\r\n;Error reading key 0b\r\nSetKey 09 00 b9"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without reports, so only the keys the marks name themselves count.
        const std::optional<std::string> kept = PartialReadText(c.content);
        EXPECT_EQ(kept, c.kept);
        if (kept)
            EXPECT_EQ(MissingFromRead(*kept), "") << "a data file a read could have written";
    }
}

} // namespace
} // namespace tastra::link
