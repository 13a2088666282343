// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra port list` as a user runs it, on a system of the test's own: a sysfs with serio ports,
// and a /dev whose serial devices are a simulated bridge and a terminal on which nothing answers.
#include <Command.h>
#include <FakeSysfs.h>
#include <ServedKeypad.h>
#include <TempFolder.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include <pty.h>
#include <unistd.h>

namespace tastra {
namespace {

namespace fs = std::filesystem;
using harness::Quoted;

// Builds a whole system under the test's temp folder: a fake sysfs in root/sys and a fake /dev in
// root/dev. TASTRA_TEST_SETUP_ROOT then points the binary at that root, so port list sees these
// ports rather than the machine's. A simulated bridge and a silent terminal stand behind the
// serial names. Each test gets its own copy.
class PortList : public ::testing::Test {
protected:
    void SetUp() override {
        // serio0 is the keypad's, serio1 a keyboard's (not listed), serio2 translated.
        harness::FakeSysfs sys(temp / "root" / "sys");
        sys.AddPort("serio0");
        sys.BindRaw("serio0", "serio_raw0", makedev(10, 58));
        sys.AddPort("serio1");
        sys.Bind("serio1", "atkbd");
        sys.AddPort("serio2", "06");
        sys.BindRaw("serio2", "serio_raw1", makedev(10, 57));
        // The bridge under the rule's name and the kernel's; a silent terminal beside it.
        ASSERT_EQ(::openpty(&master_, &slave_, silent_, nullptr, nullptr), 0);
        fs::create_directories(dev_);
        // The bridge gets two names. The list must show it once, by its tastra-bridge name, even
        // when it is selected through ttyUSB0.
        fs::create_symlink(bridge_.Path(), dev_ / "tastra-bridge");
        fs::create_symlink(bridge_.Path(), dev_ / "ttyUSB0");
        fs::create_symlink(silent_, dev_ / "ttyACM0");
        fs::create_directories(temp / "line-a");
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }

    // env sets the variables for the child process only. XDG_DATA_HOME decides the default port
    // folder, which is temp/data/tastra/port.
    harness::Outcome List(const std::string& port, const std::string& args = "") {
        return harness::Run("env TASTRA_PORT=" + Quoted(port) +
                                " XDG_DATA_HOME=" + Quoted((temp / "data").string()) +
                                " TASTRA_TEST_SETUP_ROOT=" + Quoted((temp / "root").string()) +
                                " " + Quoted(TASTRA_BIN) + " port list " + args,
                            temp / "err");
    }

    // temp must stay declared first: members are initialized in declaration order, and dev_ and
    // bridge_ are built from it.
    harness::TempFolder temp{"port-list"};
    fs::path dev_ = temp / "root" / "dev";
    // The bridge runs the binary with the arguments bridge simulate demo. Its Path() is the device
    // that both /dev links point at.
    harness::ServedKeypad bridge_{TASTRA_BIN, temp / "bridge-keypads",
                                  std::vector<std::string>{"bridge", "simulate", "demo"}};
    int master_ = -1;
    int slave_ = -1;
    char silent_[256] = {};
};

TEST_F(PortList, ListsEachPortOnceWithTheValueThatSelectsItAndMarksTheSelectedOne) {
    const std::string folder = (temp / "line-a").string();
    const std::string bridge = "serial:" + (dev_ / "tastra-bridge").string();
    const std::string silent = "serial:" + (dev_ / "ttyACM0").string();
    const std::string defaultFolder = (temp / "data" / "tastra" / "port").string();
    // A selected row starts with "* ", any other with two spaces; value and description are joined
    // with "|" for comparison.
    const auto line = [](bool mark, const std::string& value, const std::string& what) {
        return std::string(mark ? "* " : "  ") + value + "|" + what;
    };
    const std::string bridgeText = "Tastra bridge firmware 2.0 on " + bridge_.Path();
    struct Case {
        std::string port;
        std::string args;
        std::vector<std::string> lines;
    } cases[] = {
        {folder,
         "",
         {line(false, defaultFolder, "simulated keypads, made with demo plugged in on first use"),
          line(true, folder, "simulated keypads, none plugged in"),
          line(false, "serio:serio0", "serio port serio0, device /dev/serio_raw0"),
          line(false, "serio:serio2",
               "serio port serio2, device /dev/serio_raw1; its bytes are translated (start Linux "
               "with i8042.direct=1)"),
          line(false, bridge, bridgeText)}},
        // The bridge selected by another of its names; the silent terminal shown with -v.
        {"serial:" + (dev_ / "ttyUSB0").string(),
         "-v",
         {line(false, defaultFolder, "simulated keypads, made with demo plugged in on first use"),
          line(false, "serio:serio0", "serio port serio0, device /dev/serio_raw0"),
          line(false, "serio:serio2",
               "serio port serio2, device /dev/serio_raw1; its bytes are translated (start Linux "
               "with i8042.direct=1)"),
          line(true, bridge, bridgeText),
          line(false, silent,
               "no bridge answers on " + (dev_ / "ttyACM0").string() +
                   ": is it the bridge's port? If it is, flash its firmware with tastra bridge "
                   "flash")}},
        // A selected port that is not there is listed all the same, and says so.
        {"serio:serio7",
         "",
         {line(false, defaultFolder, "simulated keypads, made with demo plugged in on first use"),
          line(false, "serio:serio0", "serio port serio0, device /dev/serio_raw0"),
          line(false, "serio:serio2",
               "serio port serio2, device /dev/serio_raw1; its bytes are translated (start Linux "
               "with i8042.direct=1)"),
          line(false, bridge, bridgeText),
          line(true, "serio:serio7", "serio port serio7: not found (tastra port check says why)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + " " + c.args);
        const harness::Outcome text = List(c.port, c.args);
        ASSERT_EQ(text.exitCode, 0) << text.err;
        // The values stand in a column; the test compares value and description.
        std::vector<std::string> got;
        for (const std::string& row : harness::Lines(text.out)) {
            // The search starts at 2, past the marker, so the gap is the first double space after
            // the value. For example, "  serio:serio0    serio port serio0, ..." becomes "
            // serio:serio0|serio port serio0, ...".
            const std::size_t gap = row.find("  ", 2);
            ASSERT_NE(gap, std::string::npos) << row;
            got.push_back(row.substr(0, gap) + "|" + row.substr(row.find_first_not_of(' ', gap)));
        }
        EXPECT_EQ(got, c.lines);

        // The JSON form must list the same ports in the same order, with selected, port and
        // description fields matching each text row.
        const harness::Outcome json = List(c.port, c.args + " --json");
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const auto list = nlohmann::json::parse(json.out);
        ASSERT_EQ(list.size(), c.lines.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(line(list[i]["selected"], list[i]["port"], list[i]["description"]),
                      c.lines[i]);
    }
    // The default folder is listed as made on first use; listing alone must not make it.
    EXPECT_FALSE(fs::exists(defaultFolder)) << "listing makes no port folder";
}

} // namespace
} // namespace tastra
