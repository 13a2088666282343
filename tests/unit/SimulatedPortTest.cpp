// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port as Padlink sees it through the driver interface, in virtual time: the
// controller's operations, pacing, plugging, the image files and every fault kind.
#include <KeypadData.h>
#include <PortSetting.h>
#include <SimulatedPort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace tastra::portgate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class SimulatedPortTest : public ::testing::Test {
protected:
    // Each test gets its own folder, made unique by `mkdtemp`, and a new port on it. No image,
    // plug or in-use file carries over between tests.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "portgate-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        port_ = std::make_unique<SimulatedPort>(folder_, clock_);
    }
    // The whole folder goes, with the images and plug files the tests wrote into it.
    void TearDown() override { fs::remove_all(folder_); }

    // Saving under a name that already exists replaces that image. `plug` false leaves whatever
    // was plugged in before.
    void AddKeypad(const std::string& name, const KeypadImage& image, bool plug = true) {
        SaveImage(PortFolder(folder_).ImagePath(name), image);
        if (plug)
            PortFolder(folder_).Plug(name);
    }
    KeypadImage Stored(const std::string& name) {
        return LoadImage(PortFolder(folder_).ImagePath(name));
    }

    // `handle_` is what `Send`, `SendFrame` and `Fetch` use, so `OpenPort` must come first in a
    // test that sends. Otherwise they pass `kInvalidHandle`.
    Handle OpenPort() {
        handle_ = port_->Open();
        return handle_;
    }
    // This stops at the first byte that fails and returns false; the bytes after it are never
    // sent.
    bool Send(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            if (!port_->SendByte(handle_, b))
                return false;
        return true;
    }
    bool SendFrame(const Bytes& frame) { return port_->SendFrame(handle_, frame); }
    // One fetch: nothing when no byte was delivered; failed_ when the fetch failed.
    std::optional<std::uint8_t> Fetch() {
        const FetchResult fetched = port_->Fetch(handle_);
        failed_ = fetched.Failed;
        return fetched.Byte;
    }
    // This only takes what has arrived by the current virtual time; it never moves the clock.
    Bytes FetchAll() {
        Bytes got;
        while (auto b = Fetch())
            got.push_back(*b);
        return got;
    }
    // Lets virtual time run until nothing more is on the way, fetching as Padlink's poller does.
    Bytes Drain() {
        Bytes got;
        // The clock moves 1 ms at a time while `LastArrivalMicros` is non-zero, fetching after
        // each step. A key load's 786-byte answer takes about 786 rounds. The 10 000 ms cap ends
        // the loop if the port never settles.
        for (int ms = 0; ms < 10'000 && port_->LastArrivalMicros(); ++ms) {
            clock_.AdvanceMs(1);
            for (std::uint8_t b : FetchAll())
                got.push_back(b);
        }
        return got;
    }
    // The start sequence's bytes to the keypad: reset, then the four programming commands.
    Bytes Start() {
        // With a programmed keypad plugged in, the return is six answers: 0xFA, 0xAA, then 0xFA
        // for each of the four commands.
        Send({0xFF, 0xB1, 0xB2, 0xB3, 0xB4});
        return Drain();
    }

    fs::path folder_;
    VirtualClock clock_;
    std::unique_ptr<SimulatedPort> port_;
    // `handle_` starts invalid until `OpenPort` stores a handle.
    Handle handle_ = kInvalidHandle;
    // `failed_` is overwritten by every `Fetch`, so it describes only the latest one.
    bool failed_ = false;
};

// These values appear in the general read's answer. After the 0xB8 echo come `flags` 0x0A, `delay`
// 0x05, the model byte, then `downId` 0x21. Key 0x05 on layer 0 is the one the dead-key test
// silences.
KeypadImage Programmed() {
    KeypadImage image;
    image.flags = 0x0A;
    image.delay = 0x05;
    image.downId = 0x21;
    image.layers[0][0x05] = {0x00, true, 1, 1, {0x1C, 0xB0}};
    return image;
}

TEST_F(SimulatedPortTest, DriverCallsSucceedAndFailAsTheServiceRelies) {
    // `Unload` reports false while no `Open` has loaded anything.
    EXPECT_FALSE(port_->Unload()) << "nothing loaded yet";
    AddKeypad("pad", Programmed());
    Handle h = OpenPort();
    ASSERT_NE(h, kInvalidHandle);
    // Every operation works on the open handle and fails on a foreign one.
    const std::function<bool(Handle)> operations[] = {
        [&](Handle x) { return port_->ClaimPort(x); },
        [&](Handle x) { return port_->ReleasePort(x); },
        [&](Handle x) { return port_->FlushReceive(x); },
        [&](Handle x) { return port_->SendByte(x, 0xB8); },
        [&](Handle x) { return port_->SendControllerCommand(x, 0x47); },
        [&](Handle x) {
            return port_->SendFrame(x, Bytes{0xB8, 0xB8});
        },
        [&](Handle x) { return !port_->Fetch(x).Failed; },
    };
    // Each operation runs first on the open handle, then on `h + 1`, so a success cannot come from
    // some handle being open.
    for (const auto& operation : operations) {
        EXPECT_TRUE(operation(h));
        EXPECT_FALSE(operation(h + 1)) << "foreign handle";
    }
    EXPECT_FALSE(port_->Close(h + 1));
    EXPECT_TRUE(port_->Close(h));
    EXPECT_FALSE(port_->Close(h)) << "closed twice";
    EXPECT_TRUE(port_->Unload());
    EXPECT_FALSE(port_->Unload());
}

// Two programs on one port folder would both write into the one keypad: the second finds the
// port busy, as with a real device, until the first has let it go.
TEST_F(SimulatedPortTest, OneProgramAtATimeHasThePort) {
    std::vector<std::string> reasons;
    // `other` stands for a second program on the same folder. Its callback collects the reasons an
    // `Open` is refused.
    SimulatedPort other(folder_, clock_, [&](const std::string& r) { reasons.push_back(r); });
    const Handle first = OpenPort();
    ASSERT_NE(first, kInvalidHandle);
    const Handle second = port_->Open();
    ASSERT_NE(second, kInvalidHandle) << "one program may open it more than once";

    EXPECT_EQ(other.Open(), kInvalidHandle);
    const std::string busy = folder_.string() + ": device busy: another program has it open";
    // `CheckPort` on a setting naming the folder reports the same busy text that `other` passed to
    // its callback.
    EXPECT_EQ(CheckPort(ParsePortSetting(folder_.c_str(), nullptr, nullptr)),
              std::vector<std::string>{busy});
    EXPECT_EQ(reasons, std::vector<std::string>{folder_.string() +
                                                ": device busy: another program has it open"});
    EXPECT_TRUE(port_->Close(first));
    // The port stays busy for `other` until every handle `port_` opened is closed.
    EXPECT_EQ(other.Open(), kInvalidHandle) << "a handle is still open";
    EXPECT_TRUE(port_->Close(second));
    const Handle taken = other.Open();
    EXPECT_NE(taken, kInvalidHandle);
    // Once `other` holds the port, `port_` is refused in turn, even though it held it first.
    EXPECT_EQ(port_->Open(), kInvalidHandle);
    EXPECT_TRUE(other.Unload());
    EXPECT_TRUE(port_->Unload());
    // After both drivers are unloaded, `CheckPort` finds nothing wrong.
    EXPECT_EQ(CheckPort(ParsePortSetting(folder_.c_str(), nullptr, nullptr)),
              std::vector<std::string>{});
    EXPECT_NE(port_->Open(), kInvalidHandle) << "an unloaded driver lets the port go";
}

TEST_F(SimulatedPortTest, FirstUseGetsDemoPluggedInAndBlank) {
    ASSERT_NE(OpenPort(), kInvalidHandle);
    PortFolder folder(folder_);
    // Opening a folder with no images makes both "blank" and "demo", and plugs in "demo".
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"blank", "demo"}));
    EXPECT_EQ(folder.Plugged(), "demo");
    EXPECT_TRUE(Stored("blank").layers[0].empty());

    Start();
    Send({0xB8});
    // The demo's general record differs from `Programmed()` in `flags` 0x00 and `downId` 0x00.
    EXPECT_EQ(Drain(), (Bytes{0xB8, 0x00, 0x05, 0x04, 0x00, 0x01, 0x0A, 0xB8}));

    KeypadModel demo(Stored("demo"));
    auto lines = FullReadLines(demo);
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("SetLayer 02")) << "a key with a layer-2 record";
    EXPECT_TRUE(has("SetKey 0a 00 b9")) << "a key without macro";
    EXPECT_TRUE(has("SetKey 00 00 00 01 02 1c f0 1c b5")) << "macros with 0xF0";
    EXPECT_GE(lines.size(), 12u);
}

TEST_F(SimulatedPortTest, AnswersArriveAtWirePace) {
    AddKeypad("pad", Programmed());
    OpenPort();
    Start();
    Send({0xB8});
    // Right after the send, even the echo has not arrived, because no virtual time has passed.
    EXPECT_EQ(FetchAll(), Bytes{}) << "nothing before the keypad had time to answer";
    clock_.AdvanceMs(7);
    Bytes early = FetchAll();
    // After 7 ms, part of the eight-byte answer has come but not all of it.
    EXPECT_LT(early.size(), 8u);
    Bytes rest = Drain();
    early.insert(early.end(), rest.begin(), rest.end());
    EXPECT_EQ(early, (Bytes{0xB8, 0x0A, 0x05, 0x04, 0x21, 0x01, 0x0A, 0xB8}));

    // A 393-byte key load is answered by 786 bytes, about 786 ms of wire.
    Bytes values{0x21, 0x00, 0x01, 0x80, 0x02};
    values.resize(5 + 386, 0x1C);
    auto frame = KeyLoadFrame(values);
    ASSERT_TRUE(SendFrame(*frame));
    clock_.AdvanceMs(780);
    std::size_t arrived = FetchAll().size();
    EXPECT_LT(arrived, 786u);
    clock_.AdvanceMs(20);
    // At 780 ms some of the 786 bytes are still on the way; by 800 ms all have come. That is close
    // to one byte per millisecond.
    EXPECT_EQ(arrived + FetchAll().size(), 786u) << "the rest came within the next 20 ms";
}

TEST_F(SimulatedPortTest, ResetAnswersSelfTestPassedAfterThePause) {
    AddKeypad("pad", Programmed());
    OpenPort();
    Send({0xFF});
    clock_.AdvanceMs(5);
    EXPECT_EQ(FetchAll(), Bytes{0xFA});
    // Together with the 5 ms already run, this stops 5 ms before the self-test pause ends, so 0xAA
    // must not be there yet.
    clock_.AdvanceMs(kSelfTestMicros / 1000 - 10);
    EXPECT_EQ(FetchAll(), Bytes{});
    EXPECT_EQ(Drain(), Bytes{0xAA});
}

TEST_F(SimulatedPortTest, ControllerServices) {
    AddKeypad("pad", Programmed());
    OpenPort();
    EXPECT_TRUE(port_->ClaimPort(handle_));
    // The command is recorded for `ControllerCommand` to report and is not passed on to the
    // keypad.
    EXPECT_TRUE(port_->SendControllerCommand(handle_, 0x07));
    EXPECT_EQ(port_->ControllerCommand(), 0x07);
    EXPECT_EQ(Drain(), Bytes{}) << "the controller command byte does not reach the keypad";

    Send({0xFF});
    clock_.AdvanceMs(5);
    // A flush drops only what has already been received. A byte still in transit, here 0xAA,
    // arrives afterwards.
    EXPECT_TRUE(port_->FlushReceive(handle_));
    EXPECT_EQ(FetchAll(), Bytes{}) << "0xFA was received and flushed";
    EXPECT_EQ(Drain(), Bytes{0xAA}) << "0xAA was still on its way";
    EXPECT_TRUE(port_->ReleasePort(handle_));
}

TEST_F(SimulatedPortTest, LoadsAreStoredInTheImageFileAndReadBack) {
    AddKeypad("pad", Programmed());
    OpenPort();
    Start();
    Bytes values{0x21, 0x00, 0x01, 0x80, 0x02};
    for (int i = 0; i < 386; ++i)
        values.push_back(i % 3 ? 0x1C : 0xF0);
    values.push_back(0xB5);
    Send({0xB7});
    // The 0xB7 command is answered by its echo alone.
    EXPECT_EQ(Drain(), Bytes{0xB7});
    ASSERT_TRUE(SendFrame(*KeyLoadFrame(values)));
    // A load is answered by two bytes for each of its 393 bytes.
    EXPECT_EQ(Drain().size(), 2 * 393u);

    Send({0xB9, 0x21});
    Bytes record = Drain();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), 0xB9);
    // Reading key 0x21 back gives the echo followed by exactly the values that were loaded.
    EXPECT_EQ(Bytes(record.begin() + 1, record.end()), values);

    KeypadImage stored = Stored("pad");
    // The key went to layer 1, and the two bytes 0x01 0x80 are stored as a make count of 0x180.
    // Layer 0 of the image is left as it was.
    ASSERT_EQ(stored.layers[1].count(0x21), 1u);
    EXPECT_EQ(stored.layers[1].at(0x21).makeCount, 0x180);
    EXPECT_EQ(stored.layers[1].at(0x21).macro.front(), 0xB0);
    EXPECT_EQ(stored.layers[0], Programmed().layers[0]);
    // Storing leaves no other files in the folder: only images, the plug file and the in-use file.
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_TRUE(entry.path().extension() == ".keypad" || entry.path().filename() == "plugged" ||
                    entry.path().filename() == kInUseFile)
            << "left behind: " << entry.path();

    // A general load with a wrong check byte is answered, refused, and not stored.
    ASSERT_TRUE(SendFrame({0xBA, 0x10, 0x20, 0x04, 0x50, 0x05}));
    // A refused load is still answered, in 12 bytes, with 0xFE at index 10. `flags` in the file
    // stays 0x0A.
    Bytes answer = Drain();
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(answer[10], 0xFE);
    EXPECT_EQ(Stored("pad").flags, 0x0A);
    ASSERT_TRUE(SendFrame({0xBA, 0x10, 0x20, 0x04, 0x50, 0x04}));
    EXPECT_EQ(Drain().size(), 12u);
    EXPECT_EQ(Stored("pad").downId, 0x50);
}

TEST_F(SimulatedPortTest, ResetLoadsWhateverIsPluggedInNow) {
    KeypadImage other = Programmed();
    other.downId = 0x77;
    AddKeypad("pad", Programmed());
    AddKeypad("other", other, false);
    OpenPort();
    Start();
    Send({0xB8});
    // Index 4 of the general answer is `downId`: 0x21 for "pad", and 0x77 for "other" after the
    // replug and the reset.
    EXPECT_EQ(Drain()[4], 0x21);

    PortFolder(folder_).Plug("other");
    // Plugging alone does not change the loaded keypad. The reset in `Start` loads "other" and
    // answers the usual six bytes.
    EXPECT_EQ(Start(), (Bytes{0xFA, 0xAA, 0xFA, 0xFA, 0xFA, 0xFA}));
    Send({0xB8});
    EXPECT_EQ(Drain()[4], 0x77);

    PortFolder(folder_).Unplug();
    EXPECT_TRUE(Send({0xFF, 0xB1, 0xB2, 0xB3, 0xB4, 0xB8})) << "sends still succeed";
    EXPECT_EQ(Drain(), Bytes{});
    // With nothing plugged, a reset leaves no keypad loaded at all.
    EXPECT_EQ(port_->Keypad(), nullptr);
}

TEST_F(SimulatedPortTest, BrokenImageFilesAreNoKeypadAndNameTheFile) {
    const std::pair<const char*, std::string> cases[] = {
        {"missing", ""},
        {"empty", ""},
        {"truncated", ImageToJson(Programmed()).substr(0, 80)},
        {"not an image", "{\"hello\": [1, 2, 3]}"},
        {"wrong counts", "{\"tastraKeypad\":1,\"model\":4,\"revision\":\"01.0A\",\"flags\":0,"
                         "\"delay\":0,\"downId\":0,\"layers\":[[{\"key\":1,\"flags\":0,"
                         "\"make\":5,\"break\":0,\"macro\":\"1c\"}],[]]}"},
        {"binary", std::string("\x00\xff\x10\x80", 4)},
        {"signed macro byte", "{\"tastraKeypad\":1,\"model\":4,\"revision\":\"01.0A\",\"flags\":0,"
                              "\"delay\":0,\"downId\":0,\"layers\":[[{\"key\":1,\"flags\":0,"
                              "\"make\":1,\"break\":0,\"macro\":\"+5\"}],[]]}"},
    };
    PortFolder folder(folder_);
    // The file is removed every round, so "missing" really has no file, and each other case writes
    // its own content from empty.
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        fs::path file = folder.ImagePath("broken");
        fs::remove(file);
        if (std::string(what) != "missing")
            std::ofstream(file, std::ios::binary) << content;
        folder.Plug("broken");
        try {
            LoadImage(file);
            ADD_FAILURE() << "loaded";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        // A broken image does not stop the port from opening. The keypad is simply absent, so
        // every send succeeds and nothing answers.
        ASSERT_NE(OpenPort(), kInvalidHandle);
        EXPECT_TRUE(Send({0xFF, 0xB1, 0xB2, 0xB3, 0xB4, 0xB8}));
        EXPECT_EQ(Drain(), Bytes{});
        EXPECT_TRUE(port_->Close(handle_));
    }
}

// Faults: what a caller of the driver sees with each kind set on the plugged keypad.

TEST_F(SimulatedPortTest, FaultAbsentAnswersNothing) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kAbsent] = 0;
    AddKeypad("pad", image);
    ASSERT_NE(OpenPort(), kInvalidHandle);
    EXPECT_TRUE(Send({0xFF, 0xB1, 0xB2, 0xB3, 0xB4, 0xB8}));
    EXPECT_EQ(Drain(), Bytes{});
}

TEST_F(SimulatedPortTest, FaultOpenFailsGivesAnInvalidHandleUntilCleared) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kOpenFails] = 0;
    AddKeypad("pad", image);
    EXPECT_EQ(OpenPort(), kInvalidHandle);
    // Because the open failed, nothing was loaded for `Unload` to undo.
    EXPECT_FALSE(port_->Unload()) << "nothing was loaded";
    image.faults.clear();
    // Saving the image again without faults replaces the file, and the next open succeeds.
    AddKeypad("pad", image);
    EXPECT_NE(OpenPort(), kInvalidHandle);
}

TEST_F(SimulatedPortTest, FaultUnplugAfterNBytesSilencesTheKeypadForGood) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kUnplugAfter] = 4;
    AddKeypad("pad", image);
    OpenPort();
    // Four answers come, then silence: the reset's 0xFA and 0xAA, and the first two commands'
    // 0xFA.
    EXPECT_EQ(Start(), (Bytes{0xFA, 0xAA, 0xFA, 0xFA}));
    Send({0xB8});
    EXPECT_EQ(Drain(), Bytes{});
    EXPECT_EQ(Start(), Bytes{}) << "a reset does not bring it back";
    port_->Close(handle_);
    OpenPort();
    // Reopening the port starts the byte count again, so four answers come once more.
    EXPECT_EQ(Start().size(), 4u) << "plugged in again when the port is opened again";
}

TEST_F(SimulatedPortTest, FaultDeadKeyEchoesTheReadAndSendsNoRecord) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kDeadKey] = 0x05;
    AddKeypad("pad", image);
    OpenPort();
    Start();
    Send({0xB9});
    // A read of the dead key echoes only the 0xB9.
    EXPECT_EQ(Drain(), Bytes{0xB9});
    Send({0x05});
    // The key index is not even echoed.
    EXPECT_EQ(Drain(), Bytes{});
    Send({0xB9, 0x06});
    // Any other key is read normally. Key 0x06 has no record in `Programmed()`, so 0xFF comes
    // before the closing 0xB9.
    EXPECT_EQ(Drain(), (Bytes{0xB9, 0x06, 0xFF, 0xB9}));
}

TEST_F(SimulatedPortTest, FaultCorruptFlipsOneByte) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kCorrupt] = 8; // the general record's FlagG, after 6 start answers
    AddKeypad("pad", image);
    OpenPort();
    Start();
    Send({0xB8});
    // The eighth answer counts from the start's six: the 0xB8 echo is seventh, and `flags` 0x0A
    // arrives as 0x0B.
    EXPECT_EQ(Drain(), (Bytes{0xB8, 0x0B, 0x05, 0x04, 0x21, 0x01, 0x0A, 0xB8}));
    Send({0xB8});
    // The second read's `flags` byte is the ninth answer or later, so it comes through as 0x0A.
    EXPECT_EQ(Drain()[1], 0x0A) << "only that one byte";
}

TEST_F(SimulatedPortTest, FaultSlowDelaysEveryAnswer) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kSlow] = 300;
    AddKeypad("pad", image);
    OpenPort();
    Start();
    Send({0xB8});
    clock_.AdvanceMs(250); // longer than the service's 200 ms of silence
    // At 250 ms of a 300 ms delay, even the echo has not arrived.
    EXPECT_EQ(FetchAll(), Bytes{});
    EXPECT_EQ(Drain().size(), 8u);
}

TEST_F(SimulatedPortTest, FaultFetchFailsFromTheNthFetch) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kFetchFails] = 3;
    AddKeypad("pad", image);
    OpenPort();
    Send({0xFF});
    clock_.AdvanceMs(5);
    EXPECT_EQ(Fetch(), 0xFA);
    EXPECT_FALSE(failed_);
    // The second fetch finds nothing, but it still counts towards the third.
    EXPECT_EQ(Fetch(), std::nullopt);
    EXPECT_FALSE(failed_) << "an empty fetch is not a failure";
    Fetch();
    EXPECT_TRUE(failed_);
    clock_.AdvanceMs(1000);
    Fetch();
    EXPECT_TRUE(failed_) << "and it stays failed";
}

TEST_F(SimulatedPortTest, FaultNoiseAddsStrayBytes) {
    KeypadImage image = Programmed();
    image.faults[FaultKind::kNoise] = 3;
    AddKeypad("pad", image);
    OpenPort();
    // The stray count carries on past the start: the general answer is answers 7 to 14, so strays
    // follow the 9th (0x05) and the 12th (0x01). The strays themselves are not counted.
    Start(); // six answers: a stray byte after the 3rd and the 6th
    Send({0xB8});
    EXPECT_EQ(Drain(),
              (Bytes{0xB8, 0x0A, 0x05, kNoiseByte, 0x04, 0x21, 0x01, kNoiseByte, 0x0A, 0xB8}));
}

TEST(KeypadImage, JsonKeepsEveryFieldAndFault) {
    KeypadImage image = Programmed();
    image.model = 7;
    image.revH = 0x12;
    image.revL = 0xAB;
    image.layers[1][0x47] = {0x08, false, 0, 0, {}};
    // The largest make count, 0x7FFF, with a macro of 0x7FFF bytes, must come back unchanged.
    image.layers[1][0x00] = {0x00, true, 0x7FFF, 0, Bytes(0x7FFF, 0x1C)};
    for (const auto& info : FaultTable())
        image.faults[info.kind] = info.argName ? 3 : 0;
    EXPECT_EQ(ImageFromJson(ImageToJson(image), "x"), image);

    std::string text = ImageToJson(Programmed());
    // The 12 characters are exactly `"faults": {}`. An explicit false for a fault is read back as
    // no fault.
    text.replace(text.find("\"faults\": {}"), 12, "\"faults\": {\"absent\": false}");
    EXPECT_TRUE(ImageFromJson(text, "x").faults.empty());
}

TEST(DefaultPortFolder, FollowsTheEnvironment) {
    // The first argument wins when it is non-empty. An empty string counts the same as null and
    // falls through to the second argument plus tastra/port, then the third plus
    // .local/share/tastra/port.
    EXPECT_EQ(DefaultPortFolder("/p", "/x", "/h"), fs::path("/p"));
    EXPECT_EQ(DefaultPortFolder("", "/x", "/h"), fs::path("/x/tastra/port"));
    EXPECT_EQ(DefaultPortFolder(nullptr, nullptr, "/h"), fs::path("/h/.local/share/tastra/port"));
    // When all three are missing or empty, the folder is per user under /tmp, named with the real
    // user id.
    EXPECT_EQ(DefaultPortFolder(nullptr, "", ""),
              fs::path("/tmp/tastra-port-" + std::to_string(getuid())));
}

// While the port is open it follows the port folder as a live port does: a keypad plugged in
// (even the same one again) announces itself with 0xAA after its self-test; one unplugged goes
// silent at once, its answer cut off.
TEST_F(SimulatedPortTest, KeypadsPluggedInAndOutWhileOpenAnnounceThemselvesAndGoSilent) {
    AddKeypad("pad", Programmed());
    AddKeypad("other", KeypadImage{}, false);
    ASSERT_NE(OpenPort(), kInvalidHandle);
    ASSERT_FALSE(Start().empty());
    // Time passes with the port polled, as Padlink's poller fetches.
    const auto polled = [&](int ms) {
        Bytes got;
        for (int i = 0; i < ms; ++i) {
            clock_.AdvanceMs(1);
            for (std::uint8_t b : FetchAll())
                got.push_back(b);
        }
        return got;
    };
    EXPECT_EQ(polled(50), Bytes{}) << "nothing comes while nothing changes";
    const std::pair<const char*, Bytes> plugs[] = {
        {"other", Bytes{0xAA}}, {nullptr, Bytes{}}, {"pad", Bytes{0xAA}}, {"pad", Bytes{0xAA}}};
    for (const auto& [name, expected] : plugs) {
        SCOPED_TRACE(name ? name : "unplugged");
        if (name)
            PortFolder(folder_).Plug(name);
        else
            PortFolder(folder_).Unplug();
        EXPECT_EQ(polled(400), expected);
    }
    // A general read cut off by the unplugging: what was on its way never arrives.
    ASSERT_TRUE(Start().size() > 0);
    ASSERT_TRUE(Send({0xB8}));
    // After 4 ms only the start of the eight-byte answer can have arrived.
    const Bytes begun = polled(4);
    PortFolder(folder_).Unplug();
    const Bytes rest = polled(50);
    // The bytes still in transit at the unplug never come.
    EXPECT_LT(begun.size() + rest.size(), 8u);
    ASSERT_TRUE(Send({0xFF, 0xB8}));
    EXPECT_EQ(polled(500), Bytes{}) << "an unplugged keypad answers nothing";
}

} // namespace
} // namespace tastra::portgate
