// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeCodec.h"

#include <BridgeProtocol.h>

#include <algorithm>

namespace tastra::portgate {

namespace {

// The length of a board-to-host message from its type byte; 0 for a type that does not exist.
std::size_t MessageSize(std::uint8_t type) {
    switch (type) {
    case TB_HELLO:
        return TB_HELLO_SIZE;
    case TB_KEY:
    case TB_CREDIT:
        return 2;
    case TB_ERROR:
        return 3;
    default:
        return 0;
    }
}

BridgeHello ReadHello(const std::vector<std::uint8_t>& m) {
    return {m[3], m[4], static_cast<std::uint16_t>(m[5] << 8 | m[6])};
}

BridgeEvent OutOfStep(std::uint8_t byte) {
    BridgeEvent e;
    e.Type = BridgeEvent::Kind::kOutOfStep;
    e.Byte = byte;
    return e;
}

} // namespace

std::vector<BridgeEvent> BridgeLink::Receive(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<BridgeEvent> events;
    TakeMessages(events);
    return events;
}

void BridgeLink::TakeMessages(std::vector<BridgeEvent>& events) {
    const auto drop = [this](std::size_t n) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    };
    while (!pending_.empty()) {
        if (!greeted_) {
            // Hunting for the first HELLO: its type byte and magic, wherever they start.
            const auto start = std::find(pending_.begin(), pending_.end(), TB_HELLO);
            pending_.erase(pending_.begin(), start);
            if (pending_.empty())
                return;
            if ((pending_.size() > 1 && pending_[1] != TB_HELLO_MAGIC0) ||
                (pending_.size() > 2 && pending_[2] != TB_HELLO_MAGIC1)) {
                drop(1); // noise that happened to contain the type byte
                continue;
            }
            if (pending_.size() < TB_HELLO_SIZE)
                return;
            greeted_ = true;
            hello_ = ReadHello(pending_);
            credit_ = hello_.Room;
            events.push_back({BridgeEvent::Kind::kHello, 0, 0, hello_});
            drop(TB_HELLO_SIZE);
            continue;
        }
        const std::uint8_t type = pending_[0];
        const std::size_t size = MessageSize(type);
        if (size == 0) {
            events.push_back(OutOfStep(type));
            drop(1);
            continue;
        }
        if (pending_.size() < size)
            return;
        switch (type) {
        case TB_HELLO:
            if (pending_[1] != TB_HELLO_MAGIC0 || pending_[2] != TB_HELLO_MAGIC1) {
                events.push_back(OutOfStep(type));
                drop(1);
                continue;
            }
            // The board started afresh: its queue is empty, all its room is the credit again.
            hello_ = ReadHello(pending_);
            credit_ = hello_.Room;
            events.push_back({BridgeEvent::Kind::kHello, 0, 0, hello_});
            break;
        case TB_KEY:
            events.push_back({BridgeEvent::Kind::kKey, pending_[1], 0, {}});
            break;
        case TB_CREDIT:
            // More credit than the board has room would let the host overrun it: never taken.
            if (pending_[1] == 0 || credit_ + pending_[1] > hello_.Room)
                events.push_back(OutOfStep(type));
            else
                credit_ += pending_[1];
            break;
        case TB_ERROR:
            events.push_back({BridgeEvent::Kind::kError, pending_[2], pending_[1], {}});
            break;
        }
        drop(size);
    }
}

std::vector<std::uint8_t> BridgeLink::TakeData(std::deque<std::uint8_t>& unsent) {
    std::vector<std::uint8_t> out;
    while (credit_ > 0 && !unsent.empty()) {
        const std::size_t n =
            std::min({credit_, unsent.size(), static_cast<std::size_t>(TB_DATA_MAX)});
        out.push_back(TB_DATA);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(n));
        unsent.erase(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(n));
        credit_ -= n;
    }
    return out;
}

std::vector<std::uint8_t> BridgeLink::Sync() {
    return {TB_SYNC};
}

std::string FirmwareName(const BridgeHello& hello) {
    return "Tastra bridge firmware " + std::to_string(hello.Major) + "." +
           std::to_string(hello.Minor);
}

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

std::string BridgeErrorText(std::uint8_t code, std::uint8_t byte) {
    switch (code) {
    case TB_ERR_PARITY:
        return "the keypad sent a byte with a wrong parity or stop bit";
    case TB_ERR_NO_CLOCK:
        return "the keypad does not clock (byte " + HexByte(byte) +
               " was not sent): is it plugged in?";
    case TB_ERR_NO_ACK:
        return "the keypad did not acknowledge byte " + HexByte(byte);
    case TB_ERR_STALLED:
        return "the keypad stopped clocking in the middle of a byte";
    case TB_ERR_OVERRUN:
        return "the bridge refused a message (overrun)";
    case TB_ERR_LOST:
        return "the bridge lost keypad bytes";
    default:
        return "the bridge reported an unknown fault (code " + std::to_string(code) + ")";
    }
}

} // namespace tastra::portgate
