// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostic console's commands: single commands, the record loads and the key read by
// hand, and the column and row pickers. The console window only forwards clicks and typing, and
// shows the fields these commands and the poller write.
#include "Console.h"

#include "Messages.h"
#include "ServiceCore.h"

#include <ByteText.h>
#include <KeypadProtocol.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tastra::service {

namespace {

// The limit is appended in decimal to the fixed message text.
std::string TooManyConsoleBytes(std::size_t most) {
    return kTextConsoleTooManyBytes + std::to_string(most);
}

} // namespace

// Empty or all-blank text gives an empty vector, not nullopt; a single bad run rejects the whole
// box.
std::optional<std::vector<std::uint8_t>> ParseConsoleBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        // find returns npos after the last run, and the min turns that into the text's end, so the
        // last run reaches to the end.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const auto value = protocol::ParseConsoleNumber(text.substr(at, end - at));
        if (!value)
            return std::nullopt;
        // Only the low byte is kept: a run read as 0x1F3 becomes 0xF3.
        bytes.push_back(static_cast<std::uint8_t>(*value & 0xFF));
        at = end;
    }
    return bytes;
}

ConsoleConversionError::ConsoleConversionError(const std::string& boxText)
    : std::runtime_error("Key column and row must be whole numbers: '" + boxText + "'") {}

// Only spaces are trimmed, and a leading '+' is dropped because from_chars does not take it. Empty
// text, a value outside int (result_out_of_range) and trailing characters all throw, with the
// untrimmed box text in the message.
int ParseConsoleInteger(std::string_view text) {
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    int value = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size())
        throw ConsoleConversionError(std::string(text));
    return value;
}

// The column is parsed before the row, so a bad column throws before the row box is read or
// clamped. Only values above the maximum are clamped. Column 3 and row 5 give 0x18 | 5 = 0x1D;
// column 20 becomes 15, its box reads "15", and the index is 0x78 | row.
std::uint8_t ConsoleKeyIndex(std::string& columnBox, std::string& rowBox) {
    int column = ParseConsoleInteger(columnBox);
    if (column > kConsoleColumnMax) {
        column = kConsoleColumnMax;
        columnBox = std::to_string(column);
    }
    int row = ParseConsoleInteger(rowBox);
    if (row > kConsoleRowMax) {
        row = kConsoleRowMax;
        rowBox = std::to_string(row);
    }
    // Masking keeps a negative column or row inside the index's 7 bits.
    return static_cast<std::uint8_t>(((column * 8) & 0x78) | (row & 7));
}

// Text is stored as typed; it is parsed only when a command reads it, so bad text shows up at that
// click.
void ServiceCore::SetTyped(ConsoleBox box, std::string text) {
    switch (box) {
    case ConsoleBox::Column:
        console_.KeyColumn = std::move(text);
        break;
    case ConsoleBox::Row:
        console_.KeyRow = std::move(text);
        break;
    case ConsoleBox::KeyBytes:
        console_.KeyBytes = std::move(text);
        break;
    case ConsoleBox::GeneralBytes:
        console_.GeneralBytes = std::move(text);
        break;
    }
}

// The counter runs 0 to 15 and wraps to 0, overwriting whatever was typed in the column box.
// Typing does not move the counter.
void ServiceCore::PickColumn() {
    console_.ColumnCounter =
        console_.ColumnCounter >= kConsoleColumnMax ? 0 : console_.ColumnCounter + 1;
    console_.KeyColumn = std::to_string(console_.ColumnCounter);
}

void ServiceCore::PickRow() {
    console_.RowCounter = console_.RowCounter >= kConsoleRowMax ? 0 : console_.RowCounter + 1;
    console_.KeyRow = std::to_string(console_.RowCounter);
}

// True only when the queue sender's timer is off and no lock bit at all is held.
bool ServiceCore::ConsoleMayLoad() const {
    return !world_.Timers.IsEnabled(TimerId::QueueSend) && state_.PortBusyMask == 0;
}

// Done while closing drops the click for good, whereas PortBusy lets the form's ConsoleClick retry
// it. The queue check comes first, so no bit is taken while a queue goes out, and the port is held
// only for the one byte.
ConsoleResult ServiceCore::ConsoleCommand(std::uint32_t bit, std::uint8_t command) {
    // Nothing goes out while the close sequence does: a byte would land in the middle of it.
    if (Closing())
        return ConsoleResult::Done;
    if (world_.Timers.IsEnabled(TimerId::QueueSend) || !TakePort(bit))
        return ConsoleResult::PortBusy;
    SendCommandByte(command);
    ReleasePort();
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::SendEnd() {
    return ConsoleCommand(kEndBit, protocol::kCmdEnd);
}

ConsoleResult ServiceCore::SelectLayer1() {
    return ConsoleCommand(kSetLayer1Bit, protocol::kCmdSetLayer1);
}

ConsoleResult ServiceCore::SelectLayer2() {
    return ConsoleCommand(kSetLayer2Bit, protocol::kCmdSetLayer2);
}

// The general capture flag is raised only after the command byte has gone out, so the poller takes
// the keypad's reply as the record.
ConsoleResult ServiceCore::ReadGeneral() {
    if (Closing())
        return ConsoleResult::Done;
    if (world_.Timers.IsEnabled(TimerId::QueueSend) || !TakePort(kReadGenBit))
        return ConsoleResult::PortBusy;
    state_.ScriptActive = false;
    SendCommandByte(protocol::kCmdReadGen);
    state_.GenCaptureActive = true;
    ReleasePort();
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::KeyboardReset() {
    return ConsoleCommand(kKeyboardResetBit, protocol::kCmdKeyboardReset);
}

ConsoleResult ServiceCore::ClearAll() {
    return ConsoleCommand(kClearAllBit, protocol::kCmdClearAll);
}

ConsoleResult ServiceCore::StartDevice() {
    if (Closing())
        return ConsoleResult::Done;
    if (world_.Timers.IsEnabled(TimerId::QueueSend) || !TakePort(kQueueBit))
        return ConsoleResult::PortBusy;
    LoadStartSequence();
    ReleasePort();
    return ConsoleResult::Done;
}

// Loads that go through the queue take no lock bit; they only require that none is held and that
// no queue is going out.
ConsoleResult ServiceCore::ResetDevice() {
    if (Closing())
        return ConsoleResult::Done;
    if (!ConsoleMayLoad())
        return ConsoleResult::PortBusy;
    LoadResetSequence();
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::LoadGeneral() {
    if (Closing())
        return ConsoleResult::Done;
    if (!ConsoleMayLoad())
        return ConsoleResult::PortBusy;
    // Script state is cleared before parsing, so even a rejected box ends it.
    state_.ScriptActive = false;
    const auto typed = ParseConsoleBytes(console_.GeneralBytes);
    if (!typed) {
        world_.Notifier.ShowMessage(kConsoleCaption, kTextBadGenData);
        return ConsoleResult::Done;
    }
    if (typed->size() > kConsoleGenBytesMax) {
        world_.Notifier.ShowMessage(kConsoleCaption, TooManyConsoleBytes(kConsoleGenBytesMax));
        return ConsoleResult::Done;
    }
    // With no queue going out the mode is plain, and it is left so. Each step is also a byte
    // step itself, so that no typed byte could ever go out as another operation.
    std::array<QueueStep, kConsoleGenBytesMax + 1> steps{};
    steps[0] = {QueueOp::kSendByte, protocol::kCmdLoadGen};
    for (std::size_t i = 0; i < typed->size(); ++i)
        steps[i + 1] = {QueueOp::kSendByte, (*typed)[i]};
    FillQueue(std::span(steps).first(typed->size() + 1));
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::ReadKey() {
    if (Closing())
        return ConsoleResult::Done;
    if (!ConsoleMayLoad())
        return ConsoleResult::PortBusy;
    state_.ScriptActive = false;
    // A bad column or row throws here, after script state is cleared and before anything is
    // queued; clamped values are written back into the console's fields.
    const std::uint8_t index = ConsoleKeyIndex(console_.KeyColumn, console_.KeyRow);
    const std::uint8_t queue[] = {protocol::kCmdReadKey, index};
    // Key capture starts only when LoadPlainQueue reports that the queue was loaded.
    if (LoadPlainQueue(queue))
        state_.KeyCaptureActive = true;
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::LoadKey() {
    if (Closing())
        return ConsoleResult::Done;
    if (world_.Timers.IsEnabled(TimerId::QueueSend))
        return ConsoleResult::PortBusy;
    state_.ScriptActive = false;
    // A taken port returns PortBusy after script state has already been cleared.
    if (!TakePort(kLoadKeyBit))
        return ConsoleResult::PortBusy;
    // The port goes back whichever way this ends, a conversion error included.
    struct Release {
        ServiceCore& Core;
        ~Release() { Core.ReleasePort(); }
    } release{*this};
    // A ConsoleConversionError thrown here still releases the port through release's destructor.
    const std::uint8_t index = ConsoleKeyIndex(console_.KeyColumn, console_.KeyRow);
    const auto typed = ParseConsoleBytes(console_.KeyBytes);
    if (!typed) {
        world_.Notifier.ShowMessage(kConsoleCaption, kTextBadKeyData);
        return ConsoleResult::Done;
    }
    if (typed->size() > kConsoleKeyBytesMax) {
        world_.Notifier.ShowMessage(kConsoleCaption, TooManyConsoleBytes(kConsoleKeyBytesMax));
        return ConsoleResult::Done;
    }
    // Sent exactly as typed: no 7-bit count halves and no 0xF0 replacement.
    std::vector<std::uint8_t> frame{protocol::kCmdLoadKey, index};
    frame.insert(frame.end(), typed->begin(), typed->end());
    frame.push_back(protocol::kCmdEnd);
    // The frame goes out while the port is held; it is released only when this function returns.
    SendFrame(frame);
    return ConsoleResult::Done;
}

} // namespace tastra::service
