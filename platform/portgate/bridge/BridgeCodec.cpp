// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeCodec.h"

#include <BridgeProtocol.h>

#include <algorithm>

namespace tastra::portgate {

namespace {

// Sequence numbers wrap at 256; fewer DATA messages than half of that are ever in flight, so
// that "before" and "after" stay unambiguous.
constexpr std::size_t kMaxInFlight = 100;

// A greeting of the protocol's first version: its type, magic and major, unframed.
constexpr std::uint8_t kOldHelloSize = 7;

// Builds the event for a message the protocol does not allow, carrying the type byte of the
// offending message so the port can name it in its report.
BridgeEvent OutOfStep(std::uint8_t byte) {
    BridgeEvent e;
    e.Type = BridgeEvent::Kind::kOutOfStep;
    e.Byte = byte;
    return e;
}

// Folds each byte into TbCrcAdd starting from TB_CRC_INIT; DecodeFrame counts a frame sound when
// this CRC, run over the message followed by its own appended CRC, comes out 0.
std::uint16_t Crc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = TB_CRC_INIT;
    for (std::uint8_t b : bytes)
        crc = TbCrcAdd(crc, b);
    return crc;
}

// Whether `seq` comes before `other` in the wrapping count.
bool Before(std::uint8_t seq, std::uint8_t other) {
    // The difference is taken mod 256 and read as signed: seq 250 against 3 gives 247, read as -9,
    // so it is before; 3 against 250 gives 9, so it is not. This holds only while the two are less
    // than 128 apart, which kMaxInFlight keeps.
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(seq - other)) < 0;
}

} // namespace

// Appends the CRC high byte first, then COBS-codes: codeAt marks the current code byte, which
// counts itself plus the nonzero bytes after it; each zero starts a new block. Example: raw
// {0x11,0x00,0x22} gives [2,0x11,2,0x22] and the closing 0.
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> raw(message.begin(), message.end());
    const std::uint16_t crc = Crc(message);
    raw.push_back(static_cast<std::uint8_t>(crc >> 8));
    raw.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    std::vector<std::uint8_t> out;
    // One extra code byte for each 254 data bytes, plus the leading code byte and the closing
    // 0x00.
    out.reserve(raw.size() + raw.size() / 254 + 2);
    std::size_t codeAt = out.size();
    out.push_back(1);
    for (std::uint8_t b : raw) {
        if (b == 0) {
            codeAt = out.size();
            out.push_back(1);
            continue;
        }
        out.push_back(b);
        // A code that reaches 0xFF holds 254 data bytes with no zero implied after them, so a
        // fresh code byte starts; DecodeFrame adds no zero after an 0xFF block.
        if (++out[codeAt] == 0xFF) {
            codeAt = out.size();
            out.push_back(1);
        }
    }
    // The 0x00 delimits the frame on the line; Receive hands DecodeFrame the bytes before it,
    // without the delimiter.
    out.push_back(0);
    return out;
}

std::optional<std::vector<std::uint8_t>> DecodeFrame(std::span<const std::uint8_t> frame) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < frame.size();) {
        const std::uint8_t code = frame[at++];
        // A zero code cannot occur inside a frame, and a code that reaches past the end means the
        // frame was cut short; either one rejects the whole frame.
        if (code == 0 || at + code - 1 > frame.size())
            return std::nullopt;
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                   frame.begin() + static_cast<std::ptrdiff_t>(at + code - 1));
        at += code - 1;
        // A block with a code below 0xFF stands for its bytes followed by a zero, except the last
        // block, whose zero was never in the data: [2,0x11,2,0x22] decodes to 0x11,0x00,0x22.
        if (code != 0xFF && at < frame.size())
            out.push_back(0);
    }
    // At least one message byte must come before the two CRC bytes; an empty decode fails here
    // too.
    if (out.size() < TB_CRC_SIZE + 1 || Crc(out) != 0)
        return std::nullopt;
    out.resize(out.size() - TB_CRC_SIZE);
    return out;
}

std::vector<BridgeEvent> BridgeLink::Receive(std::span<const std::uint8_t> bytes) {
    std::vector<BridgeEvent> events;
    for (std::uint8_t b : bytes) {
        if (!greeted_) {
            // The first version's greeting is not framed: found by its pattern, so that the
            // board is refused for its version rather than taken for no bridge at all.
            preface_.push_back(b);
            // preface_ is a sliding window over the last seven bytes, so an old greeting is found
            // wherever it starts in the stream.
            if (preface_.size() > kOldHelloSize)
                preface_.erase(preface_.begin());
            if (preface_.size() == kOldHelloSize && preface_[0] == TB_HELLO &&
                preface_[1] == TB_HELLO_MAGIC0 && preface_[2] == TB_HELLO_MAGIC1 &&
                preface_[3] < TB_VERSION_MAJOR) {
                BridgeHello old;
                old.Major = preface_[3];
                old.Minor = preface_[4];
                // Room is big-endian. Only major, minor and room exist in an old greeting; the
                // sequence counts are left as they are.
                old.Room = static_cast<std::uint16_t>(preface_[5] << 8 | preface_[6]);
                greeted_ = true;
                hello_ = old;
                credit_ = 0; // nothing is sent to a board that speaks another protocol
                events.push_back({BridgeEvent::Kind::kHello, 0, 0, hello_});
                frame_.clear();
                continue;
            }
        }
        // Nonzero bytes collect until a 0x00 ends the frame; before the greeting they collect too,
        // which is how a current-version HELLO frame is found.
        if (b != 0) {
            // Longer than any message of the board's: noise, dropped at the next 0x00.
            if (frame_.size() <= 64)
                frame_.push_back(b);
            else if (greeted_ && !corrupted_) {
                corrupted_ = true;
                events.push_back({BridgeEvent::Kind::kCorrupted, 0, 0, {}});
            }
            continue;
        }
        // Consecutive zeros, such as the 0x00 that Sync sends before its frame, leave an empty
        // frame that is skipped.
        if (!frame_.empty())
            TakeFrame(frame_, events);
        frame_.clear();
    }
    return events;
}

void BridgeLink::TakeFrame(std::span<const std::uint8_t> frame, std::vector<BridgeEvent>& events) {
    const auto message = DecodeFrame(frame);
    const bool sound = message && message->size() >= TB_BOARD_HEADER;
    // A HELLO is accepted at any time, even after a corruption, and starts the link over. Its
    // layout: type, seq, ack, magic at bytes 3 and 4, major, minor, room at 7–8, reset cause,
    // clock in kHz at 10–11, line flags at 12.
    if (sound && (*message)[0] == TB_HELLO &&
        message->size() == TB_BOARD_HEADER + TB_HELLO_PAYLOAD && (*message)[3] == TB_HELLO_MAGIC0 &&
        (*message)[4] == TB_HELLO_MAGIC1) {
        const auto& m = *message;
        BridgeHello hello;
        hello.Major = m[5];
        hello.Minor = m[6];
        hello.Room = static_cast<std::uint16_t>(m[7] << 8 | m[8]);
        hello.ResetCause = m[9];
        hello.ClockKhz = static_cast<std::uint16_t>(m[10] << 8 | m[11]);
        hello.ClockHigh = (m[12] & TB_LINE_CLOCK_HIGH) != 0;
        hello.DataHigh = (m[12] & TB_LINE_DATA_HIGH) != 0;
        Greet(hello, m[1], events);
        return;
    }
    if (!greeted_ || corrupted_)
        return; // before the greeting: a bootloader's noise; after a corruption: nothing counts
    // For example, when expectSeq_ is 7 and the message carries 8, message 7 was lost; the link is
    // marked corrupted and nothing more is taken until a HELLO.
    if (!sound || (*message)[1] != expectSeq_) {
        // A keypad's bytes cannot be asked for again: a damaged or missing message fails the job.
        corrupted_ = true;
        events.push_back({BridgeEvent::Kind::kCorrupted, 0, 0, {}});
        return;
    }
    ++expectSeq_;
    TakeMessage(*message, events);
}

// expectSeq_ becomes seq+1 because the HELLO itself is the board's message numbered seq. Kept DATA
// frames are dropped without resending, since the board's queue started empty.
void BridgeLink::Greet(const BridgeHello& hello, std::uint8_t seq,
                       std::vector<BridgeEvent>& events) {
    // The board started afresh: its queue is empty, all its room is the credit again, and both
    // counts of messages start over.
    greeted_ = true;
    corrupted_ = false;
    hello_ = hello;
    credit_ = hello.Room;
    expectSeq_ = static_cast<std::uint8_t>(seq + 1);
    nextSeq_ = 0;
    kept_.clear();
    resend_ = false;
    events.push_back({BridgeEvent::Kind::kHello, 0, 0, hello_});
}

// ack is the board's next expected DATA number: with 4, 5 and 6 kept and ack 6, frames 4 and 5 are
// dropped.
void BridgeLink::Acknowledged(std::uint8_t ack) {
    while (!kept_.empty() && Before(kept_.front().Seq, ack))
        kept_.pop_front();
}

void BridgeLink::TakeMessage(const std::vector<std::uint8_t>& m, std::vector<BridgeEvent>& events) {
    const std::uint8_t type = m[0];
    // The acknowledgement at byte 2 is applied for every message, including those rejected below.
    Acknowledged(m[2]);
    const std::size_t payload = m.size() - TB_BOARD_HEADER;
    const std::uint8_t* p = m.data() + TB_BOARD_HEADER;
    switch (type) {
    case TB_KEY:
        // A KEY carries 1 to TB_KEY_MAX keypad bytes; each one becomes a kKey event, in order.
        if (payload == 0 || payload > TB_KEY_MAX) {
            events.push_back(OutOfStep(type));
            return;
        }
        for (std::size_t i = 0; i < payload; ++i)
            events.push_back({BridgeEvent::Kind::kKey, p[i], 0, {}});
        return;
    case TB_CREDIT:
        // More credit than the board has room would let the host overrun it: never taken.
        if (payload != 1 || p[0] == 0 || credit_ + p[0] > hello_.Room)
            events.push_back(OutOfStep(type));
        else
            credit_ += p[0];
        return;
    case TB_ERROR:
        if (payload != 2)
            events.push_back(OutOfStep(type));
        else
            events.push_back({BridgeEvent::Kind::kError, p[1], p[0], {}});
        return;
    case TB_RESEND:
        // Every message from the acknowledged one on goes again; the board takes each once.
        resend_ = !kept_.empty();
        return;
    case TB_ACK:
        return;
    default:
        events.push_back(OutOfStep(type));
        return;
    }
}

// Resent frames are the same encoded frames with their original numbers, so the board can spot
// ones it already took. Each new message holds min(credit, unsent, TB_DATA_MAX) bytes: with credit
// 10 and 25 unsent, one 10-byte message goes out, the credit drops to 0, and 15 bytes stay in
// unsent.
std::vector<std::uint8_t> BridgeLink::TakeData(std::deque<std::uint8_t>& unsent) {
    std::vector<std::uint8_t> out;
    if (resend_) {
        resend_ = false;
        for (const Kept& kept : kept_) {
            out.insert(out.end(), kept.Frame.begin(), kept.Frame.end());
            ++resent_;
        }
    }
    while (credit_ > 0 && !unsent.empty() && kept_.size() < kMaxInFlight) {
        const std::size_t n =
            std::min({credit_, unsent.size(), static_cast<std::size_t>(TB_DATA_MAX)});
        std::vector<std::uint8_t> message{TB_DATA, nextSeq_};
        message.insert(message.end(), unsent.begin(),
                       unsent.begin() + static_cast<std::ptrdiff_t>(n));
        unsent.erase(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(n));
        credit_ -= n;
        // The frame is kept for a possible resend until Acknowledged drops it; nextSeq_ wraps
        // after 255.
        kept_.push_back({nextSeq_, EncodeFrame(message)});
        out.insert(out.end(), kept_.back().Frame.begin(), kept_.back().Frame.end());
        ++nextSeq_;
    }
    return out;
}

std::vector<std::uint8_t> BridgeLink::Sync() {
    const std::uint8_t message[] = {TB_SYNC, 0};
    std::vector<std::uint8_t> out{0};
    const auto frame = EncodeFrame(message);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

std::string FirmwareName(const BridgeHello& hello) {
    return "Tastra bridge firmware " + std::to_string(hello.Major) + "." +
           std::to_string(hello.Minor);
}

// Named flags are joined with ", " in a fixed order; bits other than the four known ones are
// ignored.
std::string ResetCauseText(std::uint8_t cause) {
    std::string text;
    const auto add = [&](std::uint8_t flag, const char* what) {
        if (cause & flag)
            text += (text.empty() ? "" : ", ") + std::string(what);
    };
    add(TB_RESET_POWER, "power-on");
    add(TB_RESET_PIN, "reset pin (its button, or the serial port's opening)");
    add(TB_RESET_BROWN_OUT, "brown-out (the supply voltage dropped)");
    add(TB_RESET_WATCHDOG, "watchdog (the firmware stopped running)");
    return text.empty() ? "not known (its bootloader cleared it)" : text;
}

// The fraction is padded through 1000+ so that leading zeros survive, and trailing zeros are
// stripped: 8050 gives "8.05 MHz", 16500 gives "16.5 MHz", 16000 gives "16 MHz".
std::string ClockText(std::uint16_t khz) {
    std::string text = std::to_string(khz / 1000);
    if (khz % 1000) {
        std::string fraction = std::to_string(1000 + khz % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " MHz";
}

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High nibble first, uppercase: 0xB9 gives "0xB9".
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

// Only the no-clock and no-acknowledge faults name the byte involved; an unknown code is shown in
// decimal.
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
