// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedKeypad.h"

#include <KeypadProtocol.h>

#include <algorithm>

namespace tastra::portgate {

SimulatedKeypad::SimulatedKeypad(ImageSource source, const Clock& clock)
    : source_(std::move(source)), clock_(clock) {}

void SimulatedKeypad::PowerUp() {
    if (plugMark_) {
        plugged_ = plugMark_();
        plugLooked_ = clock_.NowMicros();
    }
    Load();
    sentBytes_ = 0;
    pulledOut_ = false;
    wire_.clear();
    wireFree_ = 0; // answers the keypad had not sent yet are gone with the power
}

void SimulatedKeypad::CheckPlug() {
    // Often enough that a job never talks to a keypad that was taken out a moment before.
    constexpr std::int64_t kPlugLookMicros = 2000;
    const std::int64_t now = clock_.NowMicros();
    if (!plugMark_ || now - plugLooked_ < kPlugLookMicros)
        return;
    plugLooked_ = now;
    std::string mark = plugMark_();
    if (mark == plugged_)
        return;
    plugged_ = std::move(mark);
    // Whatever the keypad that was there had not sent yet is lost with it.
    while (!wire_.empty() && wire_.back().arrival > now)
        wire_.pop_back();
    wireFree_ = now;
    keypad_.reset();
    if (plugged_.empty())
        return;
    Load();
    sentBytes_ = 0;
    pulledOut_ = false;
    if (Present())
        Schedule({{protocol::kAnswerSelfTestPassed, kSelfTestMicros}}, now);
    // The byte counts of the faults start after the announcement, as they start at the port's
    // opening for a keypad plugged in before it.
    sentBytes_ = 0;
}

void SimulatedKeypad::Load() {
    keypad_.reset();
    const auto file = source_ ? source_() : std::nullopt;
    if (!file)
        return;
    KeypadImage image;
    try {
        image = LoadImage(*file);
    } catch (const ImageError&) {
        return; // a broken image is a keypad that is not there
    }
    keypad_.emplace(std::move(image), [file = *file](const KeypadImage& changed) {
        KeypadImage toSave = changed;
        try {
            toSave.faults = LoadImage(file).faults; // faults set since the reset stay set
        } catch (const ImageError&) {
        }
        try {
            SaveImage(file, toSave);
        } catch (const ImageError&) {
            // The keypad keeps its memory; only the image file is stale.
        }
    });
}

bool SimulatedKeypad::Present() const {
    return keypad_ && !pulledOut_ && !keypad_->Image().Fault(FaultKind::kAbsent);
}

std::optional<int> SimulatedKeypad::Fault(FaultKind kind) const {
    return keypad_ ? keypad_->Image().Fault(kind) : std::nullopt;
}

const KeypadModel* SimulatedKeypad::Keypad() const {
    return Present() ? &*keypad_ : nullptr;
}

void SimulatedKeypad::Send(std::uint8_t byte, std::optional<std::int64_t> sentAt) {
    // A reset powers the keypad up again from whatever is plugged in now; inside a load 0xFF is
    // just data.
    if (byte == protocol::kCmdKeyboardReset && !pulledOut_ && !(keypad_ && keypad_->InLoad())) {
        Load();
        // The keypad the reset found is the one plugged in now: no plugging-in is left to tell.
        if (plugMark_) {
            plugged_ = plugMark_();
            plugLooked_ = clock_.NowMicros();
        }
    }
    if (!Present())
        return;
    Schedule(keypad_->Receive(byte), sentAt);
}

void SimulatedKeypad::SendFrame(std::span<const std::uint8_t> frame,
                                std::optional<std::int64_t> sentAt) {
    if (!Present() || frame.empty())
        return;
    Schedule(keypad_->ReceiveFrame(frame), sentAt);
}

void SimulatedKeypad::Schedule(const Answers& answers, std::optional<std::int64_t> sentAt) {
    if (answers.empty())
        return;
    const std::int64_t slow = Fault(FaultKind::kSlow).value_or(0) * std::int64_t{1000};
    std::int64_t t =
        std::max(sentAt.value_or(clock_.NowMicros()) + kActPauseMicros + slow, wireFree_);
    const auto unplugAfter = Fault(FaultKind::kUnplugAfter);
    const auto corrupt = Fault(FaultKind::kCorrupt);
    const auto noise = Fault(FaultKind::kNoise);
    for (const Answer& answer : answers) {
        if (unplugAfter && sentBytes_ >= *unplugAfter) {
            pulledOut_ = true;
            break;
        }
        ++sentBytes_;
        t += answer.pauseMicros + kByteMicros;
        std::uint8_t byte = answer.byte;
        if (corrupt && sentBytes_ == *corrupt)
            byte ^= 0x01;
        wire_.push_back({t, byte});
        if (noise && *noise > 0 && sentBytes_ % *noise == 0) {
            t += kByteMicros;
            wire_.push_back({t, kNoiseByte});
        }
    }
    wireFree_ = t;
}

std::optional<std::uint8_t> SimulatedKeypad::TakeArrived() {
    if (wire_.empty() || wire_.front().arrival > clock_.NowMicros())
        return std::nullopt;
    const std::uint8_t byte = wire_.front().byte;
    wire_.pop_front();
    return byte;
}

void SimulatedKeypad::DropArrived() {
    const std::int64_t now = clock_.NowMicros();
    while (!wire_.empty() && wire_.front().arrival <= now)
        wire_.pop_front();
}

std::optional<std::int64_t> SimulatedKeypad::NextArrivalMicros() const {
    if (wire_.empty())
        return std::nullopt;
    return wire_.front().arrival;
}

std::optional<std::int64_t> SimulatedKeypad::LastArrivalMicros() const {
    if (wire_.empty())
        return std::nullopt;
    return wire_.back().arrival;
}

} // namespace tastra::portgate
