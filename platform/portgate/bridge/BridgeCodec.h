// SPDX-License-Identifier: GPL-3.0-or-later
// The host's half of the bridge's framed protocol (bridge/BridgeProtocol.h), without any I/O:
// the board's messages read from bytes as they come, in pieces of any size, and the keypad's
// bytes packed into DATA messages no larger than the credit the board has granted. The port
// driver moves the bytes; this part decides what they mean, so that tests can drive it byte by
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

struct BridgeHello {
    std::uint8_t Major = 0;
    std::uint8_t Minor = 0;
    std::uint16_t Room = 0; // the board's send queue: the host's whole credit
    bool operator==(const BridgeHello&) const = default;
};

struct BridgeEvent {
    enum class Kind {
        kHello,    // the board announced itself (after a reset, or in answer to SYNC)
        kKey,      // Byte: a byte the keypad sent
        kError,    // Code, Byte: a fault on the wire
        kOutOfStep // Byte: something the protocol does not allow (a stray type byte, a HELLO
                   // with a wrong magic, credit beyond the board's room)
    };
    Kind Type = Kind::kKey;
    std::uint8_t Byte = 0;
    std::uint8_t Code = 0;
    BridgeHello Hello{};
    bool operator==(const BridgeEvent&) const = default;
};

class BridgeLink {
public:
    // Reads the board's bytes. Until the first HELLO everything that is not one is skipped: a
    // board's bootloader may talk after a reset, and bytes from before the open may linger.
    // A HELLO sets the credit to its room. Returns the messages these bytes complete, in order;
    // CREDIT messages only change Credit().
    std::vector<BridgeEvent> Receive(std::span<const std::uint8_t> bytes);

    // DATA messages carrying as many bytes from the front of `unsent` as the credit allows,
    // each at most 255 bytes; the bytes packed are taken from `unsent` and from the credit.
    std::vector<std::uint8_t> TakeData(std::deque<std::uint8_t>& unsent);

    // Bytes the board has room for now.
    std::size_t Credit() const { return credit_; }
    // A HELLO came; until then no byte may be sent.
    bool Greeted() const { return greeted_; }
    const BridgeHello& Hello() const { return hello_; }

    // The SYNC message: the board drops its send queue and answers HELLO.
    static std::vector<std::uint8_t> Sync();

private:
    void TakeMessages(std::vector<BridgeEvent>& events);

    std::vector<std::uint8_t> pending_; // the start of a message not yet complete
    bool greeted_ = false;
    BridgeHello hello_{};
    std::size_t credit_ = 0;
};

// "Tastra bridge firmware 1.0".
std::string FirmwareName(const BridgeHello& hello);

// A wire fault the board reported, in the user's words, e.g. "the keypad did not acknowledge
// byte 0xB9".
std::string BridgeErrorText(std::uint8_t code, std::uint8_t byte);

// "0xB9".
std::string HexByte(std::uint8_t byte);

} // namespace tastra::portgate
