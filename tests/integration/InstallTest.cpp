// SPDX-License-Identifier: GPL-3.0-or-later
// The suite as `cmake --install` leaves it, used by someone who cannot write the prefix: the
// prefix belongs to another user and is read-only, and the jobs run as an ordinary user with an
// empty home of their own (as root, the user nobody; otherwise the current user against a prefix
// made read-only with chmod). Real processes on the simulated keypads.
#include <Command.h>
#include <FakeSysfs.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tastra {
namespace {

namespace fs = std::filesystem;
using harness::Lines;
using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;

constexpr uid_t kNobody = 65534;

bool SwitchesUser() {
    return ::geteuid() == 0;
}

// Every entry under `root` with its type, mode, size and modification time: two listings
// differ when anything was written, added or removed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        entries[entry.path().string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ModeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new harness::TempFolder("tastra-inst");
        fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        const Outcome install =
            harness::Run(Quoted(CMAKE_COMMAND) + " --install " + Quoted(BUILD_DIR) + " --prefix " +
                             Quoted(Prefix().string()),
                         Root() / "install.err");
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        // Root's prefix stays root's: to the user nobody it is another user's.
        ASSERT_EQ(std::system(("chmod -R a-w " + Quoted(Prefix().string())).c_str()), 0);
        if (!SwitchesUser())
            std::printf("[   NOTE   ] cannot switch users: the jobs run as this user against "
                        "the prefix made read-only with chmod\n");
    }
    static void TearDownTestSuite() {
        std::system(("chmod -R u+w " + Quoted(Prefix().string())).c_str());
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override {
        // Short names: the station's socket paths below the home must fit a socket address.
        home_ = Root() / ("u" + std::to_string(++users_));
        for (const fs::path& own : {home_, Run()}) {
            fs::create_directories(own);
            fs::permissions(own, fs::perms::owner_all);
            GiveToUser(own);
        }
        before_ = Snapshot(Prefix());
    }

    static const fs::path& Root() { return root_->Path(); }
    static fs::path Prefix() { return Root() / "prefix"; }
    fs::path Run() const { return home_ / "run"; }
    fs::path StateFolder() const { return home_ / ".local/state/tastra"; }
    fs::path DataFolder() const { return home_ / ".local/share/tastra"; }

    static void GiveToUser(const fs::path& path) {
        if (SwitchesUser()) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
        }
    }

    // Runs `command` through the shell as the ordinary user in their home, with nothing of this
    // process's environment but what a login would give, and `variables` added.
    Outcome AsUser(const std::string& command, const std::string& variables = "") const {
        return InHome(home_, SwitchesUser(), command, variables);
    }

    // Runs `command` as AsUser does, in `home` (with its run folder), as the ordinary user when
    // `switchUser`, else as the user who owns the prefix.
    static Outcome InHome(const fs::path& home, bool switchUser, const std::string& command,
                          const std::string& variables = "") {
        const std::string user = switchUser ? "setpriv --reuid=" + std::to_string(kNobody) +
                                                  " --regid=" + std::to_string(kNobody) +
                                                  " --clear-groups "
                                            : "";
        const std::string environment =
            "env -i HOME=" + Quoted(home.string()) +
            " PATH=" + Quoted(Prefix().string() + "/bin:/usr/bin:/bin") +
            " XDG_RUNTIME_DIR=" + Quoted((home / "run").string()) + " LANG=C.UTF-8 " + variables +
            " ";
        return harness::Run("cd " + Quoted(home.string()) + " && " + user + environment +
                                "timeout 120 sh -c " + Quoted(command),
                            Root() / "command.err");
    }

    // A windows program started as from its desktop entry, offscreen with a UI log, whose menu
    // commands `steps` are taken by the test's menu driver; `variables` are added.
    Outcome Windows(const std::string& command, const std::string& steps, const fs::path& log,
                    const std::string& variables = "") const {
        return AsUser(command, "QT_QPA_PLATFORM=offscreen TASTRA_UI_LOG=" + Quoted(log.string()) +
                                   " LD_PRELOAD=" + Quoted(MENU_DRIVER) +
                                   " TASTRA_TEST_DRIVE=" + Quoted(steps) + " " + variables);
    }

    // The command of the installed desktop entry of `name`, as the desktop runs it to open
    // `file` (none: started from the menu): its field code %f becomes the file or goes.
    static std::string DesktopExec(const std::string& name, const std::string& file = "") {
        for (const std::string& line : Lines(
                 ReadFile(Prefix() / "share/applications" / ("org.tastra." + name + ".desktop")))) {
            if (!line.starts_with("Exec="))
                continue;
            std::string command = line.substr(5);
            if (const auto code = command.find(" %f"); code != std::string::npos)
                command.replace(code, 3, file.empty() ? "" : " " + Quoted(file));
            return command;
        }
        return "(no Exec line)";
    }

    void ExpectPrefixUntouched() const {
        EXPECT_EQ(Snapshot(Prefix()), before_) << "something was written under the prefix";
    }

    static harness::TempFolder* root_;
    static int users_;
    fs::path home_;
    std::map<std::string, std::string> before_;
};

harness::TempFolder* Installed::root_ = nullptr;
int Installed::users_ = 0;

TEST_F(Installed, InstallsTheProgramsAndTheirCompanionsInTheirPlaces) {
    const std::set<std::string> programs{"Factorypad", "Mirrorpad", "tastra"};
    EXPECT_EQ(Names(Prefix() / "bin"), programs);
    // Padlink, which only the other programs start, is not on the users' PATH.
    EXPECT_EQ(Names(Prefix() / "libexec"), std::set<std::string>{"tastra"});
    EXPECT_EQ(Names(Prefix() / "libexec/tastra"), std::set<std::string>{"Padlink"});
#ifdef TASTRA_FIRMWARE_BUILT
    EXPECT_EQ(
        Names(Prefix() / "share/tastra"),
        (std::set<std::string>{"Macros", "ReadTS.txt", "bridge", "readme.rtf", "translations"}));
    EXPECT_EQ(
        Names(Prefix() / "share/tastra/bridge"),
        (std::set<std::string>{"tastra-bridge-atmega328p.elf", "tastra-bridge-atmega328p.hex"}));
#else
    EXPECT_EQ(Names(Prefix() / "share/tastra"),
              (std::set<std::string>{"Macros", "ReadTS.txt", "readme.rtf", "translations"}));
#endif
    EXPECT_EQ(Names(Prefix() / "share/tastra/translations"),
              (std::set<std::string>{"tastra_de.qm"}));
    EXPECT_EQ(Names(Prefix() / "share/tastra/Macros"),
              (std::set<std::string>{"checkout-20.TSP", "office-58.TSP"}));
    EXPECT_EQ(
        Names(Prefix() / "share/applications"),
        (std::set<std::string>{"org.tastra.Factorypad.desktop", "org.tastra.Mirrorpad.desktop"}));
    // What software centres show of the two, and the type of the data files Mirrorpad opens.
    EXPECT_EQ(Names(Prefix() / "share/metainfo"),
              (std::set<std::string>{"org.tastra.Factorypad.metainfo.xml",
                                     "org.tastra.Mirrorpad.metainfo.xml"}));
    EXPECT_EQ(Names(Prefix() / "share/mime/packages"), std::set<std::string>{"tastra.xml"});
    EXPECT_TRUE(fs::is_regular_file(Prefix() / "share/icons/hicolor/scalable/apps/tastra.svg"));
    EXPECT_EQ(Names(Prefix() / "share/man/man1"),
              (std::set<std::string>{"Factorypad.1", "Mirrorpad.1", "Padlink.1", "tastra.1"}));
    // The set-up of the real hardware, where udev and systemd-sysusers read it below /usr and
    // /usr/local: the rule, and the group it gives the keypad port's device to.
    EXPECT_EQ(Names(Prefix() / "lib"), (std::set<std::string>{"sysusers.d", "udev"}));
    EXPECT_EQ(Names(Prefix() / "lib/udev/rules.d"), (std::set<std::string>{"70-tastra.rules"}));
    EXPECT_EQ(Names(Prefix() / "lib/sysusers.d"), (std::set<std::string>{"tastra.conf"}));
    EXPECT_TRUE(Contains(Lines(ReadFile(Prefix() / "lib/sysusers.d/tastra.conf")), "g tastra -"));
    EXPECT_EQ(ModeOf(Prefix() / "bin"), "555");
}

TEST_F(Installed, KeypadJobsKeepTheirWorkingFilesInTheUsersWorkingFolder) {
    // No display and no UI log: as a user at a terminal.
    ASSERT_EQ(AsUser("tastra keypad create source --model 1 && tastra keypad create dest "
                     "--model 1 && tastra keypad plug source")
                  .exitCode,
              0);
    const Outcome identify = AsUser("tastra identify");
    EXPECT_EQ(identify.exitCode, 0) << identify.out << identify.err;
    EXPECT_EQ(identify.out, "footpedal, rev 01.0A\n");

    const Outcome read = AsUser("tastra read pedal");
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_TRUE(Contains(Lines(read.out), "saved: pedal.TSP")) << read.out;

    const Outcome write = AsUser("tastra keypad plug dest && tastra write pedal.TSP");
    EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_TRUE(Contains(Lines(write.out), "compare: Pass")) << write.out;

    const Outcome compare = AsUser("tastra compare pedal.TSP");
    EXPECT_EQ(compare.exitCode, 0) << compare.out << compare.err;
    EXPECT_TRUE(Contains(Lines(compare.out), "compare: Pass")) << compare.out;

    EXPECT_EQ(ModeOf(StateFolder()), "700");
    const std::set<std::string> working = Names(StateFolder());
    for (const char* file : {"cfgTSaa.txt", "CfgTSbb.txt", "CfgTSsc.txt", "cfgTScmp.txt"})
        EXPECT_TRUE(working.contains(file)) << file << " not in the working folder";
    EXPECT_FALSE(working.contains("ReadTS.txt")) << "the installed read script is read in place";
    ExpectPrefixUntouched();
}

// The prefix's owner (root, for a package in /usr) can write its bin folder, yet the working
// files go to the owner's state folder: files left beside the installed programs would outlive
// the package and be shared by everyone who runs them.
TEST_F(Installed, TheOwnerOfThePrefixKeepsTheWorkingFilesOutOfIt) {
    const fs::path home = Root() / ("o" + std::to_string(users_));
    for (const fs::path& own : {home, home / "run"}) {
        fs::create_directories(own);
        fs::permissions(own, fs::perms::owner_all);
    }
    const fs::path bin = Prefix() / "bin";
    ASSERT_EQ(std::system(("chmod u+w " + Quoted(bin.string())).c_str()), 0);
    const std::set<std::string> programs = Names(bin);
    const Outcome jobs = InHome(home, false,
                                "tastra keypad create pad --model 1 && tastra keypad plug pad && "
                                "tastra identify && tastra read pad && tastra compare pad.TSP");
    std::system(("chmod u-w " + Quoted(bin.string())).c_str());
    EXPECT_EQ(jobs.exitCode, 0) << jobs.out << jobs.err;
    EXPECT_EQ(Names(bin), programs) << "working files were left beside the installed programs";
    const std::set<std::string> working = Names(home / ".local/state/tastra");
    for (const char* file : {"cfgTSaa.txt", "CfgTSbb.txt", "padlink.log"})
        EXPECT_TRUE(working.contains(file)) << file << " not in the owner's working folder";
}

TEST_F(Installed, WindowsFindTheInstructionsAndFactorypadTheSampleMacros) {
    const fs::path mirrorLog = home_ / "mirrorpad.log";
    const Outcome mirrorpad =
        Windows(DesktopExec("Mirrorpad"), "mnuOpenFile,mnuInstructions,close", mirrorLog);
    EXPECT_EQ(mirrorpad.exitCode, 0) << mirrorpad.err;
    const auto lines = Lines(ReadFile(mirrorLog));
    // The open dialog binds the service; from then on the program folder is known.
    EXPECT_TRUE(Contains(lines, "dialog|Select a keyboard data file|Cancel"))
        << ReadFile(mirrorLog);
    const auto open = std::find(lines.begin(), lines.end(),
                                "open|" + (Prefix() / "share/tastra/readme.rtf").string());
    ASSERT_NE(open, lines.end()) << ReadFile(mirrorLog);
    EXPECT_TRUE(open + 1 == lines.end() || open[1] != "beep") << "a missing file beeps";

    // Factorypad as its desktop entry starts it: in the user's data folder, whose Macros folder
    // (where the open dialog starts) holds the operator's files as an earlier version kept them
    // in the state folder: the samples it gave, one of them edited, and the operator's own.
    fs::create_directories(StateFolder() / "Macros");
    fs::copy(Prefix() / "share/tastra/Macros", StateFolder() / "Macros");
    fs::permissions(StateFolder() / "Macros/checkout-20.TSP",
                    fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(StateFolder() / "Macros/checkout-20.TSP") << "edited";
    std::ofstream(StateFolder() / "Macros/own.TSP") << "own";
    for (const fs::path& own :
         {home_ / ".local", home_ / ".local/state", StateFolder(), StateFolder() / "Macros",
          StateFolder() / "Macros/own.TSP", StateFolder() / "Macros/office-58.TSP",
          StateFolder() / "Macros/checkout-20.TSP"})
        GiveToUser(own);
    fs::permissions(StateFolder(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path factoryLog = home_ / "factorypad.log";
    const Outcome factorypad =
        Windows(DesktopExec("Factorypad"), "pwd,mnuOpenFile,close", factoryLog);
    EXPECT_EQ(factorypad.exitCode, 0) << factorypad.err;
    EXPECT_TRUE(Contains(Lines(factorypad.err), "drive: cwd " + DataFolder().string()))
        << factorypad.err;
    std::set<std::string> macros = Names(Prefix() / "share/tastra/Macros");
    macros.insert("own.TSP");
    EXPECT_EQ(Names(DataFolder() / "Macros"), macros);
    EXPECT_EQ(ReadFile(DataFolder() / "Macros/office-58.TSP"),
              ReadFile(Prefix() / "share/tastra/Macros/office-58.TSP"));
    EXPECT_EQ(ReadFile(DataFolder() / "Macros/own.TSP"), "own");
    EXPECT_EQ(ReadFile(DataFolder() / "Macros/checkout-20.TSP"), "edited")
        << "the operator's edit, not the installed sample";
    EXPECT_EQ(ModeOf(DataFolder()), "700");
    EXPECT_TRUE(Contains(Lines(ReadFile(factoryLog)), "dialog|Select a keyboard data file|Cancel"))
        << ReadFile(factoryLog);
    ExpectPrefixUntouched();
}

// The installed windows find the installed translation for a German locale; the test above keeps
// the English texts under the C locale.
TEST_F(Installed, WindowsSpeakGermanUnderAGermanLocale) {
    const fs::path log = home_ / "mirrorpad-de.log";
    const Outcome mirrorpad = Windows(DesktopExec("Mirrorpad"), "mnuOpenFile,mnuAbout,close", log,
                                      "LANG=de_DE.UTF-8 LANGUAGE=de");
    EXPECT_EQ(mirrorpad.exitCode, 0) << mirrorpad.err;
    const auto lines = Lines(ReadFile(log));
    EXPECT_TRUE(Contains(lines, "dialog|Tastatur-Datendatei auswählen|Cancel")) << ReadFile(log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("box|Über|Tastra-Kopierprogramm für PS/2\\n");
    })) << ReadFile(log);
    ExpectPrefixUntouched();
}

// A .TSP file opened from the desktop: Mirrorpad starts with it as the source, as File > Open
// Source File would open it; one that cannot be opened is reported in a box, and the window
// stays usable.
TEST_F(Installed, MirrorpadOpensTheDataFileTheDesktopHandsIt) {
    const fs::path file = home_ / "keys.TSP";
    fs::copy_file(Prefix() / "share/tastra/Macros/office-58.TSP", file);
    GiveToUser(file);
    const fs::path log = home_ / "opened.log";
    const Outcome opened = Windows(DesktopExec("Mirrorpad", file.string()), "fields,close", log);
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    const auto err = Lines(opened.err);
    EXPECT_TRUE(Contains(err, "drive: LblData [" + file.string() + "]")) << opened.err;
    EXPECT_TRUE(Contains(err, "drive: LblDevice [58-keys, rev 01.0A]")) << opened.err;
    EXPECT_EQ(ReadFile(log), "") << "no box, no beep";

    const fs::path missing = home_ / "missing.TSP";
    const fs::path failed = home_ / "failed.log";
    const Outcome refused =
        Windows(DesktopExec("Mirrorpad", missing.string()), "fields,mnuOpenFile,close", failed);
    EXPECT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_TRUE(Contains(Lines(refused.err), "drive: LblData []")) << refused.err;
    EXPECT_EQ(ReadFile(failed), "beep\nbox|Tastra Copy Program for PS/2|Cannot open " +
                                    missing.string() +
                                    ": Error opening file. Code: 2 (No such file or "
                                    "directory)|OK\ndialog|Select a keyboard data file|Cancel\n"
                                    "beep\n");
    ExpectPrefixUntouched();
}

// The tests give `port list` and `port check` a system of their own (TASTRA_TEST_SETUP_ROOT). The
// build's own tastra takes it; the same program installed is no test's, and reads the real system
// whatever it is told.
TEST_F(Installed, TheInstalledTastraReadsTheRealSystemWhateverTheTestSwitchSays) {
    constexpr const char* kPort = "serio97";
    if (fs::exists(fs::path("/sys/bus/serio/devices") / kPort))
        GTEST_SKIP() << "this system has a port " << kPort << " of its own";
    const fs::path system = home_ / "system";
    harness::FakeSysfs sys(system / "sys");
    sys.AddPort(kPort);
    sys.BindRaw(kPort, "serio_raw97", makedev(10, 97));
    const std::string variables = "TASTRA_TEST_SETUP_ROOT=" + Quoted(system.string());
    const auto lists = [](const Outcome& list) {
        return list.out.find(std::string("serio:") + kPort) != std::string::npos;
    };
    // The same user runs both, with the same variables: only the program's place differs.
    const Outcome built =
        InHome(home_, false, Quoted(BUILD_DIR "/bin/tastra") + " port list", variables);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    ASSERT_TRUE(lists(built)) << "the build's tastra lists the test's system:\n" << built.out;
    const Outcome installed = InHome(home_, false, "tastra port list", variables);
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_FALSE(lists(installed)) << installed.out;
    ExpectPrefixUntouched();
}

// A working folder that cannot be used is reported with what to do, before anything runs: no
// station, no Padlink, no keypad touched.
TEST_F(Installed, AWorkingFolderThatCannotBeUsedStopsEveryProgramBeforeItsJob) {
    const fs::path bad = home_ / "bad";
    fs::create_directories(bad / "read-only");
    std::ofstream(bad / "file") << "in the way";
    fs::create_directories(bad / "open");
    std::system(("chmod 755 " + Quoted((bad / "open").string()) + " && chmod 555 " +
                 Quoted((bad / "read-only").string()))
                    .c_str());
    for (const fs::path& p : {bad, bad / "read-only", bad / "file", bad / "open"})
        GiveToUser(p);
    // A folder of root's is another user's to nobody; to any other user, "/" is.
    const fs::path others = SwitchesUser() ? bad / "others" : fs::path("/");
    if (SwitchesUser()) {
        fs::create_directories(others);
    }

    struct Case {
        const char* name;
        fs::path home;
        std::string message;
    };
    const std::string advice = "or set TASTRA_HOME to a folder of your own.";
    const std::vector<Case> cases = {
        {"a file in its place", bad / "file",
         "The working folder " + (bad / "file").string() +
             " is not a folder. Move what is there away, " + advice},
        {"a read-only parent", bad / "read-only/tastra",
         "Cannot create the working folder " + (bad / "read-only/tastra").string() +
             ": Permission denied. Create it with mode 700 (mkdir -m 700 " +
             (bad / "read-only/tastra").string() + "), " + advice},
        {"another owner", others,
         "The working folder " + others.string() +
             " belongs to another user. Set TASTRA_HOME to a folder of your own."},
        {"open to other users", bad / "open",
         "The working folder " + (bad / "open").string() +
             " is open to other users (mode must be 0700). Close it with chmod 700 " +
             (bad / "open").string() + ", " + advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = "TASTRA_HOME=" + Quoted(c.home.string());
        const Outcome identify = AsUser("tastra identify", home);
        EXPECT_EQ(identify.exitCode, 1);
        EXPECT_EQ(identify.out, "");
        EXPECT_EQ(identify.err, "tastra: " + c.message + "\n");

        const fs::path log = home_ / "ui.log";
        fs::remove(log);
        const Outcome mirrorpad = AsUser("Mirrorpad", home +
                                                          " QT_QPA_PLATFORM=offscreen "
                                                          "TASTRA_UI_LOG=" +
                                                          Quoted(log.string()));
        EXPECT_EQ(mirrorpad.exitCode, 1);
        EXPECT_EQ(ReadFile(log), "box|PS/2 Tastra Copy|" + c.message + "|OK\n");
        EXPECT_FALSE(fs::exists(Run() / "tastra-station")) << "no program reached the station";
        EXPECT_FALSE(fs::exists(home_ / ".local/share/tastra/port")) << "no port was opened";
    }
    EXPECT_EQ(ModeOf(bad / "open"), "755") << "a refused folder is left as it was";
    ExpectPrefixUntouched();
}

} // namespace
} // namespace tastra
