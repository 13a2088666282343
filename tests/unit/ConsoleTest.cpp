// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostic console's handlers: the column and row pickers, the key index from the boxes,
// the typed bytes of LoadGen and LoadKey, the single commands with their port bits, and what the
// boxes show of a record read by hand.
#include <PadlinkHarness.h>
#include <ScriptedPort.h>

#include <Console.h>
#include <Protocol.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tastra;
using harness::PadlinkHarness;
using harness::ScriptedPort;
using service::ConsoleBox;
using service::ConsoleResult;
using service::TimerId;
using Bytes = std::vector<std::uint8_t>;

class Console : public ::testing::Test {
protected:
    void SetUp() override { h.Request(protocol::kLoadVxd); }

    // The operations sent since the last call.
    std::vector<ScriptedPort::Call> NewCalls() {
        const auto all = port.Sends();
        std::vector<ScriptedPort::Call> sent(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return sent;
    }
    // The same, each as its text.
    std::vector<std::string> NewSends() {
        std::vector<std::string> sent;
        for (const auto& call : NewCalls())
            sent.push_back(call.Text());
        return sent;
    }

    portgate::VirtualClock clock;
    ScriptedPort port{&clock};
    PadlinkHarness h{port, clock};

private:
    std::size_t seen_ = 0;
};

TEST(ConsoleInput, HexadecimalRuns) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"", Bytes{}},
        {"   ", Bytes{}},
        {"  00 00  02 01  1c 32 f0  ", Bytes{0x00, 0x00, 0x02, 0x01, 0x1C, 0x32, 0xF0}},
        {"BA 1F", Bytes{0xBA, 0x1F}},
        {"7", Bytes{0x07}},
        {"1b5", Bytes{0xB5}},        // the low byte of a longer number
        {"FFFFFFFF", Bytes{0xFF}},   // the largest 32-bit run
        {"100000000", std::nullopt}, // more than 32 bits
        {"12 zz", std::nullopt},
        {"0x10", std::nullopt}, // the runs are read as if "0x" stood before them
        {"-1", std::nullopt},
        {"12\t34", std::nullopt}, // only the blank separates runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(service::ParseConsoleBytes(c.text), c.bytes);
    }
}

TEST(ConsoleInput, KeyIndexClampsAndWritesTheClampedValueBack) {
    struct Case {
        const char* column;
        const char* row;
        std::uint8_t index;
        const char* shownColumn;
        const char* shownRow;
    };
    const Case cases[] = {
        {"0", "0", 0x00, "0", "0"},       {"2", "3", 0x13, "2", "3"},
        {"15", "7", 0x7F, "15", "7"},     {"20", "9", 0x7F, "15", "7"},
        {" 4 ", "+1", 0x21, " 4 ", "+1"}, {"16", "0", 0x78, "15", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "/" + c.row);
        std::string column = c.column;
        std::string row = c.row;
        EXPECT_EQ(service::ConsoleKeyIndex(column, row), c.index);
        EXPECT_EQ(column, c.shownColumn);
        EXPECT_EQ(row, c.shownRow);
    }
    for (const char* bad : {"", " ", "x", "1.5", "3a", "99999999999"}) {
        SCOPED_TRACE(bad);
        std::string column = "1";
        std::string row = bad;
        EXPECT_THROW(service::ConsoleKeyIndex(column, row), service::ConsoleConversionError);
    }
}

TEST_F(Console, PickersCountUpAndWrap) {
    std::vector<std::string> rows;
    for (int i = 0; i < 8; ++i) {
        h.Core().PickRow();
        rows.push_back(h.Console().KeyRow);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "0"}));

    std::vector<std::string> columns;
    for (int i = 0; i < 16; ++i) {
        h.Core().PickColumn();
        columns.push_back(h.Console().KeyColumn);
    }
    EXPECT_EQ(columns.front(), "1");
    EXPECT_EQ(columns[14], "15");
    EXPECT_EQ(columns.back(), "0");
    // The pickers keep their own count: a typed value does not move them.
    h.Core().SetTyped(ConsoleBox::Row, "5");
    h.Core().PickRow();
    EXPECT_EQ(h.Console().KeyRow, "1");
}

TEST_F(Console, ReadKeyClampsTheBoxesAndShowsTheRecord) {
    h.Core().SetTyped(ConsoleBox::Column, "20");
    h.Core().SetTyped(ConsoleBox::Row, "9");
    h.Seam().State().ScriptActive = true;
    h.Core().ReadKey();
    EXPECT_EQ(h.Console().KeyColumn, "15");
    EXPECT_EQ(h.Console().KeyRow, "7");
    EXPECT_FALSE(h.State().ScriptActive);
    EXPECT_TRUE(h.State().KeyCaptureActive);
    h.RunFor(300);
    EXPECT_EQ(NewSends(), (std::vector<std::string>{"byte b9", "byte 7f"}));
    EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));

    // The keypad's answer lands in the key boxes.
    port.Deliver({0xB9, 0x7F, 0x00, 0x00, 0x02, 0x01, 0x1C, 0x32, 0xF0, 0xB5});
    h.RunFor(100);
    const auto& c = h.Console();
    EXPECT_EQ(c.KeyIndex, "7f");
    EXPECT_EQ(c.KeyBytes, " 00 00 02 01 1c 32 f0");
    EXPECT_EQ(c.KeyEndByte, "b5");
    EXPECT_EQ(c.KeyFlags, "0x00");
    EXPECT_EQ(c.KeyMakeLow, "0x02");
    EXPECT_EQ(c.KeyMacroSize, "3");
    EXPECT_FALSE(h.State().KeyCaptureActive);
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(Console, LoadKeySendsTheTypedBytesUnchanged) {
    h.Core().SetTyped(ConsoleBox::Column, "2");
    h.Core().SetTyped(ConsoleBox::Row, "3");
    // Single and double blanks between the runs, blanks before and after; 0xF0 stays 0xF0.
    h.Core().SetTyped(ConsoleBox::KeyBytes, "  00 00  02 01  1c 32  f0 ");
    EXPECT_EQ(h.Core().LoadKey(), ConsoleResult::Done);
    EXPECT_EQ(NewSends(), std::vector<std::string>{"frame bc 13 00 00 02 01 1c 32 f0 b5"});
    EXPECT_EQ(h.State().PortBusyMask, 0u);
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(Console, LoadGenQueuesTheTypedBytesAfterBA) {
    h.Core().SetTyped(ConsoleBox::GeneralBytes, " 10 20 30 50 ");
    h.Core().LoadGeneral();
    h.RunFor(600);
    EXPECT_EQ(NewSends(),
              (std::vector<std::string>{"byte ba", "byte 10", "byte 20", "byte 30", "byte 50"}));
    EXPECT_TRUE(h.Boxes.empty());
}

TEST_F(Console, BadHexadecimalGivesTheMessageAndSendsNothing) {
    h.Core().SetTyped(ConsoleBox::GeneralBytes, "10 2g");
    h.Core().LoadGeneral();
    h.Core().SetTyped(ConsoleBox::KeyBytes, "01 02 x3");
    EXPECT_EQ(h.Core().LoadKey(), ConsoleResult::Done);
    h.RunFor(500);
    EXPECT_TRUE(NewSends().empty());
    ASSERT_EQ(h.Boxes.size(), 2u);
    EXPECT_EQ(h.Boxes[0].Caption, "Download");
    EXPECT_EQ(h.Boxes[0].Text, "bad data");
    EXPECT_EQ(h.Boxes[1].Caption, "Download");
    EXPECT_EQ(h.Boxes[1].Text, "bad data ");
    EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
    EXPECT_EQ(h.State().PortBusyMask, 0u);
}

TEST_F(Console, InputLongerThanTheQueueIsRefused) {
    const auto runs = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " a5";
        return text;
    };
    h.Core().SetTyped(ConsoleBox::KeyBytes, runs(31));
    h.Core().LoadKey();
    h.Core().SetTyped(ConsoleBox::GeneralBytes, runs(32));
    h.Core().LoadGeneral();
    h.RunFor(500);
    EXPECT_TRUE(NewSends().empty());
    EXPECT_EQ(h.BoxTexts(),
              (std::vector<std::string>{"Too many bytes for the command queue: at most 30",
                                        "Too many bytes for the command queue: at most 31"}));
    EXPECT_EQ(h.State().PortBusyMask, 0u);

    // The longest inputs go out whole.
    h.Core().SetTyped(ConsoleBox::KeyBytes, runs(30));
    h.Core().LoadKey();
    h.Core().SetTyped(ConsoleBox::GeneralBytes, runs(31));
    h.Core().LoadGeneral();
    h.RunFor(4000);
    const auto sent = NewCalls();
    ASSERT_EQ(sent.size(), 1u + 32u);
    EXPECT_EQ(sent[0].Kind, ScriptedPort::Op::kFrame);
    EXPECT_EQ(sent[0].Bytes.size(), 33u);
    EXPECT_EQ(sent[1].Text(), "byte ba");
    EXPECT_EQ(sent.back().Text(), "byte a5");
    EXPECT_EQ(h.Boxes.size(), 2u);
}

TEST_F(Console, BoxWithoutNumberLeavesThePortFreeAndSendsNothing) {
    for (const char* row : {"", "abc"}) {
        SCOPED_TRACE(row);
        h.Core().SetTyped(ConsoleBox::Row, row);
        h.Core().SetTyped(ConsoleBox::KeyBytes, "01");
        EXPECT_THROW(h.Core().LoadKey(), service::ConsoleConversionError);
        EXPECT_EQ(h.State().PortBusyMask, 0u);
        EXPECT_THROW(h.Core().ReadKey(), service::ConsoleConversionError);
        EXPECT_FALSE(h.State().KeyCaptureActive);
        h.RunFor(300);
        EXPECT_TRUE(NewSends().empty());
    }
    // The port is free for the next command.
    EXPECT_EQ(h.Core().SendEnd(), ConsoleResult::Done);
    ASSERT_EQ(NewSends().size(), 1u);
}

TEST_F(Console, SingleCommandsTakeTheirBitAndWaitForAFreePort) {
    struct Case {
        ConsoleResult (service::ServiceCore::*click)();
        std::uint8_t command;
    };
    using service::ServiceCore;
    const Case cases[] = {{&ServiceCore::SendEnd, 0xB5},       {&ServiceCore::SelectLayer1, 0xB6},
                          {&ServiceCore::SelectLayer2, 0xB7},  {&ServiceCore::ReadGeneral, 0xB8},
                          {&ServiceCore::KeyboardReset, 0xFF}, {&ServiceCore::ClearAll, 0xBE},
                          {&ServiceCore::LoadKey, 0xBC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        // Another handler holds the port (suspended in a message box): nothing goes out.
        h.Seam().State().PortBusyMask = service::kPollerBit;
        EXPECT_EQ((h.Core().*c.click)(), ConsoleResult::PortBusy);
        EXPECT_EQ(h.State().PortBusyMask, service::kPollerBit);
        EXPECT_TRUE(NewSends().empty());

        h.Seam().State().PortBusyMask = 0;
        EXPECT_EQ((h.Core().*c.click)(), ConsoleResult::Done);
        const auto sent = NewCalls();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_FALSE(sent[0].Bytes.empty());
        EXPECT_EQ(sent[0].Bytes[0], c.command);
        EXPECT_EQ(h.State().PortBusyMask, 0u);
    }
}

// Every button that sends or loads a queue does nothing while another handler holds the port
// or a sequence is going out, so that no console byte lands in the middle of a sequence (here
// between its controller step and the controller's command byte); the window tries again and it
// goes out after.
TEST_F(Console, ButtonsWaitForThePortAndForNoSequenceGoingOut) {
    using service::ServiceCore;
    h.Core().SetTyped(ConsoleBox::KeyBytes, "01");
    h.Core().SetTyped(ConsoleBox::GeneralBytes, "10");
    struct Case {
        const char* name;
        ConsoleResult (ServiceCore::*click)();
    };
    const Case cases[] = {
        {"StartDev", &ServiceCore::StartDevice}, {"End", &ServiceCore::SendEnd},
        {"SetLay1", &ServiceCore::SelectLayer1}, {"SetLay2", &ServiceCore::SelectLayer2},
        {"ReadGen", &ServiceCore::ReadGeneral},  {"LoadGen", &ServiceCore::LoadGeneral},
        {"ReadKey", &ServiceCore::ReadKey},      {"LoadKey", &ServiceCore::LoadKey},
        {"ResetX", &ServiceCore::ResetDevice},   {"RestKbd", &ServiceCore::KeyboardReset},
        {"ClearAll", &ServiceCore::ClearAll},
    };
    const std::vector<std::string> startSends = {"claim",   "controller 07", "byte ff", "byte b1",
                                                 "byte b2", "byte b3",       "byte b4"};
    const auto idle = [&] { return !h.IsEnabled(TimerId::QueueSend); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.Seam().State().PortBusyMask = service::kPollerBit;
        EXPECT_EQ((h.Core().*c.click)(), ConsoleResult::PortBusy);
        EXPECT_EQ(h.State().PortBusyMask, service::kPollerBit);
        EXPECT_FALSE(h.IsEnabled(TimerId::QueueSend));
        h.Seam().State().PortBusyMask = 0;

        ASSERT_EQ(h.Core().StartDevice(), ConsoleResult::Done);
        h.RunFor(250); // the controller was told its command byte follows, which is not out yet
        EXPECT_EQ((h.Core().*c.click)(), ConsoleResult::PortBusy);
        EXPECT_EQ(h.State().QueueLength, service::kStartSequence.size());
        h.RunUntil(idle, 5000);
        EXPECT_EQ(NewSends(), startSends);

        EXPECT_EQ((h.Core().*c.click)(), ConsoleResult::Done);
        h.RunUntil(idle, 5000);
        EXPECT_FALSE(NewSends().empty());
    }
}

// LoadGen leaves PlainSendMode alone, and its steps are byte steps themselves: even after a
// sequence stopped by a failed step left the mode off, no typed byte goes out as an operation of
// that sequence.
TEST_F(Console, LoadGenSendsEveryTypedByteAsAByteAndLeavesTheModeAlone) {
    port.FailAfterSends = 1; // the start sequence's third step (its second send) fails
    ASSERT_EQ(h.Core().StartDevice(), ConsoleResult::Done);
    h.RunFor(2000);
    ASSERT_EQ(h.BoxTexts(), std::vector<std::string>{"Error in call to VxD service 3"});
    ASSERT_FALSE(h.State().PlainSendMode);
    port.FailAfterSends = -1;
    NewSends();

    h.Core().SetTyped(ConsoleBox::GeneralBytes, "10 20");
    EXPECT_EQ(h.Core().LoadGeneral(), ConsoleResult::Done);
    EXPECT_FALSE(h.State().PlainSendMode);
    h.RunFor(500);
    EXPECT_EQ(NewSends(), (std::vector<std::string>{"byte ba", "byte 10", "byte 20"}));
}

TEST_F(Console, ReadGenShowsTheGeneralRecord) {
    h.Seam().State().ScriptActive = true;
    h.Core().ReadGeneral();
    EXPECT_FALSE(h.State().ScriptActive);
    port.Deliver({0xB8, 0x60, 0x01, 0x04, 0x00, 0x01, 0x0A, 0xB8});
    h.RunFor(100);
    const auto& c = h.Console();
    EXPECT_EQ(c.GeneralBytes, " 60 01 04 00 01 0a b8");
    EXPECT_EQ(c.GeneralFlags, "0x60");
    EXPECT_EQ(c.GeneralModel, "0x04");
    EXPECT_EQ(c.GeneralRevisionLow, "0x0a");
    EXPECT_EQ(c.ByteTrace, "b8 60 01 04 00 01 0a b8 ");
    EXPECT_FALSE(h.State().GenCaptureActive);

    // What was read can be loaded back as it stands.
    NewSends();
    h.Core().LoadGeneral();
    h.RunFor(1000);
    EXPECT_EQ(NewSends().size(), 8u);
    EXPECT_TRUE(h.Boxes.empty());
}

} // namespace
