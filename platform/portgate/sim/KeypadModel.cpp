// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadModel.h"

#include <KeypadProtocol.h>

namespace tastra::portgate {

using namespace protocol;

// The image is moved in and changed only by stored loads and by 0xBE; `onChange` may be empty, and
// Changed then calls nothing.
KeypadModel::KeypadModel(KeypadImage image, std::function<void(const KeypadImage&)> onChange)
    : image_(std::move(image)), onChange_(std::move(onChange)) {}

// A byte on its own: a load that becomes whole here is stored or refused at once, since no frame
// end will follow.
Answers KeypadModel::Receive(std::uint8_t byte) {
    Answers out;
    Take(byte, false, out);
    return out;
}

// Bytes taken inside a frame only mark a load whole; storing waits for the end of the frame, so
// that bytes after a whole load can still refuse it.
Answers KeypadModel::ReceiveFrame(std::span<const std::uint8_t> frame) {
    Answers out;
    for (std::uint8_t byte : frame)
        Take(byte, true, out);
    // No load is open, so the answers are already complete.
    if (load_.empty())
        return out;
    // The frame is over, so is any load it carried: whole and alone in its frame, or refused.
    bool stored = false;
    // A whole load is stored only if no byte followed it in the frame. A load still short is
    // refused, except a key load that stopped after its index and flags, the short form of a key
    // without macro; LoadWhole never reports that form whole, so it is stored here alone and never
    // from Receive.
    if (loadComplete_)
        stored = !loadOverrun_ && StoreLoad();
    else if (load_[0] == kCmdLoadKey && load_.size() == kShortKeyLoadFrameSize)
        stored = StoreLoad();
    // Clears the load, so the next frame starts with commands again.
    FinishLoad(stored, out);
    return out;
}

void KeypadModel::Take(std::uint8_t byte, bool inFrame, Answers& out) {
    // While a load is open, every byte is data, whatever its value, and is answered 0xFA and
    // itself; once the load is whole inside the frame, further bytes are answered the same but
    // only spoil it.
    if (!load_.empty()) {
        out.push_back({kAnswerAck});
        out.push_back({byte});
        if (loadComplete_) {
            loadOverrun_ = true;
            return;
        }
        load_.push_back(byte);
        if (!LoadWhole())
            return;
        // Outside a frame the load is stored as soon as its counts say it is whole.
        if (inFrame)
            loadComplete_ = true; // stored only if the frame ends here
        else
            FinishLoad(StoreLoad(), out);
        return;
    }
    // The byte after 0xB9 is a key index even when its value is also a command code.
    if (awaitingKeyIndex_) {
        awaitingKeyIndex_ = false;
        SendKeyRecord(byte, out);
        return;
    }
    Command(byte, out);
}

void KeypadModel::Command(std::uint8_t byte, Answers& out) {
    // Reset also goes back to layer 1; the self-test byte leaves kSelfTestMicros after the
    // acknowledgment.
    if (byte == kCmdKeyboardReset) {
        programming_ = false;
        unlockStep_ = 0;
        layer_ = 1;
        out.push_back({kAnswerAck});
        out.push_back({kAnswerSelfTestPassed, kSelfTestMicros});
        return;
    }
    // Unlike reset, this keeps the selected layer.
    if (byte == kCmdResetX) {
        programming_ = false;
        unlockStep_ = 0;
        out.push_back({kAnswerAck});
        return;
    }
    if (byte >= kCmdProgram1 && byte <= kCmdProgram4) {
        int step = byte - kCmdProgram1;
        // A byte in its place advances the count; an out-of-order 0xB1 restarts it at 1 and any
        // other breaks it. Example: B1 B2 B1 B2 B3 B4 gives 1, 2, 1, 2, 3, 4, and the 4 enters
        // programming mode. Other bytes, even refused ones, leave the count as it is.
        unlockStep_ = step == unlockStep_ ? unlockStep_ + 1 : (step == 0 ? 1 : 0);
        if (unlockStep_ == 4) {
            programming_ = true;
            unlockStep_ = 0;
        }
        out.push_back({kAnswerAck});
        return;
    }
    // Outside programming mode a refused byte changes no state.
    if (!programming_) {
        out.push_back({kAnswerResend});
        return;
    }
    switch (byte) {
    case kCmdEnd:
        out.push_back({kAnswerAck});
        return;
    case kCmdSetLayer1:
    case kCmdSetLayer2:
        // The layer holds for later reads and loads until reset.
        layer_ = byte == kCmdSetLayer1 ? 1 : 2;
        out.push_back({byte});
        return;
    case kCmdReadGen:
        for (std::uint8_t b : {kGenRecordMark, image_.flags, image_.delay, image_.model,
                               image_.downId, image_.revH, image_.revL, kGenRecordMark})
            out.push_back({b});
        return;
    case kCmdReadKey:
        // Take treats the next byte as the key index.
        awaitingKeyIndex_ = true;
        out.push_back({kCmdReadKey});
        return;
    case kCmdLoadGen:
    case kCmdLoadKey:
        // The command byte stays first, so load_[0] tells the kind of load and the data sit at the
        // positions LoadWhole and StoreLoad read.
        load_.assign(1, byte);
        loadComplete_ = false;
        loadOverrun_ = false;
        out.push_back({kAnswerAck});
        out.push_back({byte});
        return;
    // Both layers are emptied; here the echo comes before the acknowledgment.
    case kCmdClearAll:
        image_.layers[0].clear();
        image_.layers[1].clear();
        Changed();
        out.push_back({kCmdClearAll});
        out.push_back({kAnswerAck});
        return;
    default:
        out.push_back({kAnswerResend});
        return;
    }
}

void KeypadModel::SendKeyRecord(std::uint8_t index, Answers& out) {
    // A dead key sends nothing at all, not even the record of an unprogrammed key.
    if (image_.Fault(FaultKind::kDeadKey) == index)
        return;
    const std::size_t start = out.size();
    AppendKeyRecord(index, out);
    // A keypad that sends its record's last byte twice, the second a few milliseconds late: a
    // reader that asks for the next key the moment a record is complete meets it there.
    constexpr std::int64_t kTrailingPauseMicros = 3000;
    // The repeated byte is the record's closing 0xB9 or 0xB5, sent 3 ms after the rest.
    if (image_.Fault(FaultKind::kTrailing) == index && out.size() > start)
        out.push_back({out.back().byte, kTrailingPauseMicros});
}

void KeypadModel::AppendKeyRecord(std::uint8_t index, Answers& out) {
    // layer_ is 1 or 2, so it selects layers[0] or layers[1].
    const auto& layer = image_.layers[layer_ - 1];
    auto it = layer.find(index);
    // A key without a record reads back as index, kKeyUnprogrammed, kNoMacro.
    if (it == layer.end()) {
        for (std::uint8_t b : {index, kKeyUnprogrammed, kNoMacro})
            out.push_back({b});
        return;
    }
    const KeyRecord& key = it->second;
    out.push_back({index});
    out.push_back({key.flags});
    if (!key.hasMacro) {
        out.push_back({kNoMacro});
        return;
    }
    // The make count goes out as its high byte, then its low byte.
    out.push_back({static_cast<std::uint8_t>(key.makeCount >> 8)});
    out.push_back({static_cast<std::uint8_t>(key.makeCount & 0xFF)});
    out.push_back({key.breakCount});
    // Stored bytes go out as the keypad plays them, 0xB0 as 0xF0.
    for (std::uint8_t b : key.macro)
        out.push_back({PlayedMacroByte(b)});
    out.push_back({kCmdEnd});
}

bool KeypadModel::LoadWhole() const {
    // A general load has a fixed length; a key load's length is known only once its three count
    // bytes, load_[3..5], have arrived.
    if (load_[0] == kCmdLoadGen)
        return load_.size() == kGenLoadFrameSize;
    if (load_.size() < kKeyLoadHeaderSize)
        return false;
    const auto n = static_cast<std::size_t>(MacroCountFromHalves(load_[3], load_[4], load_[5]));
    // Whole at the header, the n macro bytes and the closing byte; a key load with three macro
    // bytes is whole three bytes after its header plus one.
    return load_.size() == n + kKeyLoadHeaderSize + 1;
}

bool KeypadModel::StoreLoad() {
    if (load_[0] == kCmdLoadGen) {
        // The model byte, load_[3], counts in the check byte but is never stored, as the hardware
        // keeps its own model.
        if (load_.size() != kGenLoadFrameSize ||
            GenLoadCheck(load_[1], load_[2], load_[3], load_[4]) != load_[5])
            return false;
        image_.flags = load_[1];
        image_.delay = load_[2];
        image_.downId = load_[4];
        Changed();
        return true;
    }
    std::uint8_t index = load_[1];
    // Indices at or above the keypad's key limit are refused.
    if (index >= AcceptedKeys(image_.model))
        return false;
    auto& layer = image_.layers[layer_ - 1];
    KeyRecord key;
    key.flags = load_[2];
    // Only the short form of ReceiveFrame reaches here with this size.
    if (load_.size() == kShortKeyLoadFrameSize) {
        if (key.flags == kKeyUnprogrammed)
            layer.erase(index); // reads back exactly as a key never programmed
        else
            layer[index] = key;
        Changed();
        return true;
    }
    // A load whose last byte is not 0xB5 is refused and stores nothing.
    if (load_.back() != kCmdEnd)
        return false;
    key.hasMacro = true;
    key.makeCount = MakeCountFromHalves(load_[3], load_[4]);
    key.breakCount = load_[5];
    // The macro is kept as received, between the header and the closing 0xB5.
    key.macro.assign(load_.begin() + kKeyLoadHeaderSize, load_.end() - 1);
    layer[index] = std::move(key);
    Changed();
    return true;
}

void KeypadModel::FinishLoad(bool stored, Answers& out) {
    // The last load byte's pair is the last two answers, so a refusal turns its 0xFA into 0xFE.
    if (!stored && out.size() >= 2)
        out[out.size() - 2].byte = kAnswerResend;
    load_.clear();
    loadComplete_ = false;
    loadOverrun_ = false;
}

void KeypadModel::Changed() {
    // Called after each stored change, with the whole image.
    if (onChange_)
        onChange_(image_);
}

} // namespace tastra::portgate
