// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra keypad` as a user runs it: each test has its own port folder through TASTRA_PORT.
#include <Command.h>
#include <KeypadImage.h>
#include <Station.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tastra;

using harness::Lines;
using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;

class KeypadCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so the template is kept in a writable
        // std::string and folder_ is read from that string after the call rather than from the
        // returned pointer.
        std::string tmpl = (fs::temp_directory_path() / "keypad-cli-XXXXXX").string();
        // A null return means no folder was made; the ASSERT ends SetUp there, so no test runs
        // with an empty folder_.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        port_ = folder_ / "port";
        // The overwrite flag 1 replaces any TASTRA_PORT from the outer environment. Every command
        // the test starts inherits it, so all runs in one test share this port folder. SetUp does
        // not create the folder: the binary makes it on first use.
        setenv("TASTRA_PORT", port_.c_str(), 1);
    }
    // Removing the whole per-test folder also removes the port folder, the stderr capture file and
    // anything the binary wrote there.
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the built binary with "keypad" and the argument text appended verbatim, so callers
    // quote paths themselves with Quoted. The stderr capture file lives inside folder_.
    Outcome Tastra(const std::string& args) {
        return harness::Run(Quoted(TASTRA_BIN) + " keypad " + args, folder_ / "stderr");
    }

    fs::path folder_;
    fs::path port_;
};

// The same data file is the input of create and, minus its header, the expected output of show.
// FIXTURES_DIR is a build-time path.
const std::string kFixture = std::string(FIXTURES_DIR) + "/two-layers.TSP";

TEST_F(KeypadCli, CreateFromDataFileThenShowPrintsItsRecordLines) {
    // --model 2 is accepted with this file. The failure cases further down expect the same file to
    // be refused with --model 4.
    Outcome create = Tastra("create copy --model 2 --from " + Quoted(kFixture));
    ASSERT_EQ(create.exitCode, 0) << create.err;

    Outcome show = Tastra("show copy");
    ASSERT_EQ(show.exitCode, 0) << show.err;
    std::vector<std::string> expected = Lines(ReadFile(kFixture));
    // Guards the erase that follows: with four lines or fewer, begin()+4 would run past the end.
    ASSERT_GT(expected.size(), 4u);
    expected.erase(expected.begin(), expected.begin() + 4); // the header is not a record
    EXPECT_EQ(Lines(show.out), expected);

    // Reads the image through the library rather than through the CLI, so the checks cover what
    // create wrote to disk.
    auto image = tastra::portgate::LoadImage(port_ / "copy.keypad");
    EXPECT_EQ(image.revH, 0x02) << "the file's revision unless --rev names one";
    EXPECT_EQ(image.layers[1].size(), 2u);
}

// Relies on what the binary puts in a new port folder: the keypads demo and blank, with demo
// plugged in.
TEST_F(KeypadCli, FirstUsePlugAndUnplugAndFaults) {
    Outcome list = Tastra("list");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // A plugged keypad's list line starts with "* " and an unplugged one's with two spaces, so
    // each search checks both the name and the plug state.
    EXPECT_NE(list.out.find("* demo"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  blank"), std::string::npos) << list.out;

    EXPECT_EQ(Tastra("plug blank").exitCode, 0);
    EXPECT_NE(Tastra("list").out.find("* blank"), std::string::npos);
    EXPECT_EQ(Tastra("unplug").exitCode, 0);
    // After unplug with no name, no line of the whole listing may carry the '*' mark.
    EXPECT_EQ(Tastra("list").out.find('*'), std::string::npos);

    // dead-key takes a key code, written here in hex; the image stores it as the number 9.
    // fetch-fails takes no value and is stored as 1.
    EXPECT_EQ(Tastra("fault demo dead-key 0x09").exitCode, 0);
    EXPECT_EQ(Tastra("fault demo fetch-fails").exitCode, 0);
    auto image = tastra::portgate::LoadImage(port_ / "demo.keypad");
    EXPECT_EQ(image.Fault(tastra::portgate::FaultKind::kDeadKey), 9);
    EXPECT_EQ(image.Fault(tastra::portgate::FaultKind::kFetchFails), 1);
    // "clear" removes every fault. This is checked by reloading the image and finding its faults
    // empty.
    EXPECT_EQ(Tastra("fault demo clear").exitCode, 0);
    EXPECT_TRUE(tastra::portgate::LoadImage(port_ / "demo.keypad").faults.empty());

    // create without --from gives an image with no key records, so show prints exactly these two
    // lines.
    Outcome blank = Tastra("create mine --model 1 --rev 02.1f --id 0x33");
    ASSERT_EQ(blank.exitCode, 0) << blank.err;
    EXPECT_EQ(Lines(Tastra("show mine").out),
              (std::vector<std::string>{"SetGen 00 00 01 33 02 1f b8", "SetLayer 01"}));
}

// Numbers are decimal or 0x hexadecimal: a leading zero does not make "010" octal (eight).
TEST_F(KeypadCli, NumericOptionsAreDecimalOrHexadecimal) {
    // Each case is a keypad name, the --model text as typed, and the number the image must hold.
    struct Case {
        const char* name;
        const char* model;
        int code;
    };
    // "010" giving 10 and "08" giving 8 show that a leading zero stays decimal; "08" would be
    // refused by an octal reader. "0X1f" shows that an upper-case prefix is accepted.
    for (const Case& c : {Case{"ten", "010", 10}, Case{"sixteen", "0x10", 16},
                          Case{"eight", "08", 8}, Case{"hex", "0X1f", 31}}) {
        SCOPED_TRACE(c.model);
        const Outcome create = Tastra(std::string("create ") + c.name + " --model " + c.model);
        ASSERT_EQ(create.exitCode, 0) << create.err;
        EXPECT_EQ(tastra::portgate::LoadImage(port_ / (std::string(c.name) + ".keypad")).model,
                  c.code);
    }
}

// The usage line names the program as users type it, wherever it was started from, and the
// help ends with the exit codes and the settings.
TEST_F(KeypadCli, UsageNamesTheProgramTastra) {
    // Runs the binary with no subcommand, so this is the top-level help.
    const Outcome usage = harness::Run(Quoted(TASTRA_BIN) + " --help", folder_ / "stderr");
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.out.find("Usage: tastra "), std::string::npos) << usage.out;
    // The full path the test started the binary from must not appear anywhere in the help text.
    EXPECT_EQ(usage.out.find(TASTRA_BIN), std::string::npos) << usage.out;
    // The help ends with what scripts need: the exit codes and the settings.
    const auto exitCodes = usage.out.find("Exit status: 0 done, 1 the job failed, 2 usage error");
    const auto settings = usage.out.find("Environment: TASTRA_PORT");
    EXPECT_NE(exitCodes, std::string::npos) << usage.out;
    EXPECT_NE(settings, std::string::npos) << usage.out;
    // Both searches start at the settings position, so the two variables must come after
    // "Environment: TASTRA_PORT". If that text is missing, settings is npos, these finds also
    // return npos, and the checks fail too.
    EXPECT_NE(usage.out.find("TASTRA_STATION", settings), std::string::npos);
    EXPECT_NE(usage.out.find("TASTRA_HOME", settings), std::string::npos);
}

// The lists for scripts: one JSON array each, with what the text lines say.
TEST_F(KeypadCli, KeypadAndStationListsAsJson) {
    // Sets a fault first, so demo's JSON entry has a non-empty faults object to compare.
    ASSERT_EQ(Tastra("fault demo slow 30").exitCode, 0);
    const Outcome keypads = Tastra("list --json");
    ASSERT_EQ(keypads.exitCode, 0) << keypads.err;
    const auto list = nlohmann::json::parse(keypads.out);
    // Exactly two entries, in the order blank then demo.
    ASSERT_EQ(list.size(), 2u) << keypads.out;
    EXPECT_EQ(list[0]["name"], "blank");
    EXPECT_EQ(list[0]["plugged"], false);
    EXPECT_EQ(list[0]["keyRecords"], 0);
    EXPECT_EQ(list[1]["name"], "demo");
    EXPECT_EQ(list[1]["plugged"], true);
    EXPECT_EQ(list[1]["model"], 4);
    // rev is compared as a string in the form the text listing uses, not as a number.
    EXPECT_EQ(list[1]["rev"], "01.0A");
    // faults is an object that maps each fault name to its value.
    EXPECT_EQ(list[1]["faults"], nlohmann::json({{"slow", 30}}));

    const fs::path stationFolder = folder_ / "station";
    // The window is created by the test process itself, so the station list must report this
    // process's pid.
    station::Station station(stationFolder);
    const std::string id = station.CreateWindow(
        "Probe", [](station::MessageId, station::WParam, station::LParam) { return 0; });
    // TASTRA_STATION is set only for this one command, as an assignment prefix on the command
    // line; TASTRA_PORT is still inherited.
    const Outcome windows = harness::Run("TASTRA_STATION=" + Quoted(stationFolder.string()) + " " +
                                             Quoted(TASTRA_BIN) + " station list --json",
                                         folder_ / "stderr");
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    // EXPECT_EQ on parsed JSON compares whole values, so an extra field or a second window also
    // fails.
    const nlohmann::json expected =
        nlohmann::json::array({{{"id", id}, {"pid", ::getpid()}, {"title", "Probe"}}});
    EXPECT_EQ(nlohmann::json::parse(windows.out), expected) << windows.out;
}

TEST_F(KeypadCli, FailuresNameTheFileAndUsageErrorsExitTwo) {
    // Running list first creates the port folder with demo in it before the test writes its own
    // files there.
    ASSERT_EQ(Tastra("list").exitCode, 0);
    // cut.keypad is JSON broken off inside a key. Each temporary ofstream is flushed and closed at
    // the end of its statement, before any command runs.
    std::ofstream(port_ / "cut.keypad") << "{\"tastraKeypad\": 1, \"model\": 4, \"rev";
    std::ofstream(port_ / "empty.keypad");
    const fs::path badData = folder_ / "bad.TSP";
    std::ofstream(badData) << "PS2\r\nSetGen 00 05 02 00 01 0a b8\r\nSetKey 03 00 00 05 00 1c b5";
    const fs::path missing = folder_ / "missing.TSP";
    // A FIFO in place of the data file once held the command for ever.
    const fs::path fifo = folder_ / "fifo.TSP";
    // Opening a named pipe for reading waits for a writer. This case passes only if the command
    // refuses the pipe as not a regular file instead of waiting on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Each case is the arguments, the expected exit code (1 for a failed job, 2 for a usage error)
    // and a text that stderr must contain.
    struct Case {
        std::string args;
        int exitCode;
        std::string named; // in the error text
    };
    // "create demo" fails with 1 because list already made demo. Every usage error names the bad
    // option or argument, and "../x" is refused as a NAME.
    const Case cases[] = {
        {"show cut", 1, (port_ / "cut.keypad").string()},
        {"plug empty", 1, (port_ / "empty.keypad").string()},
        {"show nothere", 1, (port_ / "nothere.keypad").string()},
        {"fault cut slow 5", 1, (port_ / "cut.keypad").string()},
        {"create demo --model 4", 1, (port_ / "demo.keypad").string()},
        {"create x --model 2 --from " + Quoted(missing.string()), 1,
         missing.string() + ": cannot open the data file: No such file or directory"},
        {"create x --model 2 --from " + Quoted(fifo.string()), 1,
         fifo.string() + ": cannot open the data file: it is not a regular file"},
        {"create x --model 2 --from " + Quoted(badData.string()), 1, badData.string() + ": line 3"},
        {"create x --model 4 --from " + Quoted(kFixture), 1, kFixture},
        {"create ../x --model 4", 2, "NAME"},
        {"create x --model 256", 2, "--model"},
        {"create x --model +5", 2, "--model"},
        {"create x --model 0o7", 2, "--model"},
        {"create x --model 4 --rev 1.0", 2, "--rev"},
        {"fault demo bogus", 2, "bogus"},
        {"fault demo slow", 2, "MS"},
        {"fault demo absent 3", 2, "absent"},
        {"frobnicate", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = Tastra(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty named text is found at position 0 of any string, so for "frobnicate" only the
        // exit code is checked.
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }
    // Several cases try to create x and fail; none may leave x.keypad behind.
    EXPECT_FALSE(fs::exists(port_ / "x.keypad")) << "no failed create leaves an image";
    // The broken image must read back byte for byte: a failing show or fault leaves it as it was.
    EXPECT_EQ(ReadFile(port_ / "cut.keypad"), "{\"tastraKeypad\": 1, \"model\": 4, \"rev");
}

// Whoever can write in the port folder decides which keypad is plugged in and what it holds: a
// port folder is made private, as the station and working folders are, whatever the umask, and
// so are the folders above it that were missing.
TEST_F(KeypadCli, APortFolderIsMadePrivateWhateverTheUmask) {
    // None of the three levels exists yet, so the command has to create data, tastra and port.
    const fs::path port = folder_ / "data" / "tastra" / "port";
    // umask 000 in the same shell would let new folders be 0777; the test still requires 0700.
    const Outcome list = harness::Run("umask 000 && env TASTRA_PORT=" + Quoted(port.string()) +
                                          " " + Quoted(TASTRA_BIN) + " keypad list",
                                      folder_ / "stderr");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    for (const fs::path& made : {folder_ / "data", folder_ / "data" / "tastra", port}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        // The mask 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
        // any extra bit fails.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
}

// Another user's port folder is refused before anything is read or written in it, as another
// user's station or working folder is. To root, a folder given to nobody is another user's; to
// any other user, "/" is.
TEST_F(KeypadCli, APortFolderOfAnotherUserIsRefused) {
    fs::path theirs = "/";
    // As root, "/" is root's own, so a new folder is given to uid and gid 65534 to act as another
    // user's.
    if (::geteuid() == 0) {
        theirs = folder_ / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    const std::string refusal = "The port folder " + theirs.string() +
                                " belongs to another user. Set TASTRA_PORT (or --port) to a "
                                "folder of your own.";
    const std::string bin = Quoted(TASTRA_BIN);
    const std::string port = Quoted(theirs.string());
    // Keypad commands print the refusal on stderr after "tastra: " and leave stdout empty. port
    // check instead prints it on stdout as an indented reason under "cannot run", with stderr
    // empty. Every case exits 1.
    struct Case {
        std::string command;
        std::string out;
        std::string err;
    } cases[] = {
        {bin + " keypad list --port " + port, "", "tastra: " + refusal + "\n"},
        {bin + " keypad plug demo --port " + port, "", "tastra: " + refusal + "\n"},
        {"env TASTRA_PORT=" + port + " " + bin + " port check",
         "simulated keypads in " + theirs.string() + ": cannot run\n  " + refusal + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome run = harness::Run(c.command, folder_ / "stderr");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    if (::geteuid() == 0) {
        // Only as root is the test's own folder the refused one; finding it empty shows the
        // command created nothing before refusing.
        EXPECT_TRUE(fs::is_empty(theirs)) << "nothing was made in it";
    }
}

} // namespace

namespace {

// `tastra port check` and `tastra keypad` with TASTRA_PORT naming a device. The one-time set-up
// of a PS/2 port that the check looks for (the udev rule, the group, the kernel parameters) is
// looked for below a root of the test's: by default one where all of it is done.
class PortCli : public KeypadCli {
protected:
    // The default set-up root has the rule in usr/lib/udev/rules.d, a tastra group with the
    // process's gid and the login as a member, and both kernel parameters. With it, a PS/2 check
    // finds nothing missing unless a test points setUp_ at another root.
    void SetUp() override {
        KeypadCli::SetUp();
        setUp_ = folder_ / "set-up";
        SetUpRoot(setUp_, {"usr/lib/udev/rules.d"},
                  "tastra:x:" + std::to_string(::getgid()) + ":" + Login() + "\n",
                  "quiet i8042.direct=1 tastra.keypad\n");
    }

    // A root with the rule in `ruleFolders`, the group file `groups` (none when empty) and the
    // kernel command line `cmdline`.
    static void SetUpRoot(const fs::path& root, const std::vector<std::string>& ruleFolders,
                          const std::string& groups, const std::string& cmdline) {
        // Each listed folder gets its own copy of the rule. An empty list leaves no rule anywhere
        // under the root.
        for (const std::string& folder : ruleFolders) {
            fs::create_directories(root / folder);
            std::ofstream(root / folder / "70-tastra.rules") << "# the rule\n";
        }
        // etc and proc always exist even when no group file is written, so only the file itself is
        // absent.
        fs::create_directories(root / "etc");
        fs::create_directories(root / "proc");
        if (!groups.empty())
            std::ofstream(root / "etc/group") << "root:x:0:\n" << groups;
        std::ofstream(root / "proc/cmdline") << cmdline;
    }

    // Name of the real uid from the passwd database; when there is no entry, the numeric uid
    // stands in as the name.
    static std::string Login() {
        const passwd* user = ::getpwuid(::getuid());
        return user ? user->pw_name : std::to_string(::getuid());
    }

    // user is a raw prefix put in front of env: a setpriv call, a cd with "&& ", or a variable
    // assignment. It must end in a space. XDG_DATA_HOME keeps the default port folder inside
    // folder_, and setUp_ is read at call time.
    Outcome Run(const std::string& port, const std::string& args, const std::string& user = "") {
        return harness::Run(user + "env TASTRA_PORT=" + Quoted(port) +
                                " XDG_DATA_HOME=" + Quoted((folder_ / "data").string()) +
                                " TASTRA_TEST_SETUP_ROOT=" + Quoted(setUp_.string()) + " " +
                                Quoted(TASTRA_BIN) + " " + args,
                            folder_ / "stderr");
    }

    // Tests may change setUp_ between runs; each Run uses its value at that moment.
    fs::path setUp_;
};

TEST_F(PortCli, PortCheckNamesThePortAndEveryReasonItCannotRun) {
    // This path is never created, so every serio case reports no such device.
    const std::string missing = (folder_ / "serio_raw0").string();
    // A folder is a simulated port and exits 0. /dev/null exists but is not a tty. "96OO" holds
    // letters, so it is refused as a speed and the header leaves out the baud.
    struct Case {
        std::string port;
        int exitCode;
        std::string out;
    } cases[] = {
        {port_.string(), 0, "simulated keypads in " + port_.string() + ": ready\n"},
        {"serio:" + missing, 1,
         "serio device " + missing + ": cannot run\n  " + missing +
             ": no such device; bind the keypad's port to serio_raw (see \"Programming real "
             "keypads\" in the README)\n"},
        {"serial:/dev/null@9600", 1,
         "serial bridge /dev/null at 9600 baud: cannot run\n  /dev/null: not a terminal; a "
         "serial bridge is a tty such as /dev/ttyUSB0\n"},
        {"serial:/dev/ttyUSB0@96OO", 1,
         "serial bridge /dev/ttyUSB0: cannot run\n  TASTRA_PORT=serial:/dev/ttyUSB0@96OO: "
         "\"96OO\" is no serial speed (for example 9600, 115200, 230400)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Outcome check = Run(c.port, "port check");
        EXPECT_EQ(check.exitCode, c.exitCode);
        EXPECT_EQ(check.out, c.out);
    }
}

// A PS/2 port that cannot run is told first what its one-time set-up lacks, in the order it is
// done; a port that can run, or a bridge, is not. The user is an ordinary one (root needs no
// group, and is told nothing about it): as root, the command runs as nobody.
TEST_F(PortCli, PortCheckNamesWhatTheSetUpOfAPs2PortLacks) {
    // As root, the serio checks run as uid 65534, so that the group messages an ordinary user gets
    // can be tested.
    const bool asNobody = ::getuid() == 0;
    const std::string user = asNobody ? "nobody" : Login();
    const std::string ownGroup = std::to_string(asNobody ? 65534 : ::getgid());
    const std::string switchUser =
        asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // mkdtemp made folder_ private to its owner. Group and others need read and exec so a command
    // running as nobody can reach the set-up roots inside it.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    // Expected reasons, one printed line each. The three parameter messages share the GRUB tail.
    const std::string rule =
        "the udev rule 70-tastra.rules is not installed (in /usr/lib/udev/rules.d or "
        "/etc/udev/rules.d); install the tastra package, or copy the suite's "
        "dist/70-tastra.rules into /etc/udev/rules.d";
    const std::string group = "the group tastra does not exist; install the tastra package, or "
                              "create it with sudo groupadd --system tastra";
    const std::string notMember = "you (" + user +
                                  ") are not in the group tastra; sudo usermod "
                                  "-aG tastra " +
                                  user + ", then log in again";
    const std::string notInSession = "you (" + user +
                                     ") are in the group tastra, but this "
                                     "session began before you joined it; log in again";
    const std::string grub = " to GRUB_CMDLINE_LINUX_DEFAULT in /etc/default/grub, run sudo "
                             "update-grub and reboot";
    const std::string bothParameters =
        "Linux was started without the kernel parameters i8042.direct=1 tastra.keypad; add them" +
        grub;
    const std::string keypadParameter =
        "Linux was started without the kernel parameter tastra.keypad; add it" + grub;
    const std::string directParameter =
        "Linux was started without the kernel parameter i8042.direct=1; add it" + grub;
    const std::string full = "i8042.direct=1 tastra.keypad";

    // The reasons come in set-up order: rule, group, membership, parameters. The third case counts
    // "i8042.direct" with no value and "tastra.keypad=serio0" as given, since no parameter line is
    // expected. The fourth counts "i8042.direct=0" as missing, and its group-is-own-gid setup,
    // with no members, raises nothing about the group.
    struct Case {
        const char* name;
        std::vector<std::string> ruleFolders;
        std::string groups;
        std::string cmdline;
        std::vector<std::string> missing;
    } cases[] = {
        {"nothing done", {}, "", "quiet", {rule, group, bothParameters}},
        {"the package installed, nothing more",
         {"usr/lib/udev/rules.d"},
         "tastra:x:996:\n",
         "quiet",
         {notMember, bothParameters}},
        {"the rule copied by hand, the group joined in another session",
         {"etc/udev/rules.d"},
         "tastra:x:4242:root," + user + "\n",
         "BOOT_IMAGE=/vmlinuz i8042.direct tastra.keypad=serio0",
         {notInSession}},
        {"the group is the user's own",
         {"lib/udev/rules.d"},
         "tastra:x:" + ownGroup + ":\n",
         "i8042.direct=0 tastra.keypad=1",
         {directParameter}},
        {"only the keyboard port given",
         {"usr/local/lib/udev/rules.d"},
         "tastra:x:" + ownGroup + ":" + user + "\n",
         "i8042.direct=1",
         {keypadParameter}},
        {"all done",
         {"usr/lib/udev/rules.d"},
         "tastra:x:" + ownGroup + ":" + user + "\n",
         full,
         {}},
    };
    const std::string missing = (folder_ / "serio_raw0").string();
    // The device line always ends the output, because the serio path never exists, however
    // complete the set-up is.
    const std::string device = "  " + missing +
                               ": no such device; bind the keypad's port to serio_raw (see "
                               "\"Programming real keypads\" in the README)\n";
    int roots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per case keeps files from one case out of the next; the counter names them
        // root1 to root6.
        setUp_ = folder_ / ("root" + std::to_string(++roots));
        SetUpRoot(setUp_, c.ruleFolders, c.groups, c.cmdline);
        std::string expected = "serio device " + missing + ": cannot run\n";
        for (const std::string& line : c.missing)
            expected += "  " + line + "\n";
        const Outcome check = Run("serio:" + missing, "port check", switchUser);
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_EQ(check.out, expected + device);
    }

    // A port that can run needs nothing more; a bridge is not a PS/2 port.
    setUp_ = folder_ / "root1";
    // root1 is the "nothing done" root, yet a folder port is ready: the set-up is not looked at
    // for a simulated port.
    EXPECT_EQ(Run(port_.string(), "port check").out,
              "simulated keypads in " + port_.string() + ": ready\n");
    // A serial bridge gets only its own reason, even under the empty set-up.
    EXPECT_EQ(Run("serial:/dev/null@9600", "port check", switchUser).out,
              "serial bridge /dev/null at 9600 baud: cannot run\n  /dev/null: not a terminal; a "
              "serial bridge is a tty such as /dev/ttyUSB0\n");
    // Root is told what the machine lacks, not to join the group.
    if (asNobody) {
        setUp_ = folder_ / "root2";
        // root2 is the "package installed" root, with the user not a member. Run as root, without
        // switchUser, the output keeps the parameter line but has no group line.
        const Outcome root = Run("serio:" + missing, "port check");
        EXPECT_EQ(root.out,
                  "serio device " + missing + ": cannot run\n  " + bothParameters + "\n" + device);
    }
}

TEST_F(PortCli, KeypadsLiveInTheDefaultFolderWhenADeviceIsSelected) {
    // A device port makes keypad commands use the default folder under XDG_DATA_HOME, where list
    // creates demo.
    const Outcome list = Run("serio:/dev/serio_raw0", "keypad list");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(fs::exists(folder_ / "data" / "tastra" / "port" / "demo.keypad"));
    const Outcome serve = Run(port_.string(), "keypad serve nothing");
    EXPECT_EQ(serve.exitCode, 1);
    // serve fails with exit 1 on an unknown keypad before writing anything to stdout.
    EXPECT_NE(serve.err.find("no keypad \"nothing\""), std::string::npos) << serve.err;
    EXPECT_EQ(serve.out, "") << "no terminal was opened";
}

// --port takes what TASTRA_PORT takes, after the command or before it; a value that names no
// port is a usage error that names the value and says why, and the command does nothing.
TEST_F(PortCli, PortOptionRefusesAValueThatNamesNoPort) {
    // The station folder is named through TASTRA_STATION so its absence can be checked at the end.
    const std::string station = (folder_ / "station").string();
    struct Case {
        std::string value;
        std::string why;
    } cases[] = {
        {"", "--port: an empty value names no port"},
        {"serial:", "--port: serial: names no device"},
        {"serio:", "--port: serio: names no device"},
        {"serial:/dev/ttyUSB0@96OO",
         "--port: serial:/dev/ttyUSB0@96OO: \"96OO\" is no serial speed"},
        {"seria:/dev/ttyUSB0", "--port: \"seria:/dev/ttyUSB0\" is no port; give a folder of "
                               "simulated keypads, serio:PATH, serio:PORT or serial:PATH[@BAUD]"},
    };
    for (const Case& c : cases) {
        // The same value is given after a subcommand, before the command, in the --port= form, and
        // after "keypad list".
        for (const std::string& command :
             {"identify --port " + Quoted(c.value), "--port " + Quoted(c.value) + " read x.TSP",
              "--port=" + Quoted(c.value) + " port check",
              "keypad list --port " + Quoted(c.value)}) {
            SCOPED_TRACE(command);
            const Outcome run =
                Run(port_.string(), command, "TASTRA_STATION=" + Quoted(station) + " ");
            EXPECT_EQ(run.exitCode, 2);
            // "--port=" alone is refused by the parser before the value is looked at.
            const bool bare = c.value.empty() && command.starts_with("--port=");
            // rfind with position 0 returns 0 only when err starts with the text, so this checks
            // the prefix of stderr.
            EXPECT_EQ(run.err.rfind("tastra: " + (bare ? std::string("--port: ") : c.why), 0), 0u)
                << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(station)) << "no command came as far as the station";
    // TASTRA_PORT names port_, but no refused command got as far as creating it.
    EXPECT_FALSE(fs::exists(port_)) << "nor to the port folder";

    // A well-formed device value is still a usage error (2) for a command that works on a folder.
    const Outcome device = Run(port_.string(), "keypad plug demo --port serio:serio0");
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_EQ(
        device.err.rfind("tastra: --port: serio:serio0 is a device; this command works on a folder "
                         "of simulated keypads",
                         0),
        0u)
        << device.err;
}

// A good value chooses the folder the keypad commands work on, wherever it stands, and a relative
// one is taken from where the command runs.
TEST_F(PortCli, PortOptionChoosesTheFolderOfTheKeypadCommands) {
    // In the third command "other" is relative and resolves to this folder because of the cd
    // prefix.
    const fs::path other = folder_ / "other";
    for (const std::string& command :
         {"keypad create spare --model 4 --port " + Quoted(other.string()),
          "--port " + Quoted(other.string()) + " keypad plug spare",
          std::string("--port=other keypad fault spare slow 5")}) {
        SCOPED_TRACE(command);
        const Outcome run = Run(port_.string(), command, "cd " + Quoted(folder_.string()) + " && ");
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    const Outcome list = Run(port_.string(), "keypad list --port " + Quoted(other.string()));
    // Fields are tab-separated. The new folder gets blank and demo on first use, and spare carries
    // the mark because it was plugged after demo.
    EXPECT_EQ(Lines(list.out), (std::vector<std::string>{
                                   "  blank\tmodel 4\trev 01.0A\t0 key records",
                                   "  demo\tmodel 4\trev 01.0A\t11 key records",
                                   "* spare\tmodel 4\trev 01.0A\t0 key records\tfaults: slow 5"}));
    // TASTRA_PORT still names port_, but --port overrode it in every command.
    EXPECT_FALSE(fs::exists(port_)) << "TASTRA_PORT's folder was not touched";
}

} // namespace
