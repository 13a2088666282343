/*
 * Simulates a programmable keypad's side of the exchange over a KeypadImage. Every byte goes
 * through Take, which feeds an open load, takes the key index that follows 0xB9, or runs a
 * command; Receive and ReceiveFrame differ only in when a finished load is stored. Commands other
 * than reset, leave and the unlock steps answer 0xFE until the unlock sequence has entered
 * programming. Each stored change reports the whole image to onChange.
 */
#include "KeypadModel.h"

namespace tastra::portgate {

namespace {

constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kResend = 0xFE;
constexpr std::uint8_t kSelfTestPassed = 0xAA;
constexpr std::uint8_t kKeyEnd = 0xB5;
constexpr std::uint8_t kNoMacro = 0xB9;
constexpr std::uint8_t kUnprogrammed = 0xFF;
constexpr std::uint8_t kGeneralLoad = 0xBA;
constexpr std::uint8_t kKeyLoad = 0xBC;
constexpr std::size_t kGeneralLoadSize = 6;
constexpr std::size_t kKeyLoadHeader = 6; // 0xBC, key, FlagK, W, L, Break

// The host sends 0xF0 (a break prefix) as 0xB0 inside a key load; the keypad keeps what it got
// and restores the prefix when it plays the record back.
std::uint8_t Played(std::uint8_t stored) {
    return stored == 0xB0 ? 0xF0 : stored;
}

} // namespace

KeypadModel::KeypadModel(KeypadImage image, std::function<void(const KeypadImage&)> onChange)
    : image_(std::move(image)), onChange_(std::move(onChange)) {}

Answers KeypadModel::Receive(std::uint8_t byte) {
    Answers out;
    Take(byte, false, out);
    return out;
}

Answers KeypadModel::ReceiveFrame(std::span<const std::uint8_t> frame) {
    Answers out;
    for (std::uint8_t byte : frame)
        Take(byte, true, out);
    if (load_.empty())
        return out;
    // The frame is over, so is any load it carried: whole and alone in its frame, or refused.
    bool stored = false;
    // A load whole within the frame is stored unless bytes followed it; a key load of just
    // command, key and flags is whole only at frame end, since LoadWhole waits for the six-byte
    // header.
    if (loadComplete_)
        stored = !loadOverrun_ && StoreLoad();
    else if (load_[0] == kKeyLoad && load_.size() == 3)
        stored = StoreLoad();
    FinishLoad(stored, out);
    return out;
}

void KeypadModel::Take(std::uint8_t byte, bool inFrame, Answers& out) {
    if (!load_.empty()) {
        out.push_back({kAck});
        out.push_back({byte});
        // Every load byte is acknowledged and echoed; bytes after a whole load in the same frame
        // only mark the load refused.
        if (loadComplete_) {
            loadOverrun_ = true;
            return;
        }
        load_.push_back(byte);
        if (!LoadWhole())
            return;
        if (inFrame)
            loadComplete_ = true; // stored only if the frame ends here
        else
            FinishLoad(StoreLoad(), out);
        return;
    }
    if (awaitingKeyIndex_) {
        awaitingKeyIndex_ = false;
        SendKeyRecord(byte, out);
        return;
    }
    Command(byte, out);
}

void KeypadModel::Command(std::uint8_t byte, Answers& out) {
    // Reset leaves programming and returns to layer 1 before answering self-test passed.
    if (byte == 0xFF) {
        programming_ = false;
        unlockStep_ = 0;
        layer_ = 1;
        out.push_back({kAck});
        out.push_back({kSelfTestPassed, kSelfTestMicros});
        return;
    }
    if (byte == 0xBF) {
        programming_ = false;
        unlockStep_ = 0;
        out.push_back({kAck});
        return;
    }
    if (byte >= 0xB1 && byte <= 0xB4) {
        int step = byte - 0xB1;
        // A byte continuing the sequence advances it; B1 out of turn restarts at 1 and any other
        // resets it. B1 B2 B1 B2 B3 B4 goes 1, 2, 1, 2, 3, 4 and enters programming.
        unlockStep_ = step == unlockStep_ ? unlockStep_ + 1 : (step == 0 ? 1 : 0);
        if (unlockStep_ == 4) {
            programming_ = true;
            unlockStep_ = 0;
        }
        out.push_back({kAck});
        return;
    }
    if (!programming_) {
        out.push_back({kResend});
        return;
    }
    switch (byte) {
    case kKeyEnd:
        out.push_back({kAck});
        return;
    case 0xB6:
    case 0xB7:
        layer_ = byte == 0xB6 ? 1 : 2;
        out.push_back({byte});
        return;
    case 0xB8:
        for (std::uint8_t b : {std::uint8_t{0xB8}, image_.flags, image_.delay, image_.model,
                               image_.downId, image_.revH, image_.revL, std::uint8_t{0xB8}})
            out.push_back({b});
        return;
    case 0xB9:
        // The next byte, whatever its value, is taken as a key index by SendKeyRecord.
        awaitingKeyIndex_ = true;
        out.push_back({0xB9});
        return;
    case kGeneralLoad:
    case kKeyLoad:
        // A load starts with its command byte; the following bytes go into load_ until it is
        // whole.
        load_.assign(1, byte);
        loadComplete_ = false;
        loadOverrun_ = false;
        out.push_back({kAck});
        out.push_back({byte});
        return;
    case 0xBE:
        image_.layers[0].clear();
        image_.layers[1].clear();
        Changed();
        out.push_back({0xBE});
        out.push_back({kAck});
        return;
    default:
        out.push_back({kResend});
        return;
    }
}

void KeypadModel::SendKeyRecord(std::uint8_t index, Answers& out) {
    // A key marked dead by the image's fault answers nothing, which FullReadLines sees as a record
    // under three bytes.
    if (image_.Fault(FaultKind::kDeadKey) == index)
        return;
    const auto& layer = image_.layers[layer_ - 1];
    auto it = layer.find(index);
    if (it == layer.end()) {
        // An absent key reads as its index, 0xFF, 0xB9.
        for (std::uint8_t b : {index, kUnprogrammed, kNoMacro})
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
    // The make count goes out as two 8-bit halves, high first.
    out.push_back({static_cast<std::uint8_t>(key.makeCount >> 8)});
    out.push_back({static_cast<std::uint8_t>(key.makeCount & 0xFF)});
    out.push_back({key.breakCount});
    for (std::uint8_t b : key.macro)
        out.push_back({Played(b)});
    out.push_back({kKeyEnd});
}

bool KeypadModel::LoadWhole() const {
    if (load_[0] == kGeneralLoad)
        return load_.size() == kGeneralLoadSize;
    if (load_.size() < kKeyLoadHeader)
        return false;
    // n make and break bytes follow the six-byte header and one end byte follows them, so the load
    // is n + 7 bytes.
    std::size_t n = std::size_t{load_[3]} * 128 + load_[4] + load_[5];
    return load_.size() == n + kKeyLoadHeader + 1;
}

bool KeypadModel::StoreLoad() {
    if (load_[0] == kGeneralLoad) {
        if (load_.size() != kGeneralLoadSize)
            return false;
        unsigned sum = load_[1] + load_[2] + load_[3] + load_[4];
        if (sum % 128 != load_[5])
            return false;
        // The model byte load_[3] counts in the checksum but is not stored; the image keeps its
        // model.
        image_.flags = load_[1];
        image_.delay = load_[2];
        image_.downId = load_[4];
        Changed();
        return true;
    }
    std::uint8_t index = load_[1];
    // Keys beyond what the image's model accepts are refused.
    if (index >= AcceptedKeys(image_.model))
        return false;
    auto& layer = image_.layers[layer_ - 1];
    KeyRecord key;
    key.flags = load_[2];
    if (load_.size() == 3) {
        if (key.flags == kUnprogrammed)
            layer.erase(index); // reads back exactly as a key never programmed
        else
            layer[index] = key;
        Changed();
        return true;
    }
    if (load_.back() != kKeyEnd)
        return false;
    // W and L carry MakeH * 256 + MakeL as two 7-bit halves: W * 128 + L is the count again.
    key.hasMacro = true;
    key.makeCount = static_cast<std::uint16_t>(load_[3] * 128 + load_[4]);
    key.breakCount = load_[5];
    key.macro.assign(load_.begin() + kKeyLoadHeader, load_.end() - 1);
    layer[index] = std::move(key);
    Changed();
    return true;
}

void KeypadModel::FinishLoad(bool stored, Answers& out) {
    if (!stored && out.size() >= 2)
        out[out.size() - 2].byte = kResend;
    load_.clear();
    loadComplete_ = false;
    loadOverrun_ = false;
}

void KeypadModel::Changed() {
    if (onChange_)
        onChange_(image_);
}

} // namespace tastra::portgate
