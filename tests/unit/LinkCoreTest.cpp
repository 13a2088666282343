// SPDX-License-Identifier: GPL-3.0-or-later
// The link's main paths against Padlink's real core and the simulated keypad, in virtual time:
// identify, read, write in both flavours, compare and the keyboard protection, with the keypads'
// own images as the proof of what reached them.
#include <CoreBridge.h>
#include <FakeLinkEnvironment.h>
#include <LinkSeam.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tastra::link {
namespace {

using harness::CoreLink;
using portgate::KeypadImage;
using testing::LinkSeam;
using testing::ReadWhole;
using testing::WriteWhole;

// What a keypad holds that a write can change: its programming, not its hardware.
bool SameProgramming(const KeypadImage& a, const KeypadImage& b) {
    return a.flags == b.flags && a.delay == b.delay && a.downId == b.downId &&
           a.layers[0] == b.layers[0] && a.layers[1] == b.layers[1];
}

// A keypad of `model` with one key programmed, so that it differs from a blank one.
KeypadImage SmallKeypad(std::uint8_t model, std::uint8_t scanCode) {
    KeypadImage image = portgate::BlankImage(model);
    portgate::KeyRecord key;
    key.hasMacro = true;
    key.makeCount = 1;
    key.macro = {scanCode};
    image.layers[0][3] = key;
    return image;
}

TEST(CoreIdentifyTest, WritesTheScriptEmptiesTheStatusFileAndDecodesTheCapture) {
    CoreLink b;
    ASSERT_TRUE(b.Bound);
    WriteWhole(b.File(protocol::kStatusFile), "GetGen b8 0a 05 02 00 01 0a b8"); // stale
    std::string scriptAtRequest;
    std::string statusAtRequest = "unset";
    b.Env.BeforeRequest = [&](WParam request) {
        ASSERT_EQ(request, protocol::kRunScript);
        scriptAtRequest = ReadWhole(b.File(protocol::kJobScriptFile));
        statusAtRequest = ReadWhole(b.File(protocol::kStatusFile));
    };
    std::optional<tastra::protocol::KeypadIdentity> identity =
        tastra::protocol::KeypadIdentity{"old", "old"};
    ASSERT_TRUE(b.Link.IdentifyKeypad(identity));
    EXPECT_EQ(tastra::protocol::IdentityText(identity), "58-keys, rev 01.0A");
    EXPECT_EQ(scriptAtRequest, "StartDev\r\nClearBuffer\r\nGetGen");
    EXPECT_EQ(statusAtRequest, "");
    EXPECT_TRUE(b.Link.Status().Ready);
    EXPECT_FALSE(b.Env.Busy);
    EXPECT_EQ(LinkSeam::ProgressTicks(b.Link), 0) << "identify leaves the job wait's ticks alone";
}

TEST(CoreIdentifyTest, NamesEachModelAndFailsWithoutAKeypad) {
    struct Case {
        const char* plugged; // nullptr: nothing plugged in
        bool ok;
        const char* identity;
        const char* error;
    };
    const Case cases[] = {
        {"pedal", true, "footpedal, rev 01.0A", ""},
        {"twenty", true, "20-keys, rev 02.03", ""},
        // Without a keypad the general read ends on silence, the run ends as usual and the
        // link finds no record at once (it no longer waits out its own time-out).
        {nullptr, false, "", "Error Reading Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugged ? c.plugged : "nothing");
        CoreLink b;
        ASSERT_TRUE(b.Bound);
        b.Env.AddKeypad("pedal", portgate::BlankImage(1));
        b.Env.AddKeypad("twenty", portgate::BlankImage(2, 0x02, 0x03));
        if (c.plugged)
            b.Env.Plug(c.plugged);
        else
            b.Env.Unplug();
        LinkSeam::SetLastFailure(b.Link, "");
        std::optional<tastra::protocol::KeypadIdentity> identity;
        EXPECT_EQ(b.Link.IdentifyKeypad(identity), c.ok);
        EXPECT_EQ(tastra::protocol::IdentityText(identity), c.identity);
        EXPECT_EQ(b.Link.Status().LastFailure, c.error);
        EXPECT_TRUE(b.Link.Status().Ready);
    }
}

// A keypad read and written into another: the copy's whole purpose, through both flavours.
TEST(CoreCopyTest, ReadThenWriteCopiesTheKeypad) {
    for (const LinkFlavour* flavour : {&kCopyFlavour, &kFactoryFlavour}) {
        SCOPED_TRACE(flavour == &kCopyFlavour ? "copy" : "factory");
        CoreLink b(*flavour);
        ASSERT_TRUE(b.Bound);
        b.Env.AddKeypad("source", SmallKeypad(1, 0x1c));
        b.Env.AddKeypad("target", portgate::BlankImage(1));
        b.Env.Plug("source");
        std::string status;
        ASSERT_TRUE(b.Link.ReadKeypad(status)) << b.Link.Status().LastFailure;
        EXPECT_EQ(status, "Loaded at 10:11:12 16/12/2026");
        EXPECT_NE(ReadWhole(b.File(protocol::kDataFile)).find("SetGen"), std::string::npos);

        b.Env.Plug("target");
        ASSERT_TRUE(b.Link.WriteKeypad(false)) << b.Link.Status().LastFailure;
        EXPECT_TRUE(SameProgramming(b.Env.Keypad("target"), b.Env.Keypad("source")));
        EXPECT_TRUE(b.Env.Questions.empty());
        EXPECT_TRUE(b.Env.Padlink.Boxes.empty()) << b.Env.Padlink.BoxTexts().front();
        EXPECT_EQ(b.Env.Requests, (std::vector<WParam>{protocol::kReadTs, protocol::kCopy}));
    }
}

// The protect switch reaches the keypad in the copy flavour only; the factory flavour writes
// the file as it is, whatever the switch says, and asks nothing.
TEST(CoreProtectTest, TheSwitchReachesTheKeypadInTheCopyFlavourOnly) {
    struct Case {
        const LinkFlavour* flavour;
        bool protect;
        bool keypadProtected;
    };
    const Case cases[] = {
        {&kCopyFlavour, true, true},
        {&kCopyFlavour, false, false},
        {&kFactoryFlavour, true, false},
        {&kFactoryFlavour, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flavour == &kCopyFlavour ? "copy" : "factory") +
                     (c.protect ? " protect" : " unprotect"));
        CoreLink b(*c.flavour);
        ASSERT_TRUE(b.Bound);
        b.Env.AddKeypad("target", portgate::BlankImage(1));
        b.Env.Plug("target");
        const std::string data =
            "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 0a 05 01 00 01 0a b8";
        WriteWhole(b.File(protocol::kDataFile), data);
        ASSERT_TRUE(b.Link.WriteKeypad(c.protect)) << b.Link.Status().LastFailure;
        EXPECT_EQ(b.Env.Keypad("target").flags, c.keypadProtected ? 0x6a : 0x0a);
        EXPECT_TRUE(b.Env.Questions.empty());
    }
}

TEST(CoreProtectTest, ProtectionIsWrittenIntoTheDataFileBeforeTheRequest) {
    CoreLink b;
    ASSERT_TRUE(b.Bound);
    WriteWhole(b.File(protocol::kDataFile),
               "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 0a 05 04 00 01 0a b8");
    std::string atRequest;
    b.Env.BeforeRequest = [&](WParam request) {
        ASSERT_EQ(request, protocol::kCopy);
        atRequest = ReadWhole(b.File(protocol::kDataFile));
    };
    ASSERT_TRUE(b.Link.WriteKeypad(true));
    EXPECT_EQ(atRequest,
              "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 6A 05 04 00 01 0a b8");
    EXPECT_TRUE(b.Env.Questions.empty());
}

// The factory floor locks onto what it read and writes it into keypad after keypad: a read that
// did not bring the whole keypad back leaves nothing to write.
TEST(CoreReadTest, AnIncompleteReadLeavesNothingToWrite) {
    CoreLink b(kFactoryFlavour);
    ASSERT_TRUE(b.Bound);
    KeypadImage dead = SmallKeypad(1, 0x1c);
    dead.faults[portgate::FaultKind::kDeadKey] = 3;
    b.Env.AddKeypad("dead", dead);
    b.Env.Plug("dead");
    std::string status;
    EXPECT_FALSE(b.Link.ReadKeypad(status));
    EXPECT_EQ(b.Link.Status().LastFailure,
              "Incomplete read: 1 key could not be read: key 3 (column 0, row 3), layer 1");
    EXPECT_FALSE(b.Link.WriteKeypad(true));
    EXPECT_EQ(b.Link.Status().LastFailure, "Data file has been deleted, cannot save");
    EXPECT_EQ(b.Env.Requests, std::vector<WParam>{protocol::kReadTs});
}

// A keypad that does not answer the whole read: the job fails with Padlink's own message and the
// reason, and leaves no data file to be written or saved. Without an identity a job goes no
// further than the identification.
TEST(CoreReadTest, AKeypadThatDidNotAnswerLeavesNoData) {
    struct Case {
        const char* name;
        portgate::FaultKind fault;
        int arg;
        bool identified;
        const char* box;   // Padlink's message, when identified
        const char* error; // the link's text, when identified
    };
    using portgate::FaultKind;
    const Case cases[] = {
        {"absent", FaultKind::kAbsent, 0, false, "", ""},
        {"noise 5", FaultKind::kNoise, 5, false, "", ""},
        {"corrupt 14", FaultKind::kCorrupt, 14, false, "", ""},
        {"unplug-after 40", FaultKind::kUnplugAfter, 40, true, "Failed reading key data",
         "keys could not be read"},
        {"dead-key 8", FaultKind::kDeadKey, 8, true, "Failed reading key data",
         "Incomplete read: 1 key could not be read"},
        // Answers later than the general read's idle limit: no identity either.
        {"slow 250", FaultKind::kSlow, 250, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreLink b;
        ASSERT_TRUE(b.Bound);
        KeypadImage pedal = portgate::BlankImage(1);
        pedal.faults[c.fault] = c.arg;
        b.Env.AddKeypad("pedal", pedal);
        b.Env.Plug("pedal");
        std::optional<tastra::protocol::KeypadIdentity> identity;
        ASSERT_EQ(b.Link.IdentifyKeypad(identity), c.identified)
            << tastra::protocol::IdentityText(identity);
        if (!c.identified)
            continue;
        std::string status;
        LinkSeam::SetLastFailure(b.Link, "");
        EXPECT_FALSE(b.Link.ReadKeypad(status));
        EXPECT_NE(b.Link.Status().LastFailure.find(c.error), std::string::npos)
            << b.Link.Status().LastFailure;
        const std::vector<std::string> boxes = b.Env.Padlink.BoxTexts();
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), c.box), boxes.end());
        EXPECT_EQ(b.Env.Padlink.Boxes.back().Caption, "DirAZ");
        EXPECT_FALSE(std::filesystem::exists(b.File(protocol::kDataFile)));
        EXPECT_TRUE(status.empty());
    }
}

// Compare as the windows run it: the source set aside, each keypad under test read over the
// working file and compared with it, the source put back at the end.
TEST(CoreCompareTest, PassesTheSameProgrammingFailsOtherAndRestoresTheSource) {
    CoreLink b;
    ASSERT_TRUE(b.Bound);
    b.Env.AddKeypad("source", SmallKeypad(1, 0x1c));
    b.Env.AddKeypad("same", SmallKeypad(1, 0x1c));
    b.Env.AddKeypad("other", SmallKeypad(1, 0x32));
    b.Env.Plug("source");
    std::string status;
    ASSERT_TRUE(b.Link.ReadKeypad(status)) << b.Link.Status().LastFailure;
    const std::string source = ReadWhole(b.File(protocol::kDataFile));
    ASSERT_TRUE(b.Link.KeepCompareCopy());

    for (const auto& [keypad, expectPass] : {std::pair{"same", true}, std::pair{"other", false}}) {
        SCOPED_TRACE(keypad);
        b.Env.Plug(keypad);
        ASSERT_TRUE(b.Link.ReadKeypad(status)) << b.Link.Status().LastFailure;
        bool passed = !expectPass;
        ASSERT_TRUE(b.Link.CompareWithCopy(passed));
        EXPECT_EQ(passed, expectPass);
    }
    EXPECT_TRUE(b.Link.RestoreFromCompareCopy());
    EXPECT_EQ(ReadWhole(b.File(protocol::kDataFile)), source);
}

// Closing asks the real core to close; the link waits until its window has gone, and the core
// hands the port back to normal keyboard use first.
TEST(CoreCloseTest, CloseServiceEndsThePadlinkItFound) {
    CoreLink b;
    ASSERT_TRUE(b.Bound);
    std::optional<tastra::protocol::KeypadIdentity> identity;
    ASSERT_TRUE(b.Link.IdentifyKeypad(identity));
    b.Link.CloseService();
    EXPECT_TRUE(b.Env.Padlink.Closed());
    EXPECT_FALSE(b.Env.FindWindow(protocol::kServiceTitle));
    EXPECT_EQ(b.Env.Driver.ControllerCommand(), protocol::kControllerNormal);
}

} // namespace
} // namespace tastra::link
