// SPDX-License-Identifier: GPL-3.0-or-later
// The host's half of the bridge's protocol (bridge/BridgeProtocol.h), without any I/O: the
// board's frames read from bytes as they come, in pieces of any size, and checked; the keypad's
// bytes packed into DATA messages no larger than the credit the board has granted, kept until
// the board acknowledges them and sent again when it asks. The port driver moves the bytes; this
// part decides what they mean, so that tests can drive it byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tastra::portgate {

struct BridgeHello {
    std::uint8_t Major = 0;
    std::uint8_t Minor = 0;
    std::uint16_t Room = 0;      // the board's send queue: the host's whole credit
    std::uint8_t ResetCause = 0; // TB_RESET_* flags
    std::uint16_t ClockKhz = 0;  // the clock the firmware was built for
    bool ClockHigh = false;      // the PS/2 clock line was high at rest
    bool DataHigh = false;       // the PS/2 data line was high at rest
    bool operator==(const BridgeHello&) const = default;
};

struct BridgeEvent {
    enum class Kind {
        kHello,     // the board announced itself (after a reset, or in answer to SYNC)
        kKey,       // Byte: a byte the keypad sent
        kError,     // Code, Byte: a fault on the wire
        kOutOfStep, // Byte: something the protocol does not allow (a message of a kind that does
                    // not exist, credit beyond the board's room)
        kCorrupted  // a message from the board failed its check, or one is missing
    };
    Kind Type = Kind::kKey;
    std::uint8_t Byte = 0;
    std::uint8_t Code = 0;
    BridgeHello Hello{};
    bool operator==(const BridgeEvent&) const = default;
};

// A message framed for the line: its CRC-16 after it, COBS-encoded, a 0x00 at its end.
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> message);
// The message of one frame (its bytes between two 0x00, neither included), when its coding and
// CRC are right.
std::optional<std::vector<std::uint8_t>> DecodeFrame(std::span<const std::uint8_t> frame);

class BridgeLink {
public:
    // Reads the board's bytes. Until the first HELLO everything that is not one is skipped: a
    // board's bootloader may talk after a reset, and bytes from before the open may linger; a
    // greeting of the first version of the protocol counts as a HELLO of major 1. A HELLO sets
    // the credit to its room. Returns the messages these bytes complete, in order; CREDIT, ACK
    // and RESEND only change the link's state.
    std::vector<BridgeEvent> Receive(std::span<const std::uint8_t> bytes);

    // What goes to the board next: the messages the board asked for again, then DATA messages
    // carrying as many bytes from the front of `unsent` as the credit allows, each at most 255
    // bytes; the bytes packed are taken from `unsent` and from the credit.
    std::vector<std::uint8_t> TakeData(std::deque<std::uint8_t>& unsent);

    // Every message not yet acknowledged goes again with the next TakeData: for a message the
    // board never saw and so never asked for (the board drops one it already took).
    void ResendKept() { resend_ = !kept_.empty(); }

    // Bytes the board has room for now.
    std::size_t Credit() const { return credit_; }
    // A HELLO came; until then no byte may be sent.
    bool Greeted() const { return greeted_; }
    const BridgeHello& Hello() const { return hello_; }
    // DATA messages sent and not yet acknowledged, and how many were sent again so far.
    std::size_t Unacknowledged() const { return kept_.size(); }
    long long Resent() const { return resent_; }

    // The SYNC message, after a 0x00 that ends anything cut off before it: the board drops its
    // send queue and answers HELLO.
    static std::vector<std::uint8_t> Sync();

private:
    struct Kept {
        std::uint8_t Seq;
        std::vector<std::uint8_t> Frame;
    };

    void TakeFrame(std::span<const std::uint8_t> frame, std::vector<BridgeEvent>& events);
    void TakeMessage(const std::vector<std::uint8_t>& m, std::vector<BridgeEvent>& events);
    void Greet(const BridgeHello& hello, std::uint8_t seq, std::vector<BridgeEvent>& events);
    void Acknowledged(std::uint8_t ack);

    std::vector<std::uint8_t> frame_;   // the bytes of a frame not yet ended
    std::vector<std::uint8_t> preface_; // bytes before the first HELLO, for an old greeting
    bool greeted_ = false;
    bool corrupted_ = false; // reported once; nothing from the board is believed after it
    BridgeHello hello_{};
    std::size_t credit_ = 0;
    std::uint8_t expectSeq_ = 0; // the board's next message
    std::uint8_t nextSeq_ = 0;   // our next DATA message
    std::deque<Kept> kept_;
    bool resend_ = false;
    long long resent_ = 0;
};

// "Tastra bridge firmware 2.0".
std::string FirmwareName(const BridgeHello& hello);
// "power-on", "reset button or serial port opened", ...; "not known" when no flag is set.
std::string ResetCauseText(std::uint8_t cause);
// "16 MHz", "8 MHz", "14.7456 MHz".
std::string ClockText(std::uint16_t khz);

// A wire fault the board reported, in the user's words, e.g. "the keypad did not acknowledge
// byte 0xB9".
std::string BridgeErrorText(std::uint8_t code, std::uint8_t byte);

// "0xB9".
std::string HexByte(std::uint8_t byte);

} // namespace tastra::portgate
