// SPDX-License-Identifier: GPL-3.0-or-later
// The service shell: requests and their replies, loading the driver, the refusals while the
// driver is closed, and the close with and without the device in programming state.
#include <PadlinkHarness.h>
#include <ScriptedPort.h>

#include <Messages.h>
#include <Protocol.h>
#include <Station.h>

#include <gtest/gtest.h>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ReplyRecord;
using harness::ScriptedPort;
using service::TimerId;

// Each test gets a fresh virtual clock, a scripted port that runs on that clock, and a harness
// wired to both. Members are built in declaration order, so the port and the harness are only
// constructed after the clock they hold.
class ServiceShell : public ::testing::Test {
protected:
    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock};
};

TEST_F(ServiceShell, StartsWithTheDriverClosedAndOnlyThePollerRunning) {
    const auto& s = h.State();
    EXPECT_EQ(s.DriverHandle, portgate::kInvalidHandle);
    EXPECT_TRUE(s.PlainSendMode);
    EXPECT_EQ(s.ExpectedBytes, 100);
    EXPECT_EQ(s.ControlMessage, station::RegisterWindowMessage("DirAZ137"));
    EXPECT_EQ(s.ExeFolder, "/tmp/padlink-harness/");
    // Right after construction only the receive poller is armed; the run-step and queue-send
    // timers stay off until a request or a close starts them.
    EXPECT_TRUE(h.IsEnabled(TimerId::ReceivePoll));
    EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
    EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));

    // The poller ticks but does nothing while the driver is closed.
    h.RunFor(1000);
    // A second of virtual time gives the poller many ticks, but with an invalid handle none of
    // them may reach the port or raise a box.
    EXPECT_TRUE(port.Requests.empty());
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(ServiceShell, CodesThatAreNoRequestChangeNothing) {
    // The same codes run twice, first with no driver and then after a kLoadVxd. The counters are
    // taken after that load, so only effects of the listed codes are measured.
    for (bool driverOpen : {false, true}) {
        if (driverOpen)
            h.Request(protocol::kLoadVxd);
        const auto repliesBefore = h.Replies.size();
        const auto requestsBefore = port.Requests.size();
        const auto handle = h.State().DriverHandle;
        // These codes range from zero up to the largest 32-bit value carried in a 64-bit code.
        // None of them may reply, box, touch the port, change the handle or arm a run or send
        // timer.
        for (std::uint64_t code : {0u, 8u, 10u, 11u, 12u, 0x10u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " driver open " << driverOpen);
            h.Request(code);
            EXPECT_EQ(h.Replies.size(), repliesBefore);
            EXPECT_TRUE(h.Boxes.empty());
            EXPECT_EQ(port.Requests.size(), requestsBefore);
            EXPECT_EQ(h.State().DriverHandle, handle);
            EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
            EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
        }
    }
}

TEST_F(ServiceShell, LoadVxdOpensTheDriverAndAnswersInsideTheRequest) {
    std::vector<ReplyRecord> seenByClient;
    // The callback records each reply as it is delivered. Checking seenByClient straight after
    // Request therefore shows the reply came during the call itself, not on a later tick.
    h.OnReply = [&](const ReplyRecord& r) { seenByClient.push_back(r); };
    h.Request(protocol::kLoadVxd);
    ASSERT_EQ(seenByClient, (std::vector<ReplyRecord>{{0, 10, 0}}));
    EXPECT_NE(h.State().DriverHandle, portgate::kInvalidHandle);
    EXPECT_FALSE(h.State().UsbMode);
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(ServiceShell, SecondLoadVxdClosesTheFirstHandleAndAnswersAgain) {
    h.Request(protocol::kLoadVxd);
    const auto first = h.State().DriverHandle;
    h.Request(protocol::kLoadVxd);
    // Two opens and one close mean the first handle was closed before the second open replaced it.
    EXPECT_EQ(port.Opens, 2);
    EXPECT_EQ(port.Closes, 1);
    EXPECT_NE(h.State().DriverHandle, first);
    EXPECT_EQ(h.Replies, (std::vector<ReplyRecord>{{0, 10, 0}, {0, 10, 0}}));
    EXPECT_TRUE(h.Boxes.empty());
    // The poller fetches through the new handle.
    h.RunFor(50);
    ASSERT_FALSE(port.Requests.empty());
    EXPECT_EQ(port.Requests.back().Handle, h.State().DriverHandle);
}

TEST_F(ServiceShell, LoadVxdWhoseOldHandleWillNotCloseStillOpensANewOne) {
    h.Request(protocol::kLoadVxd);
    // CloseFails is set between the loads, so only the second load's close of the first handle
    // fails. The box is shown, yet the open goes ahead and both loads still reply.
    port.CloseFails = true;
    h.Request(protocol::kLoadVxd);
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"CloseHandle Failed "});
    EXPECT_EQ(port.Opens, 2);
    EXPECT_EQ(h.Replies.size(), 2u);
}

TEST_F(ServiceShell, LoadVxdThatCannotOpenTheDriverShowsAMessageAndSendsNoReply) {
    // Both passes share one harness, and the second stops the poller first. The last check shows a
    // failed load leaves the poller as it found it, neither starting nor stopping it.
    for (bool pollerRunning : {true, false}) {
        SCOPED_TRACE(pollerRunning ? "poller running" : "poller stopped");
        if (!pollerRunning)
            h.Disable(TimerId::ReceivePoll);
        port.OpenFails = true;
        // Boxes are cleared each pass so each counts only its own message. Replies stay empty
        // across both passes because neither failed load answers.
        h.Boxes.clear();
        h.Request(protocol::kLoadVxd);
        ASSERT_EQ(h.Boxes.size(), 1u);
        EXPECT_EQ(h.Boxes[0].Caption, "DirAZ");
        EXPECT_EQ(h.Boxes[0].Text, "Can't load Portgate.VXD");
        EXPECT_TRUE(h.Replies.empty());
        EXPECT_EQ(h.State().DriverHandle, portgate::kInvalidHandle);
        EXPECT_EQ(h.IsEnabled(TimerId::ReceivePoll), pollerRunning);
    }
}

TEST_F(ServiceShell, LoadUsbAlwaysAnswersTenOne) {
    h.Request(protocol::kLoadUsb);
    h.Request(protocol::kLoadVxd);
    // The VXD load between the two USB loads shows kLoadUsb answers the same whether or not a
    // driver is open. Opens staying at 1 shows kLoadUsb never opens the port.
    h.Request(protocol::kLoadUsb);
    EXPECT_EQ(h.Replies, (std::vector<ReplyRecord>{{0, 10, 1}, {0, 10, 0}, {0, 10, 1}}));
    EXPECT_EQ(port.Opens, 1);
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(ServiceShell, RunRequestsWithoutTheDriverAreRefusedWithAMessageAndTenZero) {
    for (std::uint64_t code : {protocol::kReadTs, protocol::kCopy, protocol::kRunScript}) {
        SCOPED_TRACE(code);
        h.Boxes.clear();
        h.Replies.clear();
        // 99 is a sentinel that the callback overwrites with the box count at reply time. Reading
        // 1 afterwards proves the box was shown before the reply went out.
        std::size_t boxesWhenReplied = 99;
        h.OnReply = [&](const ReplyRecord&) { boxesWhenReplied = h.Boxes.size(); };
        h.Request(code);
        ASSERT_EQ(h.Boxes.size(), 1u);
        EXPECT_EQ(h.Boxes[0].Caption, "DirAZ");
        EXPECT_EQ(h.Boxes[0].Text, "Invalid handle value ");
        EXPECT_EQ(h.Replies, (std::vector<ReplyRecord>{{0, 10, 0}}));
        EXPECT_EQ(boxesWhenReplied, 1u) << "the reply follows the message box";
        EXPECT_FALSE(h.IsEnabled(TimerId::RunStep));
        EXPECT_TRUE(port.Requests.empty());
    }
}

// Closing before any driver was loaded has nothing to unload, and nothing failed: no box. An
// unload of a loaded driver that fails is still reported.
TEST_F(ServiceShell, OnlyTheUnloadOfALoadedDriverCanFail) {
    // On a fresh harness there is no handle, so Closes stays 0, yet one unload is still attempted
    // and its success shows no box.
    h.Close();
    EXPECT_TRUE(h.Closed());
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(port.Closes, 0);
    EXPECT_EQ(port.Unloads, 1);

    ScriptedPort loadedPort{&clock};
    PadlinkHarness loaded{loadedPort, clock};
    loaded.Request(protocol::kLoadVxd);
    // UnloadFails is set after the load, so only the unload done by Close fails.
    loadedPort.UnloadFails = true;
    loaded.Close();
    EXPECT_EQ(loaded.BoxTexts(), std::vector<std::string>{"Unload VxD Failed "});
}

TEST_F(ServiceShell, ClosingWithTheDriverOpenClosesAndUnloadsIt) {
    struct Case {
        const char* name;
        bool closeFails;
        std::vector<std::string> boxes;
    };
    for (const Case& c :
         {Case{"close works", false, {}}, Case{"close fails", true, {"CloseHandle Failed "}}}) {
        SCOPED_TRACE(c.name);
        portgate::VirtualClock clock2;
        ScriptedPort port2{&clock2};
        // Each case builds its own clock, port and harness, so the Closes and Unloads counts start
        // from zero.
        PadlinkHarness h2{port2, clock2};
        h2.Request(protocol::kLoadVxd);
        // A failed handle close is reported in a box but does not stop the unload, and the handle
        // ends invalid either way.
        port2.CloseFails = c.closeFails;
        h2.Close();
        EXPECT_TRUE(h2.Closed());
        EXPECT_EQ(h2.BoxTexts(), c.boxes);
        EXPECT_EQ(port2.Closes, 1);
        EXPECT_EQ(port2.Unloads, 1);
        EXPECT_EQ(h2.State().DriverHandle, portgate::kInvalidHandle);
    }
}

TEST_F(ServiceShell, CloseAfterTheStartSequenceSendsTheCloseSequenceFirstThenClosesItself) {
    h.Request(protocol::kLoadVxd);
    h.Core().StartDevice();
    // StartDevice queues the start sequence. RunUntil advances the clock, with 5000 as its limit,
    // until the queue-send timer switches off once that sequence is out.
    h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000);
    ASSERT_TRUE(h.State().DeviceStarted);
    // Sends are counted here so that only what the close adds is compared later.
    const auto sendsBefore = port.Sends().size();
    const auto refusedAt = h.NowMs();

    // The refused close shows one busy cursor, clears DeviceStarted and arms queue-send to push
    // out the close sequence.
    h.Close();
    EXPECT_FALSE(h.Closed()) << "the first close is refused";
    EXPECT_EQ(h.BusyCursors, 1);
    EXPECT_FALSE(h.State().DeviceStarted);
    EXPECT_TRUE(h.IsEnabled(TimerId::QueueSend));

    // A second close while the sequence goes out cannot cut it short.
    h.RunFor(450);
    h.Close();
    EXPECT_FALSE(h.Closed());
    h.RunFor(3000);
    ASSERT_TRUE(h.Closed());
    EXPECT_EQ(h.ClosedAtMs() - refusedAt, 1000) << "ten steps, one per 100 ms tick";
    auto sent = port.SentTexts();
    // Entries from the start sequence are dropped using the count taken before the close.
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(sendsBefore));
    // The whole close sequence; its controller step sends nothing of its own.
    EXPECT_EQ(sent, (std::vector<std::string>{"byte bf", "controller 47", "byte ff", "byte ff",
                                              "flush", "flush", "flush", "flush", "release"}));
    EXPECT_TRUE(h.Boxes.empty());
    EXPECT_EQ(port.Unloads, 1);
}

// A close sequence whose step the driver refuses cannot hand the port back; the service closes
// anyway instead of staying half-closed, taking no request and never ending.
TEST_F(ServiceShell, CloseSequenceThatFailsStillClosesTheForm) {
    h.Request(protocol::kLoadVxd);
    h.Core().StartDevice();
    h.RunUntil([&] { return !h.IsEnabled(TimerId::QueueSend); }, 5000);
    // FailOp is set after the start sequence finishes, so only the controller operation of the
    // close sequence fails. Its box names service 3, and the harness still closes and unloads.
    port.FailOp = ScriptedPort::Op::kController;
    h.Close();
    EXPECT_FALSE(h.Closed());
    h.RunFor(3000);
    EXPECT_TRUE(h.Closed());
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    EXPECT_EQ(port.Unloads, 1);
}

TEST_F(ServiceShell, FailingFetchStopsThePollerUntilTheNextLoadVxd) {
    h.Request(protocol::kLoadVxd);
    // Two bytes wait in the port before the fetch fails, so they stay undelivered until polling
    // resumes.
    port.Deliver({0x01, 0x02});
    port.FailOp = ScriptedPort::Op::kFetch;
    h.RunFor(50);
    EXPECT_EQ(h.BoxTexts(), std::vector<std::string>{"Disconnect or Error in service 6"});
    EXPECT_FALSE(h.IsEnabled(TimerId::ReceivePoll));
    // After the failed fetch the busy mask is back to zero, so nothing is left marked in use.
    EXPECT_EQ(h.State().PortBusyMask, 0u);

    const auto requests = port.Requests.size();
    port.FailOp.reset();
    h.RunFor(1000);
    EXPECT_EQ(port.Requests.size(), requests) << "no fetch while the poller is stopped";

    // A new kLoadVxd re-arms the poller. Its next tick fetches the two waiting bytes, counted in
    // ReceivedBytes and traced in hex with a space after each.
    h.Request(protocol::kLoadVxd);
    EXPECT_TRUE(h.IsEnabled(TimerId::ReceivePoll));
    h.RunFor(50);
    EXPECT_EQ(h.State().ReceivedBytes, 2);
    EXPECT_EQ(h.Console().ByteTrace, "01 02 ");
    // The box count stays at one, so the fetch failure box is not repeated once polling works
    // again.
    EXPECT_EQ(h.Boxes.size(), 1u);
}

} // namespace
