// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge flash` and `tastra port check` on a bridge, as a user runs them: a fake board on
// a pseudo-terminal and a fake avrdude on PATH that records how it was called and fails at the
// speeds a test chooses.
#include <Command.h>
#include <FakeBridgeBoard.h>
#include <TempFolder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace tastra;
using harness::FakeBridgeBoard;
using Strings = std::vector<std::string>;
using harness::Outcome;
using harness::Quoted;
using harness::ReadFile;

class BridgeFlashCli : public ::testing::Test {
protected:
    // The fake avrdude sees the arguments in Call's order, so $7$8 is "-b115200". The pattern
    // ${f%%:*} cuts each entry at its first colon, so "115200:signature" matches at 115200. An
    // empty FAKE_AVRDUDE_FAILS runs no loop and exits 0.
    BridgeFlashCli() {
        // bin is put before the inherited PATH, so tastra finds this script instead of any
        // installed avrdude.
        fs::create_directories(temp / "bin");
        // Records its arguments, one call a line; fails at the speeds FAKE_AVRDUDE_FAILS names
        // (BAUD or BAUD:WHY), saying what avrdude 7 or 6 says when no bootloader answers, the
        // chip is another, or the image read back differs.
        std::ofstream(temp / "bin/avrdude")
            << "#!/bin/sh\n"
               "echo \"$*\" >> \"$FAKE_AVRDUDE_LOG\"\n"
               "for f in $FAKE_AVRDUDE_FAILS; do\n"
               "  [ \"$7$8\" = \"-b${f%%:*}\" ] || continue\n"
               "  case \"$f\" in\n"
               "  *:signature) printf '%s\\n' 'avrdude: Device signature = 1E 95 14 (probably "
               "m328)' "
               "'avrdude error: expected signature for ATmega328P is 1E 95 0F' "
               "'        double check chip or use -F to override this check' >&2 ;;\n"
               "  *:signature6) printf '%s\\n' 'avrdude: Device signature = 0x1e9514' "
               "'avrdude: Expected signature for ATmega328P is 1E 95 0F' "
               "'         Double check chip, or use -F to override this check.' >&2 ;;\n"
               "  *:verify) printf '%s\\n' "
               "'avrdude: verification error, first mismatch at byte 0x0000' "
               "'        0x0c != 0xff' 'avrdude error: verification mismatch' >&2 ;;\n"
               "  *:verify6) printf '%s\\n' "
               "'avrdude: verification error, first mismatch at byte 0x0000' "
               "'         0x0c != 0xff' 'avrdude: verification error; content mismatch' >&2 ;;\n"
               "  *) printf '%s\\n' "
               "'avrdude: stk500_getsync() attempt 10 of 10: not in sync: resp=0x00' >&2 ;;\n"
               "  esac\n"
               "  exit 1\n"
               "done\n"
               "exit 0\n";
        ::chmod((temp / "bin/avrdude").c_str(), 0755);
        // The fake avrdude never reads the image. It only has to exist, so that --image names a
        // file and its path can appear in the logged call.
        std::ofstream(hex) << ":00000001FF\n";
    }

    // `tastra ARGS` with the fake avrdude first on PATH and TASTRA_PORT as given.
    Outcome Tastra(const std::string& args, const std::string& port = "",
                   const std::string& fails = "") {
        // This is a shell prefix of assignments, so every value is quoted. The shell expands
        // "$PATH" itself, which keeps the real path behind the fake folder.
        const std::string env = "PATH=" + Quoted((temp / "bin").string()) + ":\"$PATH\" " +
                                "FAKE_AVRDUDE_LOG=" + Quoted(log.string()) + " " +
                                "FAKE_AVRDUDE_FAILS=" + Quoted(fails) + " " +
                                "TASTRA_PORT=" + Quoted(port) + " ";
        // Standard error goes through a file in the temporary folder, so each Outcome carries the
        // exit code, the output and the errors apart.
        return harness::Run(env + Quoted(TASTRA_BIN) + " " + args, temp / "stderr");
    }
    // The log file appears only when avrdude runs. A missing log therefore means no call at all,
    // and each line is one call.
    Strings Calls() const { return fs::exists(log) ? harness::Lines(ReadFile(log)) : Strings{}; }
    // This must match "$*" as the script logs it: the arguments joined by single spaces, in
    // exactly this order.
    std::string Call(const std::string& device, int baud) const {
        return "-p atmega328p -c arduino -P " + device + " -b " + std::to_string(baud) +
               " -D -U flash:w:" + hex.string() + ":i";
    }

    // temp is declared first because log and hex are built from it, and members are initialised in
    // the order they are declared.
    harness::TempFolder temp{"bridge-cli"};
    const fs::path log = temp / "avrdude.log";
    const fs::path hex = temp / "bridge.hex";
};

// Another speed is tried only when no bootloader answered; a chip that is not an ATmega328P and
// an image that does not verify are said at once, each with its fix, in avrdude 7's words and 6's.
TEST_F(BridgeFlashCli, FlashTriesTheOlderBootloaderAndChecksTheGreeting) {
    const std::string noBootloader =
        "avrdude could not flash the board on PATH at 115200 or 57600 baud: is it an ATmega328P "
        "board with its bootloader? A board without automatic reset needs its reset button "
        "pressed as avrdude starts";
    // The signature is inserted as avrdude printed it, so the 7 and 6 cases expect different
    // wording in the same message.
    const auto notThisChip = [](const std::string& signature) {
        return "the board on PATH is not an ATmega328P (its chip's signature is " + signature +
               "; an ATmega328P's is 1E 95 0F): use an ATmega328P board (Arduino Nano/Uno), or "
               "check that the board chosen is the one plugged in";
    };
    const std::string notVerified =
        "the image written to the board on PATH did not verify (avrdude read back other bytes "
        "than it wrote): flash it again; if it fails again, check the USB cable and the board's "
        "power (another cable, another USB port, no unpowered hub)";
    struct Case {
        const char* name;
        std::string fails; // speeds at which avrdude fails, and why
        std::vector<int> bauds;
        int exitCode;
        // PATH is a placeholder. The loop replaces its first occurrence with the fake board's
        // device path.
        std::string error; // the last line of the standard error, PATH for the device
    } cases[] = {
        {"today's bootloader", "", {115200}, 0, ""},
        {"an older bootloader", "115200", {115200, 57600}, 0, ""},
        {"no bootloader", "115200 57600", {115200, 57600}, 1, noBootloader},
        {"another chip", "115200:signature", {115200}, 1, notThisChip("1E 95 14 (probably m328)")},
        {"another chip, avrdude 6", "115200:signature6", {115200}, 1, notThisChip("0x1e9514")},
        {"another chip, older bootloader",
         "115200 57600:signature",
         {115200, 57600},
         1,
         notThisChip("1E 95 14 (probably m328)")},
        {"no verify", "115200:verify", {115200}, 1, notVerified},
        {"no verify, avrdude 6", "115200:verify6", {115200}, 1, notVerified},
    };
    // Take the case "another chip, older bootloader". At 115200 the script gives the default sync
    // failure, so 57600 is tried. That hits the signature error, so there is no third speed, and
    // the error is the chip's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the log keeps Calls to this case's avrdude runs only.
        fs::remove(log);
        // A fresh board for each case, so no case sees a board an earlier run left behind.
        FakeBridgeBoard board({});
        board.Start();
        const Outcome run = Tastra(
            "bridge flash --image " + Quoted(hex.string()) + " " + board.Path(), "", c.fails);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        Strings calls;
        for (int baud : c.bauds)
            calls.push_back(Call(board.Path(), baud));
        EXPECT_EQ(Calls(), calls);
        const Strings out = harness::Lines(run.out);
        // At least two lines are required before out[0] is read; the retry check below guards
        // out[2] itself.
        ASSERT_GE(out.size(), 2u) << run.out;
        EXPECT_EQ(out[0], "flashing Tastra bridge firmware 2.0 into an ATmega328P board "
                          "(Arduino Nano/Uno) on " +
                              board.Path());
        // The third line reports a retry exactly when two speeds were tried, and never otherwise.
        EXPECT_EQ(out.size() > 2 && out[2].starts_with("no bootloader answered at 115200"),
                  c.bauds.size() == 2)
            << run.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(out.back(),
                      "the bridge on " + board.Path() + " runs Tastra bridge firmware 2.0");
            // After a retry, the only error text is the sync line the script printed at 115200. A
            // first-try success leaves the errors empty.
            EXPECT_EQ(run.err, c.bauds.size() == 2 ? "avrdude: stk500_getsync() attempt 10 of 10: "
                                                     "not in sync: resp=0x00\n"
                                                   : "")
                << "avrdude's words, and nothing of ours";
        } else {
            std::string error = c.error;
            // The error is a copy, so the case table keeps its placeholder for any later use.
            error.replace(error.find("PATH"), 4, board.Path());
            const Strings err = harness::Lines(run.err);
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back(), "tastra: bridge flash: " + error);
            // The check goes on the last line only, while avrdude's lines come before it
            // untouched.
            EXPECT_TRUE(run.err.starts_with("avrdude: ")) << "avrdude's own words come first";
        }
    }
}

TEST_F(BridgeFlashCli, FlashTakesTastraPortsDeviceAndRefusesWhatCannotWork) {
    FakeBridgeBoard board({});
    board.Start();
    // No device is given on the command line, so tastra takes it from TASTRA_PORT's serial
    // setting. It must make one call, at 115200.
    const Outcome fromSetting =
        Tastra("bridge flash --image " + Quoted(hex.string()), "serial:" + board.Path());
    EXPECT_EQ(fromSetting.exitCode, 0) << fromSetting.out << fromSetting.err;
    EXPECT_EQ(Calls(), Strings{Call(board.Path(), 115200)});

    // The log is cleared so that the check after the two refusals sees only what they did.
    fs::remove(log);
    const Outcome noImage =
        Tastra("bridge flash --image " + Quoted((temp / "none.hex").string()) + " " + board.Path());
    EXPECT_EQ(noImage.exitCode, 1);
    EXPECT_EQ(noImage.err,
              "tastra: bridge flash: " + (temp / "none.hex").string() + ": no such file\n");
    // /dev/null exists but is no terminal, so it is refused before avrdude runs.
    const Outcome notATty = Tastra("bridge flash --image " + Quoted(hex.string()) + " /dev/null");
    EXPECT_EQ(notATty.exitCode, 1);
    EXPECT_EQ(notATty.err, "tastra: bridge flash: /dev/null: not a terminal; a serial bridge is "
                           "a tty such as /dev/ttyUSB0\n");
    EXPECT_EQ(Calls(), Strings{}) << "avrdude never ran";

    // Flashed, but what is on the port does not greet.
    FakeBridgeBoard silent({.GreetOnReset = false, .AnswerSync = false});
    silent.Start();
    const Outcome noGreeting =
        Tastra("bridge flash --image " + Quoted(hex.string()) + " " + silent.Path());
    EXPECT_EQ(noGreeting.exitCode, 1);
    EXPECT_EQ(noGreeting.err, "tastra: bridge flash: the board was flashed but does not greet: "
                              "no bridge answers on " +
                                  silent.Path() +
                                  ": is it the bridge's port? If it is, flash its firmware with "
                                  "tastra bridge flash\n");
}

TEST_F(BridgeFlashCli, PortCheckNamesTheFirmwareAndWhetherAKeypadAnswers) {
    struct Case {
        const char* name;
        bool keypad;
        int exitCode;
        std::vector<std::string> lines; // PATH for the device
    } cases[] = {
        {"a keypad",
         true,
         0,
         {"serial bridge PATH at 115200 baud: ready",
          "  Tastra bridge firmware 2.0; a keypad answers",
          "  reset cause: reset pin (its button, or the serial port's opening)", "  clock: 16 MHz",
          "  clock line: high, data line: high",
          "  clock and data are high at rest: the pull-ups and the power are there",
          "  a keypad answers its reset"}},
        {"no keypad",
         false,
         1,
         {"serial bridge PATH at 115200 baud: cannot run",
          "  Tastra bridge firmware 2.0; no keypad answers",
          "  reset cause: reset pin (its button, or the serial port's opening)", "  clock: 16 MHz",
          "  clock line: high, data line: high",
          "  serial bridge PATH: the keypad does not clock (byte 0xFF was not sent): is it "
          "plugged in?",
          "  clock and data are high at rest: the pull-ups and the power are there",
          "  nothing on the wire answers a reset: check the socket's wiring: clock (socket pin 5) "
          "to D2, data (socket pin 1) to D4, +5 V (pin 4) to 5V, ground (pin 3) to GND"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBridgeBoard board({});
        // The board's reply to each delivered message is decided here. With no keypad, the error
        // carries the first byte delivered, which the expected line shows as 0xFF. The callback is
        // set before Start so that it is in place for the first delivery.
        board.OnDelivered = [&](const FakeBridgeBoard::Bytes& bytes) {
            return c.keypad ? board.Keys({0xFA}) : board.Error(TB_ERR_NO_CLOCK, bytes[0]);
        };
        board.Start();
        // Only the exit code and the standard output are checked; the errors are printed on
        // failure to help find the cause.
        const Outcome run = Tastra("port check", "serial:" + board.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        Strings expected;
        // The line is taken by value, so replacing PATH leaves the case table unchanged.
        for (std::string line : c.lines) {
            if (const auto at = line.find("PATH"); at != std::string::npos)
                line.replace(at, 4, board.Path());
            expected.push_back(line);
        }
        // The whole output is compared line by line, so an extra or reordered line fails too.
        EXPECT_EQ(harness::Lines(run.out), expected);
    }
}

} // namespace
