// SPDX-License-Identifier: GPL-3.0-or-later
// The core against the simulated keypad, both on the same virtual clock: the start and close
// sequences as the keyboard controller sees them, the record captures of real answers, and the
// keypad's failing fetch.
#include <PadlinkHarness.h>
#include <TempFolder.h>

#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using service::TimerId;

// The members are built in the order they are declared: the temp folder, the virtual clock, the
// simulated port on the folder's "port" subfolder, then the harness over that port and clock. Core
// and keypad therefore share one time source, and `RunFor` or `RunUntil` moves both.
class SimulatedKeypad : public ::testing::Test {
protected:
    // Starts the keypad's programming mode and lets its answers die down.
    void StartDevice() {
        h.Request(protocol::kLoadVxd);
        h.Core().StartDevice();
        // The start bytes have all gone out once the queue-send timer is off. The assertion fails
        // the test if that takes more than 5000 ms of virtual time.
        ASSERT_TRUE(h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000));
        // The extra 300 ms lets the answers to the last command arrive and be fetched, so they do
        // not land in the next capture.
        h.RunFor(300);
    }

    // This rewrites the demo image in the port folder. `EnsureReady` first makes the folder with
    // demo if it is not there. Every fault is cleared, and `kind` is set only when `arg` is 0 or
    // more, so a negative `arg` leaves no fault at all, as the -1 in the failing-fetch test relies
    // on.
    void SetFault(portgate::FaultKind kind, int arg) {
        portgate::PortFolder folder(temp / "port");
        folder.EnsureReady();
        auto image = portgate::LoadImage(folder.ImagePath("demo"));
        image.faults.clear();
        if (arg >= 0)
            image.faults[kind] = arg;
        portgate::SaveImage(folder.ImagePath("demo"), image);
    }

    // What the full read does for one key: 0xB9 and the key index from the queue, the poller
    // captures the record.
    std::string ReadKey(std::uint8_t key) {
        // The seam state is put as the script leaves it in the middle of a full read, with the
        // text emptied and the byte count at zero. The return value of `RunUntil` is not checked,
        // so a capture that never ends returns after 3000 ms with its state left for the caller to
        // inspect.
        auto& s = h.Seam().State();
        s.DataText.clear();
        s.ScriptActive = true;
        s.KeyCaptureActive = true;
        s.WaitActive = true;
        s.IdleLimit = 15;
        s.ExpectedBytes = 1000;
        s.ReceivedBytes = 0;
        s.ResumeAfterQueue = true;
        const std::vector<std::uint8_t> bytes = {0xB9, key};
        h.Seam().LoadPlainQueue(bytes);
        h.RunUntil([&] { return !s.KeyCaptureActive; }, 3000);
        return s.DataText;
    }

    harness::TempFolder temp{"padlink-sim"};
    portgate::VirtualClock clock;
    portgate::SimulatedPort port{temp / "port", clock};
    PadlinkHarness h{port, clock};
};

// Closing is not immediate: right after `Close` the harness is still open, and only time on the
// clock lets the close sequence finish and set the last controller command.
TEST_F(SimulatedKeypad, StartSequenceProgramsTheControllerAndCloseHandsThePortBack) {
    StartDevice();
    EXPECT_EQ(port.ControllerCommand(), 0x07);
    EXPECT_TRUE(h.State().DeviceStarted);
    h.Close();
    ASSERT_FALSE(h.Closed());
    h.RunFor(2000);
    EXPECT_TRUE(h.Closed());
    EXPECT_EQ(port.ControllerCommand(), 0x47);
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(SimulatedKeypad, GeneralRecordOfTheDemoKeypad) {
    StartDevice();
    auto& s = h.Seam().State();
    // `DataText` starts with the line's prefix, as the script writes it before the read. The
    // capture then appends the seven bytes that follow the 0xB8 echo, in lowercase hex.
    // `ModelByte` is the third of them, 04.
    s.ScriptActive = true;
    s.DataText = "\r\nSetGen";
    // The port is taken under the queue bit and released around the single byte. Capture is
    // switched on only afterwards, and the run then waits for it to end by itself.
    ASSERT_TRUE(h.Seam().TakePort(service::kQueueBit));
    h.Seam().SendCommandByte(0xB8);
    h.Seam().ReleasePort();
    s.GenCaptureActive = true;
    ASSERT_TRUE(h.RunUntil([&] { return !s.GenCaptureActive; }, 1000));
    EXPECT_EQ(s.DataText, "\r\nSetGen 00 05 04 00 01 0a b8");
    EXPECT_EQ(s.ModelByte, 4);
    EXPECT_FALSE(s.GenReadFailed);
    EXPECT_TRUE(h.IsEnabled(TimerId::RunStep));
}

TEST_F(SimulatedKeypad, KeyRecordsOfTheDemoKeypad) {
    StartDevice();
    struct Case {
        std::uint8_t key;
        std::string line;
    };
    // Key 0x03 has no expected line: the capture for it adds nothing. `KeyReadFailed` must stay
    // false for it as for the keys that answer a record.
    for (const Case& c : {Case{0x08, "\r\nSetKey 08 00 00 02 04 14 21 f0 21 f0 14 b5"},
                          Case{0x0A, "\r\nSetKey 0a 00 b9"}, Case{0x03, ""},
                          Case{0x00, "\r\nSetKey 00 00 00 01 02 1c f0 1c b5"}}) {
        SCOPED_TRACE(int(c.key));
        EXPECT_EQ(ReadKey(c.key), c.line);
        EXPECT_FALSE(h.State().KeyReadFailed);
    }
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(SimulatedKeypad, DeadKeyFailsTheReadBySilence) {
    SetFault(portgate::FaultKind::kDeadKey, 0x08);
    StartDevice();
    EXPECT_EQ(ReadKey(0x08), "") << "the echo ends the read's own wait";
    EXPECT_TRUE(h.State().KeyCaptureActive);
    // The next wait of the script ends by silence and fails the capture still running.
    auto& s = h.Seam().State();
    // Only the script's next wait is simulated here; the capture left running by the dead key is
    // the one it has to fail.
    s.WaitActive = true;
    s.IdleLimit = 2;
    h.RunFor(200);
    // The error line is all of `DataText`, since the dead key's read captured nothing before it.
    EXPECT_EQ(s.DataText, "\r\n;Error reading key");
    EXPECT_TRUE(s.KeyReadFailed);
    EXPECT_FALSE(s.KeyCaptureActive);
}

TEST_F(SimulatedKeypad, FailingFetchStopsThePollerUntilTheNextLoadVxd) {
    // From the third fetch on, every fetch fails. No `StartDevice` is called, so the failure comes
    // from the poller alone, with nothing sent.
    SetFault(portgate::FaultKind::kFetchFails, 3);
    h.Request(protocol::kLoadVxd);
    h.RunFor(1000);
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Disconnect or Error in service 6"});
    EXPECT_EQ(h.Boxes[0].TimeMs, 150) << "the third fetch";
    EXPECT_FALSE(h.IsEnabled(TimerId::ReceivePoll));

    SetFault(portgate::FaultKind::kFetchFails, -1);
    h.Request(protocol::kLoadVxd);
    // The second `kLoadVxd` turns the poller back on at once, with no time run, once the fault is
    // gone.
    EXPECT_TRUE(h.IsEnabled(TimerId::ReceivePoll));
    h.Core().StartDevice();
    h.RunFor(2000);
    // Still exactly one box: the 2000 ms of fetching after the restart adds none.
    EXPECT_EQ(h.Boxes.size(), 1u);
    EXPECT_GT(h.State().ReceivedBytes, 0) << "the keypad's answers to the start are fetched";
}

} // namespace
