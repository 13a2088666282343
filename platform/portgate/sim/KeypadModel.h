// SPDX-License-Identifier: GPL-3.0-or-later
// What a keypad does with the bytes it receives: which bytes it answers, and how its memory
// changes. Knows nothing of the wire, the clock or the port folder.
//
// The keypad follows the protocol of the programming commands:
//   0xFF            reset: 0xFA, then 0xAA after the self-test; leaves programming mode
//   0xBF            leave programming mode: 0xFA
//   0xB1 .. 0xB4    each answered 0xFA; the four in a row enter programming mode
// and, in programming mode only (anything else is answered 0xFE, "resend"):
//   0xB5 alone      0xFA
//   0xB6 / 0xB7     select layer 1 / 2; answered by the same byte
//   0xB8            0xB8, FlagG, Delay, Model, downID, RevH, RevL, 0xB8
//   0xB9, index     0xB9 at once; after the index the key record of the selected layer:
//                   index, FlagK, 0xB9                                 (no macro / unprogrammed)
//                   index, FlagK, MakeH, MakeL, Break, macro..., 0xB5  (macro, 0xB0 sent as 0xF0)
//   0xBE            erase every key on both layers: 0xBE, 0xFA
//   0xBA ... (6)    general load: FlagG, Delay, Model, downID, check (sum mod 128)
//   0xBC ...        key load: index, FlagK [, W, L, Break, n macro bytes, 0xB5]
// Every byte of a load is answered by two bytes, 0xFA and the byte itself; the pair of a load's
// last byte starts with 0xFE instead when the keypad refuses the load (bad check byte, frame
// longer or shorter than its counts, no closing 0xB5, key index outside the keypad). A refused
// load changes nothing. A general load stores FlagG, Delay and downID only: the model code and
// the revision are the hardware's.
#pragma once

#include "KeypadImage.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tastra::portgate {

struct Answer {
    std::uint8_t byte;
    std::int64_t pauseMicros = 0; // extra time before this byte leaves the keypad
};
using Answers = std::vector<Answer>;

constexpr std::int64_t kSelfTestMicros = 300'000;

class KeypadModel {
public:
    // `onChange` is called with the new image after every change that the keypad stores.
    explicit KeypadModel(KeypadImage image,
                         std::function<void(const KeypadImage&)> onChange = nullptr);

    // One byte sent on its own (the driver's SendByte).
    Answers Receive(std::uint8_t byte);
    // One frame (the driver's SendFrame): a load must end exactly with the frame; a key load frame
    // that ends after the key flags is the short form of a key without macro.
    Answers ReceiveFrame(std::span<const std::uint8_t> frame);

    const KeypadImage& Image() const { return image_; }
    bool Programming() const { return programming_; }
    int Layer() const { return layer_; }
    // A load has started and is not yet whole: the next bytes are its data, not commands.
    bool InLoad() const { return !load_.empty(); }

private:
    void Take(std::uint8_t byte, bool inFrame, Answers& out);
    void Command(std::uint8_t byte, Answers& out);
    void SendKeyRecord(std::uint8_t index, Answers& out);
    // The record alone, without the faults.
    void AppendKeyRecord(std::uint8_t index, Answers& out);
    bool LoadWhole() const;
    bool StoreLoad(); // false when the load is refused
    void FinishLoad(bool stored, Answers& out);
    void Changed();

    KeypadImage image_;
    std::function<void(const KeypadImage&)> onChange_;
    bool programming_ = false;
    int unlockStep_ = 0; // how many of 0xB1..0xB4 arrived in a row
    int layer_ = 1;
    bool awaitingKeyIndex_ = false;
    std::vector<std::uint8_t> load_; // a load frame in progress, starting with 0xBA or 0xBC
    bool loadComplete_ = false;      // inside a frame: the load is whole, more bytes refuse it
    bool loadOverrun_ = false;
};

} // namespace tastra::portgate
