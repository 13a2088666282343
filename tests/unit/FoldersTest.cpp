// SPDX-License-Identifier: GPL-3.0-or-later
#include <Command.h>
#include <Folders.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tastra {
namespace {

namespace fs = std::filesystem;
using folders::WorkingFolderSettings;

constexpr uid_t kNobody = 65534;

// Root passes every permission check, so a folder it cannot write would not exist for it: when
// the tests run as root, `job` runs in a child switched to the user nobody, else in a child as
// the current user. What it returns comes back through a pipe.
std::string AsOrdinaryUser(const std::function<std::string()>& job) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        const std::string result = job();
        const bool written = ::write(channel[1], result.data(), result.size()) ==
                             static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

// A folder the ordinary user owns (the tests' temporary folder given to nobody under root).
void GiveToOrdinaryUser(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

void MakeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    GiveToOrdinaryUser(path);
}

std::string ModeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

class WorkingFolderTest : public ::testing::Test {
protected:
    WorkingFolderTest() {
        ::chmod(temp.Path().c_str(), 0755);
        GiveToOrdinaryUser(temp.Path());
        MakeFolder(temp / "bin", 0755);
        MakeFolder(temp / "prefix/bin", 0555);
        MakeFolder(temp / "shared/bin", 0775);
        MakeFolder(temp / "open/bin", 0777);
        // An installed prefix that its user can write, as /usr is root's.
        MakeFolder(temp / "own-prefix", 0755);
        MakeFolder(temp / "own-prefix/bin", 0755);
        MakeFolder(temp / "own-prefix/share", 0755);
        MakeFolder(temp / "own-prefix/share/tastra", 0755);
        MakeFolder(temp / "own-prefix/libexec/tastra", 0755);
        MakeFolder(temp / "home", 0755);
    }

    // The chosen folder and its mode, or the error text, as the ordinary user finds them.
    std::string Prepare(const std::string& programFolder, const char* tastraHome,
                        const char* stateHome, const char* home) {
        return AsOrdinaryUser([&] {
            try {
                const std::string folder = folders::PrepareWorkingFolder(
                    programFolder, WorkingFolderSettings{tastraHome, stateHome, home});
                return folder + " " + ModeOf(folder);
            } catch (const folders::WorkingFolderError& e) {
                return std::string("error: ") + e.what();
            }
        });
    }

    std::string T(const std::string& relative) const { return (temp / relative).string(); }

    harness::TempFolder temp{"folders-test"};
};

TEST_F(WorkingFolderTest, ChoosesTastraHomeThenAWritableProgramFolderThenTheStateFolder) {
    struct Case {
        const char* name;
        std::string programFolder;
        std::string tastraHome; // "" unset
        std::string stateHome;
        std::string home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"TASTRA_HOME, created private", T("bin/"), T("own"), "", T("home"), T("own/") + " 700"},
        {"TASTRA_HOME wins over a writable program folder", T("bin/"), T("own/"), T("state"),
         T("home"), T("own/") + " 700"},
        {"writable program folder, as in the build tree", T("bin/"), "", T("state"), T("home"),
         T("bin/") + " 755"},
        // Files left beside the installed programs would outlive the package.
        {"writable installed prefix (root's /usr/bin): the state folder", T("own-prefix/bin/"), "",
         T("state"), T("home"), T("state/tastra/") + " 700"},
        // Padlink's folder lies a level deeper in the prefix than bin/.
        {"writable installed prefix's libexec/tastra: the state folder",
         T("own-prefix/libexec/tastra/"), "", T("state"), T("home"), T("state/tastra/") + " 700"},
        {"read-only prefix: XDG_STATE_HOME/tastra", T("prefix/bin/"), "", T("state"), T("home"),
         T("state/tastra/") + " 700"},
        {"read-only prefix: ~/.local/state/tastra", T("prefix/bin/"), "", "", T("home"),
         T("home/.local/state/tastra/") + " 700"},
        {"a relative XDG_STATE_HOME is ignored", T("prefix/bin/"), "", "state", T("home"),
         T("home/.local/state/tastra/") + " 700"},
        // Others could put files there that would be taken for working files.
        {"program folder the group may write", T("shared/bin/"), "", T("state"), T("home"),
         T("state/tastra/") + " 700"},
        {"program folder anyone may write", T("open/bin/"), "", T("state"), T("home"),
         T("state/tastra/") + " 700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unsetIfEmpty = [](const std::string& v) {
            return v.empty() ? nullptr : v.c_str();
        };
        EXPECT_EQ(Prepare(c.programFolder, unsetIfEmpty(c.tastraHome), unsetIfEmpty(c.stateHome),
                          unsetIfEmpty(c.home)),
                  c.expected);
    }
    EXPECT_EQ(ModeOf(T("home/.local")), "700") << "the missing state folders are private too";
}

TEST_F(WorkingFolderTest, RefusesAFolderThatCannotBeMadeOrKeptPrivate) {
    std::ofstream(T("file")) << "in the way";
    GiveToOrdinaryUser(T("file"));
    MakeFolder(T("read-only"), 0555);
    MakeFolder(T("shared"), 0755);
    MakeFolder(T("locked"), 0500);
    // A folder of root's is another user's for the ordinary user; a folder of one's own can be
    // given to another user only by root.
    const std::string otherOwner = ::geteuid() == 0 ? T("root-owned") : std::string("/");
    if (::geteuid() == 0) {
        MakeFolder(otherOwner, 0700);
        ASSERT_EQ(::chown(otherOwner.c_str(), 0, 0), 0);
    }

    struct Case {
        const char* name;
        std::string tastraHome;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a file in its place", T("file"),
         "The working folder " + T("file") +
             " is not a folder. Move what is there away, or "
             "set TASTRA_HOME to a folder of your own."},
        {"a read-only parent", T("read-only/tastra"),
         "Cannot create the working folder " + T("read-only/tastra") +
             ": Permission denied. Create it with mode 700 (mkdir -m 700 " + T("read-only/tastra") +
             "), or set TASTRA_HOME to a folder of your own."},
        {"a parent that is a file", T("file/tastra"),
         "Cannot create the working folder " + T("file/tastra") +
             ": Not a directory. Create it with mode 700 (mkdir -m 700 " + T("file/tastra") +
             "), or set TASTRA_HOME to a folder of your own."},
        {"another owner", otherOwner,
         "The working folder " + otherOwner +
             " belongs to another user. Set TASTRA_HOME to a folder of your own."},
        {"open to other users", T("shared"),
         "The working folder " + T("shared") +
             " is open to other users (mode must be 0700). Close it with chmod 700 " + T("shared") +
             ", or set TASTRA_HOME to a folder of your own."},
        {"not writable", T("locked"),
         "Cannot write in the working folder " + T("locked") + ". Make it writable with chmod " +
             "700 " + T("locked") + ", or set TASTRA_HOME to a folder of your own."},
        {"a relative path", "work",
         "TASTRA_HOME must give the working folder's full path, starting with \"/\" (it is "
         "\"work\")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Prepare(T("bin/"), c.tastraHome.c_str(), nullptr, T("home").c_str()),
                  "error: " + c.expected);
    }
    EXPECT_EQ(ModeOf(T("shared")), "755") << "a refused folder is left as it was";

    // The state folder is held to the same rules; without any home there is none.
    MakeFolder(T("state"), 0755);
    std::ofstream(T("state/tastra")) << "in the way";
    EXPECT_EQ(Prepare(T("prefix/bin/"), nullptr, T("state").c_str(), nullptr),
              "error: The working folder " + T("state/tastra") +
                  " is not a folder. Move what is there away, or set TASTRA_HOME to a folder of "
                  "your own.");
    EXPECT_EQ(Prepare(T("prefix/bin/"), nullptr, nullptr, nullptr),
              "error: Cannot write in the program folder " + T("prefix/bin/") +
                  " and no home folder is known (HOME is not set). Set TASTRA_HOME to a folder "
                  "of your own.");
}

// The build tree keeps the companions beside the programs; an install keeps them under
// share/tastra/ of the prefix.
TEST(CompanionPath, FindsTheCompanionBesideTheProgramsElseInstalled) {
    harness::TempFolder temp("companion");
    fs::create_directories(temp / "build/bin");
    std::ofstream(temp / "build/bin/readme.rtf") << "{\\rtf1}";
    fs::create_directories(temp / "prefix/bin");
    fs::create_directories(temp / "prefix/share/tastra");
    std::ofstream(temp / "prefix/share/tastra/readme.rtf") << "{\\rtf1}";
    const std::string build = (temp / "build/bin/").string();
    const std::string prefix = (temp / "prefix/bin/").string();

    EXPECT_EQ(folders::CompanionPath(build, "readme.rtf"), build + "readme.rtf");
    EXPECT_EQ(folders::CompanionPath(prefix, "readme.rtf"),
              (temp / "prefix/share/tastra/readme.rtf").string());
    EXPECT_EQ(folders::CompanionPath(prefix, "ReadTS.txt"), prefix + "ReadTS.txt")
        << "missing everywhere: named where it was looked for first";
    EXPECT_EQ(folders::ProgramFolderOf("/usr/bin/Mirrorpad"), "/usr/bin/");
    EXPECT_EQ(folders::ProgramFolderOf("Mirrorpad"), "./");
}

// Padlink lies beside the other programs in the build tree and in libexec/tastra/ of an
// installed prefix; the other programs find it from their own folder, and Padlink finds the
// installed companions from its own.
TEST(ServiceProgramPath, FindsPadlinkBesideTheProgramsElseInLibexec) {
    harness::TempFolder temp("service-path");
    for (const char* folder :
         {"build/bin", "prefix/bin", "prefix/libexec/tastra", "prefix/share/tastra", "both/bin",
          "both/libexec/tastra", "none/bin"})
        fs::create_directories(temp / folder);
    for (const char* file :
         {"build/bin/Padlink", "prefix/libexec/tastra/Padlink", "both/bin/Padlink",
          "both/libexec/tastra/Padlink", "prefix/share/tastra/ReadTS.txt"})
        std::ofstream(temp / file) << "";
    struct Case {
        const char* name;
        const char* programFolder;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"the build tree: beside", "build/bin/", "build/bin/Padlink"},
        {"installed: libexec/tastra", "prefix/bin/", "prefix/libexec/tastra/Padlink"},
        {"a copy beside the programs wins", "both/bin/", "both/bin/Padlink"},
        {"missing everywhere: named beside", "none/bin/", "none/bin/Padlink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folders::ServiceProgramPath((temp / c.programFolder).string(), "Padlink"),
                  (temp / c.expected).string());
    }
    EXPECT_EQ(folders::CompanionPath((temp / "prefix/libexec/tastra/").string(), "ReadTS.txt"),
              (temp / "prefix/share/tastra/ReadTS.txt").string())
        << "Padlink reads the installed read script";
}

class SampleMacrosTest : public ::testing::Test {
protected:
    SampleMacrosTest() {
        ::chmod(temp.Path().c_str(), 0755);
        GiveToOrdinaryUser(temp.Path());
        MakeFolder(temp / "prefix/share/tastra/Macros", 0755);
        for (const char* name : {"a.TSP", "b.TSP"}) {
            std::ofstream(temp / "prefix/share/tastra/Macros" / name) << name;
            GiveToOrdinaryUser(temp / "prefix/share/tastra/Macros" / name);
        }
        MakeFolder(temp / "prefix/bin", 0555);
        MakeFolder(temp / "work", 0700);
    }

    std::string Provide() {
        return AsOrdinaryUser([&] {
            return "[" + folders::ProvideSampleMacros(work, (temp / "prefix/bin/").string()) + "]";
        });
    }

    std::vector<std::string> Listing(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    harness::TempFolder temp{"macros-test"};
    std::string work = (temp / "work/").string();
};

TEST_F(SampleMacrosTest, FillsAMissingMacrosFolderAndLeavesAnExistingOneAlone) {
    ASSERT_EQ(Provide(), "[]");
    EXPECT_EQ(Listing(temp / "work/Macros"), (std::vector<std::string>{"a.TSP", "b.TSP"}));
    EXPECT_EQ(Listing(temp / "work"), std::vector<std::string>{"Macros"}) << "no leftovers";

    // The operator's own files stay as they are.
    fs::remove(temp / "work/Macros/a.TSP");
    std::ofstream(temp / "work/Macros/b.TSP") << "changed";
    ASSERT_EQ(Provide(), "[]");
    EXPECT_EQ(Listing(temp / "work/Macros"), std::vector<std::string>{"b.TSP"});
}

TEST_F(SampleMacrosTest, AFailedCopyLeavesNoMacrosFolder) {
    ASSERT_EQ(::chmod((temp / "prefix/share/tastra/Macros/b.TSP").c_str(), 0), 0);
    EXPECT_EQ(Provide(),
              "[Cannot create " + (temp / "work/Macros").string() + ": Permission denied]");
    EXPECT_TRUE(Listing(temp / "work").empty()) << "neither Macros nor its half-filled copy";

    fs::remove_all(temp / "prefix/share/tastra/Macros");
    EXPECT_EQ(Provide(), "[Cannot find the sample data files in " +
                             (temp / "prefix/bin/Macros").string() + "]");
    EXPECT_TRUE(Listing(temp / "work").empty());
}

// Factorypad's Macros folder: the operators' files are documents, kept in the data folder when
// the working folder is the state folder, else beside the working files as before.
TEST(OperatorMacros, GoesWithTheWorkingFolder) {
    struct Case {
        const char* name;
        std::string workingFolder;
        const char* tastraHome;
        const char* stateHome;
        const char* dataHome;
        std::string folder;
        std::string former;
    };
    const std::string home = "/h";
    const std::vector<Case> cases = {
        {"state folder, default data folder", "/h/.local/state/tastra/", nullptr, nullptr, nullptr,
         "/h/.local/share/tastra/Macros", "/h/.local/state/tastra/Macros"},
        {"XDG_STATE_HOME and XDG_DATA_HOME", "/s/tastra/", nullptr, "/s", "/d/", "/d/tastra/Macros",
         "/s/tastra/Macros"},
        {"a relative XDG_DATA_HOME is ignored", "/h/.local/state/tastra/", nullptr, nullptr, "d",
         "/h/.local/share/tastra/Macros", "/h/.local/state/tastra/Macros"},
        {"TASTRA_HOME keeps its own", "/w/", "/w", nullptr, "/d", "/w/Macros", ""},
        // The build tree or a portable copy, whose Macros lies beside the programs.
        {"a program folder keeps its own", "/b/bin/", nullptr, nullptr, "/d", "/b/bin/Macros", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const folders::MacrosPlaces got = folders::OperatorMacros(
            c.workingFolder,
            WorkingFolderSettings{c.tastraHome, c.stateHome, home.c_str(), c.dataHome});
        EXPECT_EQ(got.Folder, c.folder);
        EXPECT_EQ(got.Former, c.former);
    }
}

class OperatorMacrosTest : public SampleMacrosTest {
protected:
    OperatorMacrosTest() { MakeFolder(temp / "home", 0700); }

    std::string Provide() {
        return AsOrdinaryUser([&] {
            return "[" + folders::ProvideMacros(macros, (temp / "prefix/bin/").string()) + "]";
        });
    }

    void Put(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
        GiveToOrdinaryUser(file);
    }

    folders::MacrosPlaces macros{(temp / "home/.local/share/tastra/Macros").string(),
                                 (temp / "home/.local/state/tastra/Macros").string()};
};

TEST_F(OperatorMacrosTest, FillsTheDataFolderAndTakesInTheFormerFolderItLacks) {
    // The first start after an update: the operator's files are in the former folder.
    for (const char* folder :
         {".local", ".local/state", ".local/state/tastra", ".local/state/tastra/Macros"})
        MakeFolder(temp / "home" / folder, 0700);
    Put(temp / "home/.local/state/tastra/Macros/own.TSP", "own");
    Put(temp / "home/.local/state/tastra/Macros/a.TSP", "edited a");
    ASSERT_EQ(Provide(), "[]");
    // The operator's folder as it was: an edited sample stays edited, a sample the operator
    // removed (b.TSP) does not come back.
    EXPECT_EQ(Listing(macros.Folder), (std::vector<std::string>{"a.TSP", "own.TSP"}));
    EXPECT_EQ(harness::ReadFile(temp / "home/.local/share/tastra/Macros/own.TSP"), "own");
    EXPECT_EQ(harness::ReadFile(temp / "home/.local/share/tastra/Macros/a.TSP"), "edited a");
    EXPECT_EQ(Listing(macros.Former), std::vector<std::string>{});
    EXPECT_EQ(ModeOf(temp / "home/.local/share"), "700") << "the missing data folders are private";
    EXPECT_EQ(ModeOf(macros.Folder), "700");
    EXPECT_EQ(Listing(temp / "home/.local/share/tastra"), std::vector<std::string>{"Macros"})
        << "no leftovers";

    // Later starts: a file the operator removed from the data folder stays removed, one put into
    // the former folder by an older program is still found, and of a name in both the data
    // folder's file is used and the former one stays.
    fs::remove(temp / "home/.local/share/tastra/Macros/own.TSP");
    Put(temp / "home/.local/state/tastra/Macros/late.TSP", "late");
    Put(temp / "home/.local/state/tastra/Macros/a.TSP", "older a");
    ASSERT_EQ(Provide(), "[]");
    EXPECT_EQ(Listing(macros.Folder), (std::vector<std::string>{"a.TSP", "late.TSP"}));
    EXPECT_EQ(harness::ReadFile(temp / "home/.local/share/tastra/Macros/a.TSP"), "edited a");
    EXPECT_EQ(Listing(macros.Former), std::vector<std::string>{"a.TSP"});
}

TEST_F(OperatorMacrosTest, WithoutAFormerFolderOnlyTheSamplesAreGiven) {
    ASSERT_EQ(Provide(), "[]");
    EXPECT_EQ(Listing(macros.Folder), (std::vector<std::string>{"a.TSP", "b.TSP"}));
    EXPECT_FALSE(fs::exists(macros.Former)) << "the former folder is not made";

    macros.Former.clear();
    fs::remove(temp / "home/.local/share/tastra/Macros/b.TSP");
    ASSERT_EQ(Provide(), "[]");
    EXPECT_EQ(Listing(macros.Folder), std::vector<std::string>{"a.TSP"}) << "never refilled";
}

} // namespace
} // namespace tastra
