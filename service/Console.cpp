// The diagnostic console's handlers: single commands, the record loads and the key read by
// hand, and the column and row pickers. The console window only forwards clicks and shows the
// fields these handlers and the poller write.
#include "Console.h"

#include "Messages.h"
#include "ServiceCore.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tastra::service {

namespace {

std::string TooManyConsoleBytes(std::size_t most) {
    return kTextConsoleTooManyBytes + std::to_string(most);
}

} // namespace

std::optional<std::vector<std::uint8_t>> ParseConsoleBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view run = text.substr(at, end - at);
        std::uint32_t value = 0;
        const auto [ptr, error] = std::from_chars(run.data(), run.data() + run.size(), value, 16);
        if (error != std::errc() || ptr != run.data() + run.size())
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        at = end;
    }
    return bytes;
}

ConsoleConversionError::ConsoleConversionError(const std::string& boxText)
    : std::runtime_error("Key column and row must be whole numbers: '" + boxText + "'") {}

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

void ServiceCore::Label3MouseDown() {
    console_.ColumnCounter =
        console_.ColumnCounter >= kConsoleColumnMax ? 0 : console_.ColumnCounter + 1;
    console_.Edit8 = std::to_string(console_.ColumnCounter);
}

void ServiceCore::Label4MouseDown() {
    console_.RowCounter = console_.RowCounter >= kConsoleRowMax ? 0 : console_.RowCounter + 1;
    console_.Edit9 = std::to_string(console_.RowCounter);
}

ConsoleResult ServiceCore::ConsoleCommand(std::uint32_t bit, std::uint8_t command) {
    // A byte sent while the close sequence goes out could become the controller's command byte.
    if (Closing())
        return ConsoleResult::Done;
    if (!TakePort(bit))
        return ConsoleResult::PortBusy;
    SendCommandByte(command);
    ReleasePort();
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::Button7Click() {
    return ConsoleCommand(kEndBit, kCmdEnd);
}

ConsoleResult ServiceCore::Button8Click() {
    return ConsoleCommand(kSetLayer1Bit, kCmdSetLayer1);
}

ConsoleResult ServiceCore::Button9Click() {
    return ConsoleCommand(kSetLayer2Bit, kCmdSetLayer2);
}

ConsoleResult ServiceCore::Button10Click() {
    if (Closing())
        return ConsoleResult::Done;
    if (!TakePort(kReadGenBit))
        return ConsoleResult::PortBusy;
    state_.ScriptActive = false;
    SendCommandByte(kCmdReadGen);
    state_.GenCaptureActive = true;
    ReleasePort();
    return ConsoleResult::Done;
}

ConsoleResult ServiceCore::Button1Click() {
    return ConsoleCommand(kKeyboardResetBit, kCmdKeyboardReset);
}

ConsoleResult ServiceCore::Button2Click() {
    return ConsoleCommand(kClearAllBit, kCmdClearAll);
}

void ServiceCore::Button11Click() {
    state_.ScriptActive = false;
    const auto typed = ParseConsoleBytes(console_.Edit11);
    if (!typed) {
        world_.Notifier.ShowMessage(kConsoleCaption, kTextBadGenData);
        return;
    }
    if (typed->size() > kConsoleGenBytesMax) {
        world_.Notifier.ShowMessage(kConsoleCaption, TooManyConsoleBytes(kConsoleGenBytesMax));
        return;
    }
    std::array<std::uint8_t, kConsoleGenBytesMax + 1> queue{kCmdLoadGen};
    std::copy(typed->begin(), typed->end(), queue.begin() + 1);
    // Every step with service 3: the queue holds no service codes of its own.
    LoadPlainQueue(std::span(queue).first(typed->size() + 1));
}

void ServiceCore::Button12Click() {
    state_.ScriptActive = false;
    const std::uint8_t index = ConsoleKeyIndex(console_.Edit8, console_.Edit9);
    const std::uint8_t queue[] = {kCmdReadKey, index};
    if (LoadPlainQueue(queue))
        state_.KeyCaptureActive = true;
}

ConsoleResult ServiceCore::Button13Click() {
    if (Closing())
        return ConsoleResult::Done;
    state_.ScriptActive = false;
    if (!TakePort(kLoadKeyBit))
        return ConsoleResult::PortBusy;
    // The port goes back whichever way this ends, a conversion error included.
    struct Release {
        ServiceCore& Core;
        ~Release() { Core.ReleasePort(); }
    } release{*this};
    const std::uint8_t index = ConsoleKeyIndex(console_.Edit8, console_.Edit9);
    const auto typed = ParseConsoleBytes(console_.Edit10);
    if (!typed) {
        world_.Notifier.ShowMessage(kConsoleCaption, kTextBadKeyData);
        return ConsoleResult::Done;
    }
    if (typed->size() > kConsoleKeyBytesMax) {
        world_.Notifier.ShowMessage(kConsoleCaption, TooManyConsoleBytes(kConsoleKeyBytesMax));
        return ConsoleResult::Done;
    }
    // Sent exactly as typed: no 7-bit count halves and no 0xF0 replacement.
    std::vector<std::uint8_t> frame{kCmdLoadKey, index};
    frame.insert(frame.end(), typed->begin(), typed->end());
    frame.push_back(kCmdEnd);
    SendFrame(frame);
    return ConsoleResult::Done;
}

} // namespace tastra::service
