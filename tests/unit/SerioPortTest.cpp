// SPDX-License-Identifier: GPL-3.0-or-later
// The serio backend as Padlink meets it: Padlink's core in virtual time against a keypad served
// on a pseudo-terminal, compared with the same jobs on the simulated port; the controller command
// bytes; a device that goes away mid-job; long frames against a terminal that is not read; the
// refused opens; and the TASTRA_PORT setting.
#include <Command.h>
#include <FakeSysfs.h>
#include <ForwardingPort.h>
#include <PadlinkHarness.h>
#include <TempFolder.h>
#include <WorkingFolder.h>

#include <BridgePort.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
#include <KeypadServer.h>
#include <PortFolder.h>
#include <PortSetting.h>
#include <Protocol.h>
#include <SerioDevices.h>
#include <SerioPort.h>
#include <SimulatedKeypad.h>
#include <SimulatedPort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tastra;
using harness::FakeSysfs;
using harness::PadlinkHarness;
using harness::ReplyRecord;
using portgate::Handle;
using portgate::KeypadImage;
using portgate::PortKind;
using portgate::PortSetting;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const std::string kReadScript = "PS2\r\nStartDev\r\nClearBuffer\r\nGetAll\r\nEnd";
const std::string kIdentifyScript = "StartDev\r\nClearBuffer\r\nGetGen";
const std::string kDataHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";

std::string Join(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

PortSetting Serio(const fs::path& device) {
    PortSetting setting;
    setting.Kind = PortKind::kSerio;
    setting.Device = device;
    return setting;
}

// The record lines a first full read of `image` gives.
Lines ReadLines(const KeypadImage& image) {
    portgate::KeypadModel keypad(image);
    return portgate::FullReadLines(keypad);
}

// A keypad with macros longer than any buffer on the way, on both layers, some with break
// prefixes (stored as 0xB0, read back as 0xF0).
KeypadImage LongMacros() {
    KeypadImage image = portgate::BlankImage();
    image.flags = 0x01;
    image.delay = 0x07;
    auto macro = [](std::size_t n, std::uint8_t seed) {
        Bytes bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = i % 7 == 3 ? 0xB0 : static_cast<std::uint8_t>(1 + (seed + i) % 0x7E);
        return bytes;
    };
    image.layers[0][3] = {0x08, true, 900, 100, macro(1000, 1)};
    image.layers[1][3] = {0x00, true, 1400, 90, macro(1490, 2)};
    image.layers[0][12] = {0x00, true, 2, 2, macro(4, 3)};
    image.layers[0][40] = {0x00, false, 0, 0, {}};
    return image;
}

// The serio backend with the keypad on the terminal's far end, on one virtual clock: the far
// end runs before and after each operation, so the keypad takes what an operation sent at that
// operation's time, and its answers are there when their time has come, as on the simulated port.
class FarEndRig final : public harness::ForwardingPort {
public:
    FarEndRig(portgate::SerioPort& port, portgate::KeypadServer* terminal)
        : ForwardingPort(port), terminal_(terminal) {}

    void SetTerminal(portgate::KeypadServer* terminal) { terminal_ = terminal; }

    Handle Open() override {
        Pump();
        return ForwardingPort::Open();
    }

    // Runs after the far end's pump, e.g. to hang up at a chosen point.
    std::function<void()> AfterPump;

private:
    void Before() override { Pump(); }
    void After() override { Pump(); }
    void Pump() {
        if (terminal_)
            terminal_->Pump();
        if (AfterPump)
            AfterPump();
    }
    portgate::KeypadServer* terminal_;
};

struct Job {
    std::uint64_t Request = protocol::kRunScript;
    std::string Script;   // the job script, for a RunScript request
    std::string DataFile; // the data file, for a Copy request
};

struct JobRun {
    bool Finished = false;
    std::vector<ReplyRecord> Replies;
    std::vector<std::string> Boxes;
    std::string Status;
    std::string Data;
    KeypadImage Keypad; // after the job
    Bytes Received;     // what reached the keypad, on the serio backend
    std::vector<std::uint8_t> ControllerWhenReceived;
    std::uint8_t ControllerAtEnd = 0;
};

// One request by Padlink's core, in a working folder of its own, against keypad `image` on the
// simulated port, or on a terminal through the serio backend as a serio device or as a serial
// bridge.
JobRun RunJob(PortKind via, const KeypadImage& image, const Job& job) {
    harness::WorkingFolder folder("serio-job");
    folder.Write(protocol::kReadScriptFile, kReadScript);
    if (!job.Script.empty())
        folder.Write(protocol::kJobScriptFile, job.Script);
    if (!job.DataFile.empty())
        folder.Write(protocol::kDataFile, job.DataFile);
    portgate::PortFolder ports(folder / "port");
    ports.EnsureReady();
    portgate::SaveImage(ports.ImagePath("pad"), image);
    ports.Plug("pad");

    JobRun run;
    portgate::VirtualClock clock;
    portgate::SimulatedPort simulated(ports.Path(), clock);
    portgate::SimulatedKeypad wire([&] { return ports.PluggedImage(); }, clock);
    wire.PowerUp();
    portgate::KeypadServer terminal(wire, clock, 0);
    portgate::SerioPort port(Serio(terminal.DevicePath()), nullptr);
    FarEndRig rig(port, &terminal);
    terminal.OnReceived = [&](std::span<const std::uint8_t> burst) {
        run.Received.insert(run.Received.end(), burst.begin(), burst.end());
        run.ControllerWhenReceived.push_back(port.ControllerCommand());
    };

    PadlinkHarness h(via == PortKind::kSimulated ? static_cast<portgate::PortDriver&>(simulated)
                                                 : rig,
                     clock, folder.Folder());
    h.Request(protocol::kLoadVxd);
    h.Replies.clear();
    h.Request(job.Request);
    run.Finished = h.RunUntil(
        [&] {
            return std::any_of(h.Replies.begin(), h.Replies.end(),
                               [](const ReplyRecord& r) { return r.Code == protocol::kFinished; });
        },
        300000);
    run.Replies = h.Replies;
    run.Boxes = h.BoxTexts();
    run.Status = folder.Read(protocol::kStatusFile);
    run.Data = folder.Read(protocol::kDataFile);
    run.Keypad = portgate::LoadImage(ports.ImagePath("pad"));
    run.ControllerAtEnd = port.ControllerCommand();
    return run;
}

TEST(SerioJobs, GiveByteForByteWhatTheSimulatedPortGives) {
    const KeypadImage demo = portgate::DemoImage();
    const KeypadImage longMacros = LongMacros();
    const std::string longMacrosFile = kDataHeader + "\r\n" + Join(ReadLines(longMacros));
    struct Case {
        const char* name;
        KeypadImage keypad;
        Job job;
    } cases[] = {
        {"identification", demo, {protocol::kRunScript, kIdentifyScript, ""}},
        {"full read of the demo keypad", demo, {protocol::kReadTs, "", ""}},
        {"full read of long macros", longMacros, {protocol::kReadTs, "", ""}},
        {"write of long macros on both layers",
         portgate::BlankImage(),
         {protocol::kCopy, "", longMacrosFile}},
    };
    std::vector<JobRun> serio;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobRun simulated = RunJob(PortKind::kSimulated, c.keypad, c.job);
        ASSERT_TRUE(simulated.Finished);
        {
            const JobRun run = RunJob(PortKind::kSerio, c.keypad, c.job);
            EXPECT_TRUE(run.Finished);
            EXPECT_EQ(run.Replies, simulated.Replies) << "the same replies at the same times";
            EXPECT_EQ(run.Boxes, simulated.Boxes);
            EXPECT_EQ(run.Status, simulated.Status);
            EXPECT_EQ(run.Data, simulated.Data);
            EXPECT_EQ(run.Keypad, simulated.Keypad);
            serio.push_back(run);
        }
    }
    // And the jobs did their work.
    EXPECT_NE(serio[0].Status.find("GetGen b8 00 05 04 00 01 0a b8"), std::string::npos);
    EXPECT_EQ(serio[2].Data, longMacrosFile);
    EXPECT_EQ(serio[3].Keypad.layers[0], longMacros.layers[0]);
    EXPECT_EQ(serio[3].Keypad.layers[1], longMacros.layers[1]);
    EXPECT_TRUE(serio[3].Boxes.empty());
}

TEST(SerioJobs, ControllerCommandBytesNeverReachTheKeypad) {
    const JobRun run = RunJob(PortKind::kSerio, portgate::DemoImage(),
                              {protocol::kRunScript, kIdentifyScript, ""});
    ASSERT_TRUE(run.Finished);
    // Reset, the four programming commands, the general read, leave programming mode: no 0x07 or
    // 0x47 among them.
    EXPECT_EQ(run.Received, (Bytes{0xFF, 0xB1, 0xB2, 0xB3, 0xB4, 0xB8, 0xBF}));
    ASSERT_EQ(run.ControllerWhenReceived.size(), 7u);
    EXPECT_EQ(run.ControllerWhenReceived[5], 0x07) << "the port is in programming state";
    EXPECT_EQ(run.ControllerWhenReceived[6], 0x07);
    EXPECT_EQ(run.ControllerAtEnd, 0x47) << "the reset sequence hands the port back";
    EXPECT_NE(run.Status.find("GetGen b8 00 05 04 00 01 0a b8"), std::string::npos) << run.Status;
}

// A bridge pulled out during a full read: the device node goes (the far end hangs up after the
// fifth key read), and comes back as a new device under the same name when it is plugged in
// again.
class DeviceGoingAway : public ::testing::Test {
protected:
    DeviceGoingAway() {
        folder.Write(protocol::kReadScriptFile, kReadScript);
        folder.Write(protocol::kDataFile, "old");
        ports.EnsureReady();
        wire.PowerUp();
        fs::create_symlink(terminal->DevicePath(), device);
        terminal->OnReceived = [this](std::span<const std::uint8_t> burst) {
            keyReads += static_cast<int>(std::count(burst.begin(), burst.end(), 0xB9));
        };
        rig.AfterPump = [this] {
            if (keyReads == 5 && !pulledOut) {
                terminal->HangUp();
                pulledOut = true;
            }
        };
        h.Request(protocol::kLoadVxd);
        h.Replies.clear();
        h.Request(protocol::kReadTs);
        h.RunUntil([&] { return !h.Boxes.empty(); }, 120000);
        h.RunFor(30000);
    }

    harness::WorkingFolder folder{"serio-gone"};
    portgate::PortFolder ports{folder / "port"};
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire{[this] { return ports.PluggedImage(); }, clock};
    std::unique_ptr<portgate::KeypadServer> terminal =
        std::make_unique<portgate::KeypadServer>(wire, clock, 0);
    const fs::path device = folder / "keypad";
    std::vector<std::string> reasons;
    portgate::SerioPort port{Serio(device), [this](const std::string& r) { reasons.push_back(r); }};
    FarEndRig rig{port, terminal.get()};
    int keyReads = 0;
    bool pulledOut = false;
    PadlinkHarness h{rig, clock, folder.Folder()};
};

TEST_F(DeviceGoingAway, EndsTheJobAndTheNextLoadVxdOpensItAgain) {
    EXPECT_EQ(h.BoxTexts(), Lines{"Disconnect or Error in service 6"});
    std::vector<std::pair<std::uint32_t, std::int64_t>> ends;
    for (const ReplyRecord& r : h.Replies)
        if (r.Code == protocol::kFinished || r.Code == protocol::kPortLost)
            ends.emplace_back(r.Code, r.Value);
    EXPECT_EQ(ends, (decltype(ends){{protocol::kPortLost, 0}}))
        << "the job ends at once on the lost port, with no completion";
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    EXPECT_EQ(folder.Read(protocol::kDataFile), "old");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], device.string() + ": the device went away (hung up)");

    // Plugged in again: a new terminal behind the same name.
    rig.SetTerminal(nullptr);
    terminal = std::make_unique<portgate::KeypadServer>(wire, clock, 0);
    fs::remove(device);
    fs::create_symlink(terminal->DevicePath(), device);
    rig.SetTerminal(terminal.get());
    wire.PowerUp();
    h.Boxes.clear();
    h.Replies.clear();
    h.Request(protocol::kLoadVxd);
    ASSERT_EQ(h.Replies, (std::vector<ReplyRecord>{{h.NowMs(), protocol::kFinished, 0}}));
    EXPECT_TRUE(h.Boxes.empty());
    // The poller is back, but the interrupted run was abandoned when the device went: no stray
    // completion of it can pass for the answer to the next request.
    EXPECT_FALSE(
        h.RunUntil([&] { return h.Replies.size() > 1 && h.Replies.back().Code == 10; }, 5000));
    folder.Write(protocol::kJobScriptFile, kIdentifyScript);
    h.Replies.clear();
    h.Request(protocol::kRunScript);
    ASSERT_TRUE(
        h.RunUntil([&] { return !h.Replies.empty() && h.Replies.back().Code == 10; }, 30000));
    EXPECT_NE(folder.Read(protocol::kStatusFile).find("GetGen b8 00 05 04 00 01 0a b8"),
              std::string::npos);
    EXPECT_EQ(reasons.size(), 1u) << "the device opened again";
}

// The port was in programming state when the device went: closing Padlink sends the close
// sequence into the void and ends.
TEST_F(DeviceGoingAway, PadlinkStillCloses) {
    ASSERT_TRUE(h.State().DeviceStarted);
    h.Close();
    h.RunFor(5000);
    EXPECT_TRUE(h.Closed());
    EXPECT_EQ(h.BoxTexts(), Lines{"Disconnect or Error in service 6"});
}

// The port by itself: a far end whose keypad is silent and whose terminal is read only when a
// test says so.
class SerioPortTest : public ::testing::Test {
protected:
    SerioPortTest()
        : wire([this] { return image; }, clock), terminal(wire, clock, 0),
          port(Serio(terminal.DevicePath()),
               [this](const std::string& r) { reasons.push_back(r); }) {
        terminal.OnReceived = [this](std::span<const std::uint8_t> burst) {
            received.insert(received.end(), burst.begin(), burst.end());
        };
    }

    bool SendFrame(const Bytes& frame) { return port.SendFrame(handle, frame); }
    Bytes FetchAll() {
        Bytes got;
        for (;;) {
            const portgate::FetchResult fetched = port.Fetch(handle);
            EXPECT_FALSE(fetched.Failed);
            if (!fetched.Byte)
                return got;
            got.push_back(*fetched.Byte);
        }
    }

    harness::TempFolder temp{"serio-port"};
    std::optional<fs::path> image; // no keypad until a test plugs one in
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire;
    portgate::KeypadServer terminal;
    std::vector<std::string> reasons;
    portgate::SerioPort port;
    Handle handle = portgate::kInvalidHandle;
    Bytes received;
};

TEST_F(SerioPortTest, LongFramesOutliveAFullTerminalInOrder) {
    handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    // Forty kilobytes of frames while nobody reads the terminal: more than it holds.
    Bytes all;
    for (int f = 0; f < 20; ++f) {
        Bytes frame(2000);
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(f * 31 + i);
        ASSERT_TRUE(SendFrame(frame));
        all.insert(all.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(port.SendByte(handle, 0x42));
    all.push_back(0x42);
    EXPECT_GT(port.Unsent(), 0u) << "the terminal filled up";
    // The far end reads again; every later request sends more of what was kept.
    for (int i = 0; i < 1000 && (port.Unsent() > 0 || received.size() < all.size()); ++i) {
        terminal.Pump();
        FetchAll();
    }
    EXPECT_EQ(port.Unsent(), 0u);
    EXPECT_EQ(received, all);
}

TEST_F(SerioPortTest, StaleBytesAreDroppedAtOpenAndByAFlush) {
    portgate::PortFolder ports(temp / "port");
    ports.EnsureReady();
    image = ports.PluggedImage();
    wire.PowerUp();
    // The keypad resets while no program has the port: its answers wait on the terminal.
    wire.Send(0xFF);
    clock.AdvanceMs(400);
    terminal.Pump();
    handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    EXPECT_EQ(FetchAll(), Bytes{}) << "0xFA 0xAA were from before the open";

    for (std::uint8_t b : {0xFF, 0xB1, 0xB2, 0xB3, 0xB4})
        ASSERT_TRUE(port.SendByte(handle, b));
    terminal.Pump();
    clock.AdvanceMs(400);
    terminal.Pump();
    ASSERT_TRUE(port.FlushReceive(handle));
    EXPECT_EQ(FetchAll(), Bytes{});
    ASSERT_TRUE(port.SendByte(handle, 0xB8));
    terminal.Pump();
    clock.AdvanceMs(20);
    terminal.Pump();
    EXPECT_EQ(FetchAll(), (Bytes{0xB8, 0x00, 0x05, 0x04, 0x00, 0x01, 0x0A, 0xB8}));
}

// On a terminal a failing fetch is a lost link: the keypad's second byte never comes, the
// terminal hangs up instead and the host's fetches fail.
TEST_F(SerioPortTest, FetchFailsFaultHangsTheTerminalUp) {
    portgate::PortFolder ports(temp / "port");
    ports.EnsureReady();
    KeypadImage demo = portgate::LoadImage(ports.ImagePath("demo"));
    demo.faults[portgate::FaultKind::kFetchFails] = 2;
    portgate::SaveImage(ports.ImagePath("demo"), demo);
    image = ports.PluggedImage();
    wire.PowerUp();
    handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    ASSERT_TRUE(port.SendByte(handle, 0xFF));
    terminal.Pump();
    clock.AdvanceMs(5);
    EXPECT_TRUE(terminal.Pump());
    EXPECT_EQ(FetchAll(), Bytes{0xFA});
    clock.AdvanceMs(400);
    EXPECT_FALSE(terminal.Pump()) << "hung up instead of sending 0xAA";
    EXPECT_EQ(terminal.Fd(), -1);
    EXPECT_TRUE(port.Fetch(handle).Failed);
    EXPECT_EQ(reasons, Lines{terminal.DevicePath() + ": the device went away (hung up)"});
}

TEST_F(SerioPortTest, ASecondProgramIsRefusedUntilTheFirstClosesTheDevice) {
    handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    std::vector<std::string> second;
    portgate::SerioPort other(Serio(terminal.DevicePath()),
                              [&](const std::string& r) { second.push_back(r); });
    EXPECT_EQ(other.Open(), portgate::kInvalidHandle);
    EXPECT_EQ(second, Lines{terminal.DevicePath() + ": device busy: another program has it open"});
    EXPECT_EQ(portgate::CheckPort(Serio(terminal.DevicePath())), second);
    EXPECT_TRUE(port.Close(handle));
    EXPECT_NE(other.Open(), portgate::kInvalidHandle);
}

// The reasons the port check and a refused open give, for a device that cannot be used.
TEST(SerioOpen, RefusedWithEveryReason) {
    harness::TempFolder temp("serio-open");
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([] { return std::nullopt; }, clock);
    portgate::KeypadServer terminal(wire, clock, 0);
    std::ofstream(temp / "file") << "not a device";
    struct stat info {};
    ASSERT_EQ(::stat(terminal.DevicePath().c_str(), &info), 0);
    // A sysfs of our own in which the terminal is a serio port of the keyboard controller.
    auto sysfs = [&](const char* name, const char* type) {
        const fs::path port =
            temp / name / "dev" / "char" /
            (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))) /
            "device" / "id";
        fs::create_directories(port);
        std::ofstream(port / "type") << type << "\n";
        return temp / name;
    };
    const fs::path translated = sysfs("translated", "06");
    const fs::path direct = sysfs("direct", "01");
    PortSetting serial = Serio("/dev/null");
    serial.Kind = PortKind::kSerial;

    struct Case {
        PortSetting setting;
        fs::path sysRoot;
        std::vector<std::string> reasons; // empty: it opens
    } cases[] = {
        {Serio(temp / "none"),
         temp.Path(),
         {(temp / "none").string() +
          ": no such device; bind the keypad's port to serio_raw (see \"Programming real "
          "keypads\" in the README)"}},
        {Serio(temp / "file"),
         temp.Path(),
         {(temp / "file").string() + ": not a character device"}},
        {Serio(terminal.DevicePath()),
         translated,
         {terminal.DevicePath() + ": the keyboard controller translates the port's bytes; start "
                                  "Linux with the kernel parameter i8042.direct=1"}},
        {Serio(terminal.DevicePath()), direct, {}},
        {serial,
         temp.Path(),
         {"/dev/null: not a terminal; a serial bridge is a tty such as /dev/ttyUSB0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.Device.string());
        EXPECT_EQ(portgate::CheckPort(c.setting, c.sysRoot), c.reasons);
        std::vector<std::string> reported;
        portgate::SerioPort port(
            c.setting, [&](const std::string& r) { reported.push_back(r); }, c.sysRoot);
        const Handle handle = port.Open();
        EXPECT_EQ(handle == portgate::kInvalidHandle, !c.reasons.empty());
        EXPECT_EQ(reported, c.reasons);
        if (handle != portgate::kInvalidHandle) {
            EXPECT_TRUE(port.Close(handle));
        }
    }
}

// What the port check says to a user who is neither the device's owner nor in its group: as
// root, said in a child that has given up root; otherwise the owner's own rights are taken away.
std::vector<std::string> CheckAsStranger(const std::string& path) {
    if (::geteuid() != 0)
        return portgate::CheckPort(Serio(path));
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        for (const std::string& reason : portgate::CheckPort(Serio(path))) {
            const std::string line = reason + "\n";
            if (::write(pipeFds[1], line.data(), line.size()) < 0)
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"the child failed"};
    std::vector<std::string> reasons;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        reasons.push_back(text.substr(start, end - start));
    return reasons;
}

TEST(SerioOpen, NoPermissionSaysWhichGroupToJoinOrThatAUdevRuleIsNeeded) {
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([] { return std::nullopt; }, clock);
    portgate::KeypadServer terminal(wire, clock, 0);
    const std::string path = terminal.DevicePath();
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 0, 5), 0); // root's device, of the group tty
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const group* entry = ::getgrgid(info.st_gid);
    const std::string group = entry ? entry->gr_name : std::to_string(info.st_gid);
    const std::string join = path + ": permission denied; join its group \"" + group +
                             "\" (sudo usermod -aG " + group + " $USER, then log in again)";
    const std::string udev = path +
                             ": permission denied; give the device a group of its own that may "
                             "read and write it with a udev rule, and join that group (see "
                             "\"Programming real keypads\" in the README)";
    struct Case {
        mode_t rootMode, userMode; // the stranger is another user, or the owner without rights
        std::string reason;
    } cases[] = {
        {0660, 0060, info.st_gid == 0 ? udev : join},
        {0600, 0000, udev},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(path.c_str(), root ? c.rootMode : c.userMode), 0);
        EXPECT_EQ(CheckAsStranger(path), Lines{c.reason});
    }
}

// A refused open takes Padlink's path for a driver that does not load.
TEST(SerioOpen, PadlinkSaysTheDriverDidNotLoad) {
    harness::TempFolder temp("serio-load");
    std::vector<std::string> reasons;
    portgate::SerioPort port(Serio(temp / "serio_raw0"),
                             [&](const std::string& r) { reasons.push_back(r); });
    portgate::VirtualClock clock;
    PadlinkHarness h(port, clock, temp.Path().string() + "/");
    h.Request(protocol::kLoadVxd);
    EXPECT_EQ(h.BoxTexts(), Lines{"Can't load Portgate.VXD"});
    EXPECT_TRUE(h.Replies.empty());
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind((temp / "serio_raw0").string() + ": no such device", 0), 0u);
}

PortSetting SerioNamed(const std::string& port) {
    PortSetting setting;
    setting.Kind = PortKind::kSerio;
    setting.SerioName = port;
    return setting;
}

const std::string kBindAdvice = "bind it to serio_raw (see \"Programming real keypads\" in the "
                                "README)";

// The kernel names the device anew at every bind: the port's own name, and a configured node
// that has gone, lead to the port's current device; what is wrong is said as it is, and a port
// that is bound is never said to need binding.
TEST(SerioPortNames, LeadToThePortsCurrentDevice) {
    harness::TempFolder temp("serio-names");
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([] { return std::nullopt; }, clock);
    portgate::KeypadServer first(wire, clock, 0), second(wire, clock, 0);
    FakeSysfs sys(temp / "sys");
    sys.AddPort("serio0");
    sys.AddPort("serio1");
    sys.AddPort("serio2");
    sys.AddPort("serio3");
    sys.BindRaw("serio0", second.DevicePath()); // bound again: its first device has gone
    sys.Bind("serio1", "psmouse");
    sys.BindRaw("serio3", "serio_raw_tastra_test_absent", makedev(10, 57));
    const fs::path gone = temp / "serio_raw0"; // the first device's node, removed at the rebind
    PortSetting goneNode = Serio(gone);

    struct Case {
        const char* name;
        PortSetting setting;
        std::function<void()> change; // run before the check
        Lines reasons;
        std::string device = {}; // where a port that can run was found
    } cases[] = {
        {"the port by name", SerioNamed("serio0"), {}, {}, second.DevicePath()},
        {"a port that does not exist",
         SerioNamed("serio9"),
         {},
         {"serio9: no such serio port (there are: serio0, serio1, serio2, serio3)"}},
        {"a port of another driver",
         SerioNamed("serio1"),
         {},
         {"serio1: the port belongs to the driver psmouse, not serio_raw; " + kBindAdvice}},
        {"a port of no driver",
         SerioNamed("serio2"),
         {},
         {"serio2: the port is bound to no driver, not serio_raw; " + kBindAdvice}},
        {"a bound port whose node is missing",
         SerioNamed("serio3"),
         {},
         {"serio3: bound to serio_raw, but its device node /dev/serio_raw_tastra_test_absent "
          "(10:57) is missing; /dev is kept by devtmpfs and udev (sudo mknod "
          "/dev/serio_raw_tastra_test_absent c 10 57 makes it by hand)"}},
        {"a node with other numbers than the port's device",
         SerioNamed("serio0"),
         [&] { sys.BindRaw("serio0", second.DevicePath().substr(5), makedev(10, 58)); },
         {"serio0: " + second.DevicePath() + " is not the port's device (it is " +
          [&] {
              struct stat info {};
              ::stat(second.DevicePath().c_str(), &info);
              return portgate::NumbersText(info.st_rdev);
          }() +
          ", the port's is 10:58)"}},
        {"a gone node, with one port bound to serio_raw",
         goneNode,
         [&] {
             sys.BindRaw("serio0", second.DevicePath());
             sys.Bind("serio3", "");
         },
         {},
         second.DevicePath()},
        {"a gone node, with two ports bound to serio_raw",
         goneNode,
         [&] { sys.BindRaw("serio2", first.DevicePath()); },
         {gone.string() + ": no such device; the ports serio0, serio2 are bound to serio_raw: "
                          "name the keypad's port, as in TASTRA_PORT=serio:serio0"}},
        {"a gone node, with no port bound to serio_raw",
         goneNode,
         [&] {
             sys.Bind("serio0", "atkbd");
             sys.Bind("serio2", "");
         },
         {gone.string() + ": no such device; bind the keypad's port to serio_raw (see "
                          "\"Programming real keypads\" in the README)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change();
        fs::path device;
        EXPECT_EQ(portgate::CheckPort(c.setting, sys.Root(), &device), c.reasons);
        EXPECT_EQ(device, fs::path(c.device));
        std::vector<std::string> reported;
        portgate::SerioPort port(
            c.setting, [&](const std::string& r) { reported.push_back(r); }, sys.Root());
        const Handle handle = port.Open();
        EXPECT_EQ(reported, c.reasons);
        EXPECT_EQ(handle == portgate::kInvalidHandle, !c.reasons.empty());
        if (handle != portgate::kInvalidHandle) {
            EXPECT_EQ(port.OpenedDevice(), fs::path(c.device));
            EXPECT_TRUE(port.Close(handle));
        }
    }
}

// A driver that opened a node remembers its port: when the port is bound again and the node has
// gone, the driver follows the port, even where a second bound port leaves a check in doubt.
TEST(SerioPortNames, ADriverFollowsThePortItOpenedAcrossARebind) {
    harness::TempFolder temp("serio-rebind");
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([] { return std::nullopt; }, clock);
    portgate::KeypadServer first(wire, clock, 0), second(wire, clock, 0), mouse(wire, clock, 0);
    FakeSysfs sys(temp / "sys");
    sys.AddPort("serio0");
    sys.AddPort("serio1");
    sys.BindRaw("serio0", first.DevicePath());
    const fs::path node = temp / "serio_raw0";
    fs::create_symlink(first.DevicePath(), node);
    std::vector<std::string> reasons;
    portgate::SerioPort port(
        Serio(node), [&](const std::string& r) { reasons.push_back(r); }, sys.Root());
    Handle handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle);
    EXPECT_EQ(port.OpenedPort(), "serio0");
    ASSERT_TRUE(port.Close(handle));

    // The port went to the keyboard driver and back; the mouse port went to serio_raw too.
    sys.Bind("serio0", "atkbd");
    fs::remove(node);
    sys.BindRaw("serio1", mouse.DevicePath());
    sys.BindRaw("serio0", second.DevicePath());
    EXPECT_EQ(portgate::CheckPort(Serio(node), sys.Root()).size(), 1u) << "in doubt without a past";
    handle = port.Open();
    ASSERT_NE(handle, portgate::kInvalidHandle) << (reasons.empty() ? "" : reasons[0]);
    EXPECT_EQ(port.OpenedDevice(), fs::path(second.DevicePath()));
    EXPECT_TRUE(port.Close(handle));
}

// Processes that hold a device open, found through /proc as the kernel shows them: each one
// that is running now holds the terminal.
class Holders {
public:
    Holders(const std::string& device, int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
                if (fd < 0 || ::dup2(fd, 0) < 0)
                    ::_exit(2);
                ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(3);
            }
            pids_.push_back(child);
        }
        // Each has the device open once it runs sleep: its command name says so.
        for (pid_t pid : pids_)
            for (int wait = 0; wait < 500 && Command(pid) != "sleep"; ++wait)
                ::usleep(10000);
    }
    ~Holders() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string Names() const {
        std::vector<pid_t> sorted = pids_;
        std::sort(sorted.begin(), sorted.end());
        std::string names;
        for (pid_t pid : sorted)
            names += (names.empty() ? "" : ", ") + std::string("sleep (pid ") +
                     std::to_string(pid) + ")";
        return names;
    }

private:
    static std::string Command(pid_t pid) {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
        return name;
    }
    std::vector<pid_t> pids_;
};

// serio_raw lets anyone open the device, and a process that holds it takes the keypad's answers:
// the check and the driver's open name every other process that holds a serio port's device, and
// refuse. A terminal that is no serio port's device is held by its far end, and opens.
TEST(SerioBusy, OtherProcessesHoldingTheDeviceAreNamedAndRefused) {
    harness::TempFolder temp("serio-busy");
    portgate::VirtualClock clock;
    portgate::SimulatedKeypad wire([] { return std::nullopt; }, clock);
    portgate::KeypadServer terminal(wire, clock, 0);
    const std::string path = terminal.DevicePath();
    FakeSysfs sys(temp / "sys");
    sys.AddPort("serio0");
    sys.BindRaw("serio0", path);
    auto check = [&](const PortSetting& setting, const fs::path& sysRoot) {
        const Lines reasons = portgate::CheckPort(setting, sysRoot);
        std::vector<std::string> reported;
        portgate::SerioPort port(
            setting, [&](const std::string& r) { reported.push_back(r); }, sysRoot);
        const Handle handle = port.Open();
        EXPECT_EQ(reported, reasons);
        EXPECT_EQ(handle == portgate::kInvalidHandle, !reasons.empty());
        return reasons;
    };
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        const Holders holders(path, count);
        const Lines busy{path + ": device busy: held by " + holders.Names()};
        EXPECT_EQ(check(SerioNamed("serio0"), sys.Root()), busy);
        EXPECT_EQ(check(Serio(path), sys.Root()), busy);
        EXPECT_EQ(check(Serio(path), temp / "no-sysfs"), Lines{}) << "a keypad server's terminal";
    }
    EXPECT_EQ(check(SerioNamed("serio0"), sys.Root()), Lines{}) << "free once they have ended";
}

TEST(PortSettingTest, ChoosesTheBackendFromTastraPort) {
    struct Case {
        const char* value;
        PortKind kind;
        const char* folder;
        const char* device;
        int baud;
        const char* error;     // the start of the error, or ""
        const char* port = ""; // a serio port named by itself
    } cases[] = {
        {nullptr, PortKind::kSimulated, "/data/tastra/port", "", 115200, ""},
        {"/tmp/pads", PortKind::kSimulated, "/tmp/pads", "", 115200, ""},
        {"serio:/dev/serio_raw0", PortKind::kSerio, "/data/tastra/port", "/dev/serio_raw0", 115200,
         ""},
        {"serial:/dev/ttyUSB0", PortKind::kSerial, "/data/tastra/port", "/dev/ttyUSB0", 115200, ""},
        {"serial:/dev/ttyUSB0@9600", PortKind::kSerial, "/data/tastra/port", "/dev/ttyUSB0", 9600,
         ""},
        {"serial:/dev/ttyUSB0@fast", PortKind::kSerial, "/data/tastra/port", "/dev/ttyUSB0", 115200,
         "TASTRA_PORT=serial:/dev/ttyUSB0@fast: \"fast\" is no serial speed"},
        {"serial:/dev/ttyUSB0@12345", PortKind::kSerial, "/data/tastra/port", "/dev/ttyUSB0",
         115200, "TASTRA_PORT=serial:/dev/ttyUSB0@12345: \"12345\" is no serial speed"},
        {"serio:", PortKind::kSerio, "/data/tastra/port", "", 115200,
         "TASTRA_PORT=serio: names no device"},
        {"serio:serio0", PortKind::kSerio, "/data/tastra/port", "", 115200, "", "serio0"},
        {"serio:dev/serio_raw0", PortKind::kSerio, "/data/tastra/port", "dev/serio_raw0", 115200,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        const PortSetting s = portgate::ParsePortSetting(c.value, "/data", "/home/u");
        EXPECT_EQ(s.Kind, c.kind);
        EXPECT_EQ(s.Folder, fs::path(c.folder));
        EXPECT_EQ(s.Device, fs::path(c.device));
        EXPECT_EQ(s.SerioName, c.port);
        EXPECT_EQ(s.Baud, c.baud);
        EXPECT_EQ(s.Error.rfind(c.error, 0), 0u) << s.Error;
        EXPECT_EQ(s.Error.empty(), std::string(c.error).empty()) << s.Error;
    }
}

TEST(PortSettingTest, MakesTheDriverItNamesAndWritesReasonsToTheUiLog) {
    harness::TempFolder temp("port-setting");
    portgate::VirtualClock clock;
    auto make = [&](const char* value, std::vector<std::string>& reasons) {
        return portgate::MakePortDriver(portgate::ParsePortSetting(value, "/data", "/home/u"),
                                        clock, [&](const std::string& r) { reasons.push_back(r); });
    };
    std::vector<std::string> reasons;
    const std::string folder = (temp / "port").string();
    EXPECT_NE(dynamic_cast<portgate::SimulatedPort*>(make(folder.c_str(), reasons).get()), nullptr);
    EXPECT_NE(dynamic_cast<portgate::SerioPort*>(make("serio:/dev/x", reasons).get()), nullptr);
    EXPECT_NE(dynamic_cast<portgate::BridgePort*>(make("serial:/dev/x@9600", reasons).get()),
              nullptr);
    auto refused = make("serial:/dev/x@slow", reasons);
    EXPECT_EQ(refused->Open(), portgate::kInvalidHandle);
    EXPECT_EQ(reasons, Lines{"TASTRA_PORT=serial:/dev/x@slow: \"slow\" is no serial speed (for "
                             "example 9600, 115200, 230400)"});

    const fs::path log = temp / "ui.log";
    std::ofstream(log) << "box|DirAZ|earlier|OK\n";
    portgate::ReasonWriter("Padlink", log)("/dev/serio_raw0: device busy");
    portgate::ReasonWriter("Padlink", std::nullopt)("only on standard error");
    EXPECT_EQ(harness::ReadFile(log), "box|DirAZ|earlier|OK\nPadlink: port: /dev/serio_raw0: "
                                      "device busy\n");
}

} // namespace
