// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs against the simulated keypad in virtual time: identification, full reads of keypads
// of several models, copies into a blank keypad, and the failures a user can meet on the way.
#include <ForwardingPort.h>
#include <PadlinkHarness.h>
#include <ScriptedPort.h>
#include <WorkingFolder.h>

#include <CommandFrames.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ReplyRecord;
using service::TimerId;
using Lines = std::vector<std::string>;

// The simulated port seen through a tap: records what is sent and the key indices the full read
// asks for, and can make the keypad's answers to some reads of one key get lost.
class TapPort final : public harness::ForwardingPort {
public:
    using Op = harness::PortCall::Op;

    explicit TapPort(portgate::PortDriver& inner) : ForwardingPort(inner) {}

    bool ClaimPort(Handle handle) override {
        return Sent(Op::kClaim, {}, ForwardingPort::ClaimPort(handle));
    }
    bool ReleasePort(Handle handle) override {
        return Sent(Op::kRelease, {}, ForwardingPort::ReleasePort(handle));
    }
    bool FlushReceive(Handle handle) override {
        return Sent(Op::kFlush, {}, ForwardingPort::FlushReceive(handle));
    }
    bool SendControllerCommand(Handle handle, std::uint8_t command) override {
        Track(command);
        return Sent(Op::kController, {command},
                    ForwardingPort::SendControllerCommand(handle, command));
    }
    bool SendFrame(Handle handle, std::span<const std::uint8_t> frame) override {
        return Sent(Op::kFrame, {frame.begin(), frame.end()},
                    ForwardingPort::SendFrame(handle, frame));
    }
    bool SendByte(Handle handle, std::uint8_t byte) override {
        Track(byte);
        return Sent(Op::kByte, {byte}, ForwardingPort::SendByte(handle, byte));
    }
    portgate::FetchResult Fetch(Handle handle) override {
        const portgate::FetchResult fetched = ForwardingPort::Fetch(handle);
        if (!muted_ || fetched.Failed)
            return fetched;
        // The whole answer is lost on the wire: whatever has arrived is taken and dropped.
        for (auto more = fetched; !more.Failed && more.Byte;)
            more = ForwardingPort::Fetch(handle);
        return {};
    }

    std::vector<int> KeysRead;
    std::vector<std::string> Sends; // every operation but the fetches, as PortCall::Text()
    int MuteKey = -1;               // this key's record ...
    int MuteFromRead = 0;           // ... from its n-th read on ...
    int MuteReads = 1;              // ... for this many reads never arrives
private:
    // Each byte sent: a key index after a read command is a key read, which may be muted; any
    // other byte ends the muting.
    void Track(std::uint8_t byte) {
        if (lastWasReadKey_) {
            KeysRead.push_back(byte);
            if (byte == MuteKey && ++muteCount_ >= MuteFromRead &&
                muteCount_ < MuteFromRead + MuteReads)
                muted_ = true;
            lastWasReadKey_ = false; // the key index 0xB9 is no read command
        } else {
            muted_ = false;
            lastWasReadKey_ = byte == 0xB9;
        }
    }
    bool Sent(Op kind, std::vector<std::uint8_t> bytes, bool ok) {
        Sends.push_back(
            harness::PortCall{0, portgate::kInvalidHandle, kind, std::move(bytes)}.Text());
        return ok;
    }

    bool lastWasReadKey_ = false;
    bool muted_ = false;
    int muteCount_ = 0;
};

std::string Join(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

Lines Split(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

const std::string kHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";

class ScriptRun : public ::testing::Test {
protected:
    ScriptRun() {
        ports.EnsureReady();
        folder.Write(protocol::kReadScriptFile, "PS2\r\nStartDev\r\nClearBuffer\r\nGetAll\r\nEnd");
        NewProgramLife();
    }

    // A new Padlink: every field starts afresh.
    void NewProgramLife() {
        h.reset();
        h = std::make_unique<PadlinkHarness>(tap, clock, folder.Folder());
        h->Request(protocol::kLoadVxd);
    }

    // The keypad `name`, made from record lines (a model-`model` keypad), plugged in.
    void PlugKeypad(const std::string& name, std::uint8_t model, const std::string& records) {
        portgate::KeypadModel keypad(portgate::BlankImage(model));
        if (!records.empty())
            portgate::ReplayDataFile(keypad, records, name);
        portgate::SaveImage(ports.ImagePath(name), keypad.Image());
        ports.Plug(name);
    }

    // Runs a request until its completion reply.
    bool RunRequest(std::uint64_t request, std::int64_t maxMs = 120000) {
        h->Replies.clear();
        h->Request(request);
        return h->RunUntil(
            [&] {
                // A run ends with its completion, or without one when the port was lost.
                for (const ReplyRecord& r : h->Replies)
                    if (r.Code == protocol::kFinished || r.Code == protocol::kPortLost)
                        return true;
                return false;
            },
            maxMs);
    }

    std::string Read() {
        EXPECT_TRUE(RunRequest(protocol::kReadTs));
        return folder.Read(protocol::kDataFile);
    }

    // What `tastra keypad show` prints for the keypad: the record lines of a first full read.
    Lines Show(const std::string& name) {
        auto image = portgate::LoadImage(ports.ImagePath(name));
        image.faults.clear();
        portgate::KeypadModel keypad(image);
        return portgate::FullReadLines(keypad);
    }

    std::vector<std::int64_t> FullReadProgress() const {
        std::vector<std::int64_t> values;
        for (const ReplyRecord& r : progress)
            values.push_back(r.Value);
        return values;
    }

    void WatchFullReadProgress() {
        progress.clear();
        h->OnReply = [this](const ReplyRecord& r) {
            if (r.Code == protocol::kProgress && h->State().GetAllActive)
                progress.push_back(r);
        };
    }

    harness::WorkingFolder folder{"script-run"};
    portgate::PortFolder ports{folder / "port"};
    portgate::VirtualClock clock;
    portgate::SimulatedPort port{folder / "port", clock};
    TapPort tap{port};
    std::unique_ptr<PadlinkHarness> h;
    std::vector<ReplyRecord> progress;
};

TEST_F(ScriptRun, IdentificationWritesTheStatusLog) {
    folder.Write(protocol::kJobScriptFile, "StartDev\r\nClearBuffer\r\nGetGen");
    ASSERT_TRUE(RunRequest(protocol::kRunScript));
    // The keypad's answers to the reset and the four wake-up bytes, the quiet wait, the general
    // record behind its answer byte, and the end of the text, on whose line the keypad's answer
    // to the reset sequence's leave-programming command lands.
    EXPECT_EQ(folder.Read(protocol::kStatusFile),
              "\r\nStartDev fa aa fa fa fa fa\r\nClearBuffer\r\n timeout"
              "\r\nGetGen b8 00 05 04 00 01 0a b8\r\n-1 fa");
    EXPECT_FALSE(folder.Exists(protocol::kDataFile));
    EXPECT_EQ(h->Replies.back().Code, protocol::kFinished);
    EXPECT_EQ(h->Replies.back().Value, 0);
    EXPECT_TRUE(h->Boxes.empty());
    EXPECT_EQ(port.ControllerCommand(), 0x47) << "the reset sequence hands the port back";
}

TEST_F(ScriptRun, FullReadOfTheDemoKeypadGivesItsRecordLines) {
    const std::string data = Read();
    EXPECT_EQ(data, kHeader + "\r\n" + Join(Show("demo")));
    // Key 9 has a second layer: read on layer 1, then on layer 2 between layer selections.
    EXPECT_NE(data.find("\r\nSetKey 09 08 00 01 02 22 f0 22 b5\r\nSetLayer 02\r\n"
                        "SetKey 09 00 00 01 02 35 f0 35 b5\r\nSetLayer 01\r\nSetKey 0a 00 b9"),
              std::string::npos);
    EXPECT_TRUE(h->Boxes.empty());
    EXPECT_EQ(h->Replies.back(), (ReplyRecord{h->Replies.back().TimeMs, 10, 0}));
    EXPECT_EQ(h->State().PortBusyMask, 0u);
}

TEST_F(ScriptRun, KeyLimitsByModel) {
    struct Case {
        std::uint8_t model;
        std::string script;
        std::vector<int> keys;              // first and last key read, or none
        std::vector<std::int64_t> progress; // empty: not checked
    };
    std::vector<std::int64_t> model1Progress;
    for (int i = 0; i <= 16; ++i)
        model1Progress.push_back(i * 100 / 16);
    const Case cases[] = {
        {1, "GetAll", {0, 15}, model1Progress},
        {6, "GetAll", {0, 65}, {}},
        {4, "GetAll", {0, 71}, {}},
        {9, "GetAlla 0F 20", {0x10, 0x1F}, {}},
        {1, "GetAlla 0F 20", {}, {100}},
        // The index wraps from 255 to 0 and meets the limit 0 there.
        {9, "GetAlla 00 0", {1, 255}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.script);
        PlugKeypad("model", c.model, "");
        folder.Write(protocol::kReadScriptFile, "StartDev ClearBuffer " + c.script);
        tap.KeysRead.clear();
        WatchFullReadProgress();
        const std::string data = Read();
        if (c.keys.empty()) {
            EXPECT_TRUE(tap.KeysRead.empty());
        } else {
            ASSERT_FALSE(tap.KeysRead.empty());
            EXPECT_EQ(tap.KeysRead.front(), c.keys[0]);
            EXPECT_EQ(tap.KeysRead.back(), c.keys[1]);
            EXPECT_EQ(tap.KeysRead.size(), std::size_t(c.keys[1] - c.keys[0] + 1))
                << "each key once";
        }
        if (!c.progress.empty()) {
            EXPECT_EQ(FullReadProgress(), c.progress);
        }
        // A keypad with no programmed keys: the general record and one layer selection. (The
        // key index 0xFF reaches the port as a keyboard reset, so that read fails.)
        char model[3];
        std::snprintf(model, sizeof model, "%02x", c.model);
        if (c.keys.empty() || c.keys[1] != 0xFF) {
            EXPECT_EQ(data, kHeader + "\r\nSetGen 00 00 " + model + " 00 01 0a b8" +
                                (c.keys.empty() ? "" : "\r\nSetLayer 01"));
        }
        NewProgramLife();
    }
}

// A limit that the 8-bit index never meets: the read still ends, after one round of the indices.
TEST_F(ScriptRun, FullReadWhoseLimitIsNeverMetGoesRoundOnce) {
    PlugKeypad("model", 9, "");
    folder.Write(protocol::kReadScriptFile, "StartDev ClearBuffer GetAlla 00 1FF");
    const std::string data = Read();
    ASSERT_GE(tap.KeysRead.size(), 256u);
    EXPECT_EQ(tap.KeysRead.front(), 1);
    std::vector<int> sorted = tap.KeysRead;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sorted.size(), 256u) << "every index asked for";
    EXPECT_LE(tap.KeysRead.size(), 512u) << "each on at most its two layers";
    EXPECT_EQ(h->State().GetAllActive, false);
}

TEST_F(ScriptRun, GetAllaValuesComeUpAsWordsAfterTheRead) {
    PlugKeypad("model", 9, "SetGen 00 05 09 00 01 0a b8\r\nSetKey 11 00 b9");
    folder.Write(protocol::kJobScriptFile, "StartDev ClearBuffer GetAlla 0F 20");
    ASSERT_TRUE(RunRequest(protocol::kRunScript));
    EXPECT_EQ(h->Console().ScriptWords, " StartDev ClearBuffer GetAlla 0F 20 -1");
    EXPECT_NE(h->State().DataText.find("\r\nSetLayer 01\r\nSetKey 11 00 b9"), std::string::npos);
}

TEST_F(ScriptRun, SecondFullReadOfAProgramLifeSelectsLayerOneOnlyIfTheFirstEndedOnTwo) {
    const Lines first = Split(Read());
    ASSERT_GT(first.size(), 6u);
    EXPECT_EQ(first[5], "SetLayer 01");
    Lines second = Split(Read());
    EXPECT_EQ(second[5], first[6]) << "the first read ended on layer 1";
    second.insert(second.begin() + 5, "SetLayer 01");
    EXPECT_EQ(second, first);

    // A keypad whose last key has a second layer leaves layer 2 selected.
    PlugKeypad("last2", 1,
               "SetKey 0f 08 00 01 00 1c b5\r\nSetLayer 02\r\nSetKey 0f 00 00 01 00 1d b5");
    const Lines third = Split(Read());
    EXPECT_EQ(third.back(), "SetKey 0f 00 00 01 00 1d b5");
    EXPECT_EQ(h->State().GetAllLayerSent, 2);
    Lines fourth = Split(Read());
    ASSERT_GT(fourth.size(), 5u);
    EXPECT_EQ(fourth[5], "SetLayer 01");
    fourth.erase(fourth.begin() + 5);
    EXPECT_EQ(fourth, third);
}

// A copy round trip: read keypad A, replay the data file into a blank keypad B, read B.
TEST_F(ScriptRun, CopyIntoABlankKeypadReadsBackTheSameDataFile) {
    std::string longMacro;
    for (int i = 0; i < 300; ++i)
        longMacro += i % 2 ? " f0" : " 1c";
    struct Case {
        const char* name;
        std::string records; // empty: the demo keypad
    };
    const Case cases[] = {
        {"demo", ""},
        {"long macros on both layers",
         "SetGen 6a 07 04 03 01 0a b8\r\n"
         "SetKey 00 08 00 01 02 1c f0 1c b5\r\n"
         "SetLayer 02\r\nSetKey 00 00 01 2c 00" +
             longMacro +
             " b5\r\nSetLayer 01\r\n"
             "SetKey 05 00 00 ff 00" +
             longMacro.substr(0, 255 * 3) +
             " b5\r\n"
             "SetKey 40 08 b9\r\nSetLayer 02\r\nSetKey 40 04 b9\r\nSetLayer 01\r\n"
             "SetKey 47 08 00 00 01 f0 b5\r\nSetLayer 02\r\nSetKey 47 00 00 03 00 2c 24 2c b5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.records.empty() ? "demo" : "source";
        if (!c.records.empty())
            PlugKeypad(source, 4, c.records);
        else
            ports.Plug("demo");
        NewProgramLife();
        const std::string a = Read();
        EXPECT_EQ(a, kHeader + "\r\n" + Join(Show(source)));

        PlugKeypad("copy", 4, "");
        ASSERT_TRUE(RunRequest(protocol::kCopy));
        EXPECT_TRUE(h->Boxes.empty());
        EXPECT_EQ(h->Console().ScriptWords.substr(0, 5), "2true");
        EXPECT_EQ(folder.Read(protocol::kDataFile), a) << "a copy writes no data file";
        EXPECT_EQ(Show("copy"), Show(source));

        NewProgramLife();
        EXPECT_EQ(Read(), a);
    }
}

TEST_F(ScriptRun, DeadKeyLeavesACommentInItsPlaceAndOneMessage) {
    auto image = portgate::LoadImage(ports.ImagePath("demo"));
    image.faults[portgate::FaultKind::kDeadKey] = 0x08;
    portgate::SaveImage(ports.ImagePath("demo"), image);
    const Lines lines = Split(Read());
    Lines expected = Split(kHeader + "\r\n" + Join(Show("demo")));
    for (std::string& line : expected)
        if (line.rfind("SetKey 08 ", 0) == 0)
            line = ";Error reading key";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(h->BoxTexts(), Lines{"Failed reading key data"});
    EXPECT_EQ(h->Replies.back().Value, 0);
    // The clients learn which key the mark stands for, on its layer, apart from the file.
    std::vector<std::int64_t> unread;
    for (const ReplyRecord& r : h->Replies)
        if (r.Code == protocol::kKeyUnread)
            unread.push_back(r.Value);
    EXPECT_EQ(unread, std::vector<std::int64_t>{0x108});
}

// Key 9 answers on layer 1 with its second-layer flag; its layer-2 record is lost some times.
TEST_F(ScriptRun, LayerTwoReadThatGetsNoAnswerIsAskedAgainAFewTimes) {
    struct Case {
        const char* name;
        int lostReads;
        const char* layer2Line; // in the data between the layer selections
        Lines boxes;
        long readsOfKey9;
    };
    const Case cases[] = {
        {"lost once", 1, "SetKey 09 00 00 01 02 35 f0 35 b5", {}, 3},
        {"lost twice", 2, "SetKey 09 00 00 01 02 35 f0 35 b5", {}, 4},
        {"never answers", 1000, ";Error reading key", {"Failed reading key data"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapPort fresh{port};
        fresh.MuteKey = 0x09;
        fresh.MuteFromRead = 2;
        fresh.MuteReads = c.lostReads;
        h = std::make_unique<PadlinkHarness>(fresh, clock, folder.Folder());
        h->Request(protocol::kLoadVxd);
        ASSERT_TRUE(RunRequest(protocol::kReadTs, 60000)) << "the read went on";
        const std::string data = folder.Read(protocol::kDataFile);
        EXPECT_NE(
            data.find(std::string("\r\nSetKey 09 08 00 01 02 22 f0 22 b5\r\nSetLayer 02\r\n") +
                      c.layer2Line + "\r\nSetLayer 01\r\nSetKey 0a 00 b9"),
            std::string::npos)
            << data;
        EXPECT_EQ(Split(data).back(), "SetKey 20 00 00 01 02 29 f0 29 b5");
        EXPECT_EQ(h->BoxTexts(), c.boxes);
        EXPECT_EQ(std::count(fresh.KeysRead.begin(), fresh.KeysRead.end(), 0x09), c.readsOfKey9);
        const bool namedUnread = std::any_of(h->Replies.begin(), h->Replies.end(), [](auto& r) {
            return r.Code == protocol::kKeyUnread && r.Value == 0x209;
        });
        EXPECT_EQ(namedUnread, !c.boxes.empty()) << "key 9 on layer 2 is named when it is lost";
        h.reset();
    }
}

// A close at any moment of a run: the run stops where it stands, then only the close sequence
// goes out (or, when the run was already ending, the rest of its reset sequence), so no byte of
// the run lands between the steps that rewrite the controller's command byte. Requests that come
// meanwhile start nothing and get no reply.
TEST_F(ScriptRun, CloseDuringARunStopsItBeforeThePortIsHandedBack) {
    folder.Write(protocol::kJobScriptFile, "StartDev\r\nClearBuffer\r\nGetGen");
    folder.Write(protocol::kDataFile, kHeader + "\r\n" + Join(Show("demo")));
    struct Case {
        const char* name;
        std::uint64_t request;
        const char* keypad;
        int until;
        int step;
    };
    const Case cases[] = {
        {"identification, to its end", protocol::kRunScript, "demo", 2700, 31},
        {"full read", protocol::kReadTs, "demo", 6000, 131},
        {"copy", protocol::kCopy, "blank", 6000, 131},
    };
    // What the close and the reset sequence send; their delay and controller steps send nothing
    // of their own.
    const Lines close = {"byte bf", "controller 47", "byte ff", "byte ff", "flush",
                         "flush",   "flush",         "flush",   "release"};
    const Lines reset = {"byte bf", "controller 47", "release"};
    for (const Case& c : cases) {
        ports.Plug(c.keypad);
        for (int at = 0; at <= c.until; at += c.step) {
            SCOPED_TRACE(std::string(c.name) + " closed at " + std::to_string(at) + " ms");
            NewProgramLife();
            h->Request(c.request);
            h->RunFor(at);
            const std::size_t sendsBefore = tap.Sends.size();
            const std::size_t repliesBefore = h->Replies.size();
            h->Close();
            if (!h->Closed()) {
                h->Request(protocol::kRunScript);
                h->Request(protocol::kReadTs);
                h->Request(protocol::kLoadVxd);
            }
            ASSERT_TRUE(h->RunUntil([&] { return h->Closed(); }, 3000));
            EXPECT_EQ(port.ControllerCommand(), 0x47);
            EXPECT_EQ(h->Replies.size(), repliesBefore) << "no reply after the close";
            const Lines sent(tap.Sends.begin() + static_cast<long>(sendsBefore), tap.Sends.end());
            const bool closeSequence = sent == close;
            const bool restOfReset =
                sent.size() <= reset.size() &&
                std::equal(sent.begin(), sent.end(), reset.end() - static_cast<long>(sent.size()));
            EXPECT_TRUE(closeSequence || restOfReset) << ::testing::PrintToString(sent);
            EXPECT_TRUE(h->BoxTexts().empty()) << ::testing::PrintToString(h->BoxTexts());
        }
    }
}

TEST_F(ScriptRun, ReadScriptThatCannotBeOpenedGivesTheHeaderOnly) {
    std::filesystem::remove(folder / protocol::kReadScriptFile);
    ASSERT_TRUE(RunRequest(protocol::kReadTs));
    EXPECT_EQ(h->BoxTexts(), Lines{"Failed in FileOpen"});
    EXPECT_EQ(folder.Read(protocol::kDataFile), kHeader);
    std::vector<std::pair<std::uint32_t, std::int64_t>> results;
    for (const ReplyRecord& r : h->Replies)
        results.emplace_back(r.Code, r.Value);
    EXPECT_EQ(results, (decltype(results){{11, 0}, {12, 0}, {10, 0}}));
}

// The read script of the working folder is the user's own; without one, the installed copy is
// read, so a working folder of its own needs no copy of it.
TEST_F(ScriptRun, ReadScriptComesFromTheWorkingFolderElseFromTheInstalledCopy) {
    harness::TempFolder share("script-run-share");
    const std::string installed = (share / protocol::kReadScriptFile).string();
    std::ofstream(installed, std::ios::binary) << "PS2\r\nStartDev\r\nClearBuffer\r\nGetAll\r\nEnd";
    h->Core().SetInstalledReadScript(installed);
    const std::string fullRead = kHeader + "\r\n" + Join(Show("demo"));

    std::filesystem::remove(folder / protocol::kReadScriptFile);
    EXPECT_EQ(Read(), fullRead) << "the installed copy";
    EXPECT_TRUE(h->Boxes.empty()) << ::testing::PrintToString(h->BoxTexts());

    folder.Write(protocol::kReadScriptFile, "PS2\r\nStartDev\r\nClearBuffer\r\nEnd");
    EXPECT_EQ(Read(), kHeader) << "the working folder's own";
}

TEST_F(ScriptRun, RequestsCloseTheLoadedScriptWithoutComplaint) {
    folder.Write(protocol::kJobScriptFile, "USB");
    ASSERT_TRUE(RunRequest(protocol::kRunScript));
    ASSERT_TRUE(h->Core().ScriptOpen());
    folder.Write(protocol::kDataFile, kHeader + "\r\n" + Join(Show("demo")));
    ASSERT_TRUE(RunRequest(protocol::kCopy));
    EXPECT_TRUE(h->Boxes.empty()) << "no \"buff not zero\"";
}

// The port going away mid-run (fetches fail) ends the run at once: its client is told so by the
// port-lost notice before the box, no completion passes it off as a run that succeeded, and
// nothing is written.
TEST_F(ScriptRun, FailingFetchStopsTheRunWithOneMessageAndKeepsTheOldDataFile) {
    folder.Write(protocol::kDataFile, "old");
    auto image = portgate::LoadImage(ports.ImagePath("demo"));
    image.faults[portgate::FaultKind::kFetchFails] = 200;
    portgate::SaveImage(ports.ImagePath("demo"), image);
    NewProgramLife();
    ASSERT_TRUE(RunRequest(protocol::kReadTs, 30000));
    std::vector<std::pair<std::uint32_t, std::int64_t>> results;
    for (const ReplyRecord& r : h->Replies)
        if (r.Code != protocol::kProgress)
            results.emplace_back(r.Code, r.Value);
    EXPECT_EQ(results, (decltype(results){{protocol::kPortLost, 0}}))
        << "the port lost, and no completion";
    EXPECT_EQ(h->BoxTexts(), Lines{"Disconnect or Error in service 6"});
    EXPECT_EQ(folder.Read(protocol::kDataFile), "old");
    EXPECT_EQ(h->State().PortBusyMask, 0u);
    EXPECT_FALSE(h->IsEnabled(TimerId::ReceivePoll));
}

TEST_F(ScriptRun, RequestsBeforeLoadVxdAreRefusedAndTouchNothing) {
    h = std::make_unique<PadlinkHarness>(tap, clock, folder.Folder());
    h->Seam().State().DataText = "kept";
    for (std::uint64_t request : {protocol::kReadTs, protocol::kCopy, protocol::kRunScript}) {
        h->Boxes.clear();
        ASSERT_TRUE(RunRequest(request, 100));
        EXPECT_EQ(h->BoxTexts(), Lines{"Invalid handle value "});
        EXPECT_FALSE(h->IsEnabled(TimerId::RunStep));
    }
    EXPECT_EQ(h->State().DataText, "kept");
    EXPECT_FALSE(h->Core().ScriptOpen());
}

} // namespace

// A client that answers Padlink's progress replies late holds the run up in the middle of a tick;
// the poller's next tick then comes sooner after a command than usual. Whatever the delay, every
// reply wait must give the keypad its time, so that no answer comes after its wait has ended and
// is taken for the next record: the read brings the same data as with a client that answers at
// once, also after a wait that ended in silence. The delays span a poller interval and a half.
TEST_F(ScriptRun, AFullReadDoesNotDependOnWhenTheClientAnswers) {
    struct Case {
        const char* name;
        int muteKey;
        Lines boxes;
    };
    const Case cases[] = {
        {"every key answers", -1, {}},
        {"key 9's second layer never answers", 0x09, {"Failed reading key data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string atOnce;
        for (std::int64_t delayUs = 0; delayUs <= 75000; delayUs += 500) {
            SCOPED_TRACE("progress answered after " + std::to_string(delayUs) + " us");
            TapPort fresh{port};
            fresh.MuteKey = c.muteKey;
            fresh.MuteFromRead = 2;
            fresh.MuteReads = 1000;
            h = std::make_unique<PadlinkHarness>(fresh, clock, folder.Folder());
            h->Request(protocol::kLoadVxd);
            h->OnReply = [&](const ReplyRecord& reply) {
                if (reply.Code == protocol::kProgress)
                    clock.Advance(delayUs);
            };
            const std::string data = Read();
            if (delayUs == 0)
                atOnce = data;
            EXPECT_EQ(Split(data), Split(atOnce));
            EXPECT_EQ(h->BoxTexts(), c.boxes);
            h.reset();
            if (HasFailure())
                return;
        }
    }
}

namespace {

// A keypad pulled out part-way through a write: whatever byte it goes silent after, the run
// stops sending at the first record it did not answer, hands the port back, and its result
// says it failed; a keypad that stays answers every record and passes.
TEST_F(ScriptRun, AWriteIntoAKeypadThatGoesSilentFailsAtTheFirstUnansweredRecord) {
    const std::string data = Read();
    for (int unplugAfter : {0, 20, 40, 80, 150, 100000}) {
        SCOPED_TRACE(unplugAfter);
        portgate::KeypadImage blank = portgate::BlankImage(4);
        if (unplugAfter > 0 && unplugAfter < 100000)
            blank.faults[portgate::FaultKind::kUnplugAfter] = unplugAfter;
        else if (unplugAfter == 0)
            blank.faults[portgate::FaultKind::kAbsent] = 0;
        portgate::SaveImage(ports.ImagePath("copy"), blank);
        ports.Plug("copy");
        NewProgramLife();
        folder.Write(protocol::kDataFile, data);
        tap.Sends.clear();
        ASSERT_TRUE(RunRequest(protocol::kCopy));
        std::vector<std::pair<std::uint32_t, std::int64_t>> results;
        for (const ReplyRecord& r : h->Replies)
            if (r.Code != protocol::kProgress)
                results.emplace_back(r.Code, r.Value);
        const bool stays = unplugAfter == 100000;
        EXPECT_EQ(results, (decltype(results){{12, stays ? 0 : 1}, {10, 0}}));
        EXPECT_EQ(h->BoxTexts(), stays ? Lines{} : Lines{"Failed loading keypad data"});
        const auto frames =
            std::count_if(tap.Sends.begin(), tap.Sends.end(),
                          [](const std::string& s) { return s.starts_with("frame"); });
        const Lines lines = Split(data);
        const auto records = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("SetGen") || l.starts_with("SetKey");
        });
        if (stays)
            EXPECT_EQ(frames, records);
        else
            EXPECT_LT(frames, records) << "nothing sent after the first unanswered record";
        // The run ended with the reset sequence: the port is back in normal state.
        EXPECT_EQ(tap.Sends.back(), "release");
        EXPECT_FALSE(h->State().DeviceStarted);
    }
}

// A run that the device failed in the middle (fetches fail) is abandoned: the next driver load
// does not resume it, so no late completion can pass for the answer to the next request.
TEST_F(ScriptRun, ARunTheDeviceFailedIsAbandonedNotResumed) {
    auto image = portgate::LoadImage(ports.ImagePath("demo"));
    image.faults[portgate::FaultKind::kFetchFails] = 200;
    portgate::SaveImage(ports.ImagePath("demo"), image);
    NewProgramLife();
    EXPECT_TRUE(RunRequest(protocol::kReadTs, 30000)) << "the port lost";
    EXPECT_FALSE(h->State().ScriptActive);
    image.faults.clear();
    portgate::SaveImage(ports.ImagePath("demo"), image);
    h->Replies.clear();
    h->Request(protocol::kLoadVxd);
    h->RunFor(20000);
    std::vector<std::pair<std::uint32_t, std::int64_t>> results;
    for (const ReplyRecord& r : h->Replies)
        results.emplace_back(r.Code, r.Value);
    EXPECT_EQ(results, (decltype(results){{10, 0}})) << "the driver load's answer and no other";
    const Lines lines = Show("demo");
    EXPECT_TRUE(Read().ends_with(lines.back())) << "the next read runs whole";
}

// Padlink started in another folder (by hand, say) takes its scripts from the working folder
// only, where it writes its results: a leftover in its current folder is never replayed.
TEST_F(ScriptRun, ScriptsComeFromTheWorkingFolderWhateverTheCurrentFolder) {
    harness::TempFolder elsewhere("script-run-cwd");
    std::ofstream(elsewhere / protocol::kDataFile, std::ios::binary)
        << kHeader << "\r\nSetGen 00 05 04 00 01 0a b8\r\nSetKey 07 00 b9";
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.Path());
    PlugKeypad("copy", 4, "");
    folder.Write(protocol::kDataFile, kHeader + "\r\n" + Join(Show("demo")));
    const bool finished = RunRequest(protocol::kCopy);
    std::filesystem::current_path(before);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Show("copy"), Show("demo"));
}

} // namespace

// --- The quick read (request 7) -------------------------------------------------------------

class QuickRead : public ScriptRun {
protected:
    void SetFault(portgate::FaultKind kind, int arg) {
        auto image = portgate::LoadImage(ports.ImagePath("demo"));
        image.faults = {{kind, arg}};
        portgate::SaveImage(ports.ImagePath("demo"), image);
    }
    // The data file a read request leaves (empty when it leaves none), and how long it took.
    std::pair<std::string, std::int64_t> ReadWith(std::uint64_t request) {
        std::remove((folder.Folder() + protocol::kDataFile).c_str());
        const std::int64_t start = h->NowMs();
        EXPECT_TRUE(RunRequest(request));
        const std::int64_t took = h->NowMs() - start;
        return {folder.Exists(protocol::kDataFile) ? folder.Read(protocol::kDataFile) : "", took};
    }
    std::vector<std::int64_t> ValuesOf(std::uint32_t code) const {
        std::vector<std::int64_t> values;
        for (const ReplyRecord& r : h->Replies)
            if (r.Code == code)
                values.push_back(r.Value);
        return values;
    }
};

TEST_F(QuickRead, GivesThePacedReadsDataInAFractionOfItsTime) {
    // Each the first read of a program life, which selects layer 1 before the first key.
    const auto [paced, pacedMs] = ReadWith(protocol::kReadTs);
    NewProgramLife();
    const auto [quick, quickMs] = ReadWith(protocol::kQuickRead);
    EXPECT_EQ(quick, kHeader + "\r\n" + Join(Show("demo")));
    EXPECT_EQ(quick, paced);
    // Virtual time: the steps follow the keypad's answers, not the 30 and 50 ms ticks.
    EXPECT_LT(quickMs * 3, pacedMs) << "paced " << pacedMs << " ms, quick " << quickMs << " ms";
    EXPECT_TRUE(ValuesOf(protocol::kQuickReadBroken).empty());
    EXPECT_EQ(h->Replies.back(), (ReplyRecord{h->Replies.back().TimeMs, 10, 0}));
    EXPECT_TRUE(h->Boxes.empty());
    EXPECT_EQ(h->State().PortBusyMask, 0u);
}

TEST_F(QuickRead, LeavesThePacedReadAsItWas) {
    // A paced read after a paced read, and after a quick read, each in a program life of its
    // own: the same replies at the same moments of the read, so the quick read left no faster
    // poll or step behind.
    const auto secondRead = [&](std::uint64_t first) {
        NewProgramLife();
        ReadWith(first);
        h->RunFor(1000);
        // The read starts right after a poll in both lives, so that it meets the poll's beat
        // at the same moments.
        h->Ticks.clear();
        h->RunUntil(
            [&] { return !h->Ticks.empty() && h->Ticks.back().Timer == TimerId::ReceivePoll; },
            100);
        const std::int64_t start = h->NowMs();
        const std::string data = ReadWith(protocol::kReadTs).first;
        std::vector<ReplyRecord> replies;
        for (ReplyRecord r : h->Replies) {
            r.TimeMs -= start;
            replies.push_back(r);
        }
        return std::pair(data, replies);
    };
    const auto afterPaced = secondRead(protocol::kReadTs);
    const auto afterQuick = secondRead(protocol::kQuickRead);
    EXPECT_EQ(afterQuick.first, afterPaced.first);
    EXPECT_EQ(afterQuick.second, afterPaced.second);
}

TEST_F(QuickRead, AByteAfterACompleteRecordBreaksTheReadOffAndLeavesNoData) {
    SetFault(portgate::FaultKind::kTrailing, 0x09);
    // At the keypad's pace the extra byte comes before the next key is asked for, and is dropped.
    const std::string paced = ReadWith(protocol::kReadTs).first;
    EXPECT_EQ(paced, kHeader + "\r\n" + Join(Show("demo")));
    const auto [quick, quickMs] = ReadWith(protocol::kQuickRead);
    EXPECT_EQ(quick, "") << "no data file from a broken quick read";
    // Key 9 has a layer-2 record: the byte after its layer-1 record comes while layer 2 is
    // being selected, and the selection's own answer then comes after it.
    EXPECT_EQ(ValuesOf(protocol::kQuickReadBroken), std::vector<std::int64_t>{0x209});
    EXPECT_EQ(h->Replies.back(), (ReplyRecord{h->Replies.back().TimeMs, 10, 0}));
    EXPECT_EQ(port.ControllerCommand(), 0x47) << "the reset sequence hands the port back";
    // The next read starts clean and is not broken by anything this one left.
    SetFault(portgate::FaultKind::kTrailing, 0x7F);
    EXPECT_EQ(ReadWith(protocol::kQuickRead).first, paced);
}

TEST_F(QuickRead, FaultyKeypadsGiveThePacedReadsResultOrNoData) {
    // For each fault, a quick read either breaks off without a data file, or leaves exactly what
    // the paced read leaves under the same fault in the same program life: never other data.
    struct Case {
        const char* name;
        portgate::FaultKind kind;
        int arg;
        bool mayBreak;
    };
    const Case cases[] = {
        {"dead key", portgate::FaultKind::kDeadKey, 0x08, false},
        {"slow within every wait", portgate::FaultKind::kSlow, 60, false},
        {"slow beyond the layer selection's wait", portgate::FaultKind::kSlow, 120, true},
        {"slow beyond the key's idle limit", portgate::FaultKind::kSlow, 400, true},
        {"noise", portgate::FaultKind::kNoise, 97, true},
        {"trailing byte on the last key", portgate::FaultKind::kTrailing, 0x39, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFault(c.kind, c.arg);
        NewProgramLife();
        ReadWith(protocol::kReadTs); // the layer selection the next read starts from
        const auto [paced, pacedMs] = ReadWith(protocol::kReadTs);
        const std::vector<std::int64_t> pacedUnread = ValuesOf(protocol::kKeyUnread);
        const auto [quick, quickMs] = ReadWith(protocol::kQuickRead);
        if (!ValuesOf(protocol::kQuickReadBroken).empty()) {
            EXPECT_TRUE(c.mayBreak);
            EXPECT_EQ(quick, "");
        } else {
            EXPECT_EQ(quick, paced);
            EXPECT_EQ(ValuesOf(protocol::kKeyUnread), pacedUnread);
        }
        EXPECT_EQ(h->Replies.back().Code, protocol::kFinished);
    }
}

TEST_F(QuickRead, ALostPortEndsItAsItEndsThePacedRead) {
    SetFault(portgate::FaultKind::kFetchFails, 200);
    ASSERT_TRUE(RunRequest(protocol::kQuickRead));
    EXPECT_EQ(ValuesOf(protocol::kPortLost), std::vector<std::int64_t>{0});
    EXPECT_TRUE(ValuesOf(protocol::kFinished).empty());
    EXPECT_FALSE(h->State().QuickRead);
    // The poll keeps its paced interval for the next driver load.
    h->Request(protocol::kLoadVxd);
    h->Ticks.clear();
    h->RunFor(200);
    EXPECT_EQ(
        std::count_if(h->Ticks.begin(), h->Ticks.end(),
                      [](const harness::TickRecord& t) { return t.Timer == TimerId::ReceivePoll; }),
        4);
}
