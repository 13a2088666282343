#include "SimulatedPort.h"

#include <algorithm>
#include <cstring>

namespace tastra::portgate {

SimulatedPort::SimulatedPort(std::filesystem::path portFolder, const Clock& clock)
    : folder_(std::move(portFolder)), clock_(clock) {}

Handle SimulatedPort::Open() {
    try {
        folder_.EnsureReady();
    } catch (const ImageError&) {
        // An unwritable folder holds no keypad; the driver itself still opens.
    }
    LoadPlugged();
    if (Fault(FaultKind::kOpenFails))
        return kInvalidHandle;
    sentBytes_ = 0;
    fetches_ = 0;
    pulledOut_ = false;
    wire_.clear();
    loaded_ = true;
    Handle handle = nextHandle_++;
    handles_.insert(handle);
    return handle;
}

void SimulatedPort::RecordController(std::uint8_t command) const {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char text[] = {kDigits[command >> 4], kDigits[command & 0xF], '\n'};
    try {
        WriteFileAtomically(folder_.Path() / kControllerFile, std::string_view(text, 3));
    } catch (const ImageError&) {
        // The record is for onlookers; the controller works without it.
    }
}

bool SimulatedPort::Close(Handle handle) {
    return handles_.erase(handle) == 1;
}

bool SimulatedPort::Unload() {
    if (!loaded_)
        return false;
    loaded_ = false;
    handles_.clear();
    wire_.clear();
    return true;
}

bool SimulatedPort::Control(Handle handle, std::uint32_t code, const std::uint8_t* in,
                            std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    if (code != kControlCode || !handles_.count(handle) || !in || inSize < 1)
        return false;
    const std::uint8_t service = in[0];
    if (service == kFetchByte)
        return Fetch(out, outSize);
    if (service == kSendFrame) {
        if (inSize < 3)
            return false;
        std::size_t length = std::size_t{in[1]} << 8 | in[2];
        if (length + 3 > inSize)
            return false; // the request does not hold the frame it announces
        SendFrameToKeypad({in + 3, length});
        return true;
    }
    if (inSize < 2)
        return false;
    const std::uint8_t data = in[1];
    switch (service) {
    case kFlushReceive: {
        const std::int64_t now = clock_.NowMicros();
        while (!wire_.empty() && wire_.front().arrival <= now)
            wire_.pop_front();
        return true;
    }
    case kControllerCmd:
        controllerCommandNext_ = data == 0x60;
        return true;
    case kSendByte:
        if (controllerCommandNext_) {
            controllerCommandNext_ = false;
            if (controllerCommand_ != data)
                RecordController(data);
            controllerCommand_ = data;
        } else {
            SendToKeypad(data);
        }
        return true;
    case kReleasePort:
        portClaimed_ = false;
        return true;
    case kClaimPort:
        portClaimed_ = true;
        return true;
    default:
        return false;
    }
}

std::optional<std::int64_t> SimulatedPort::LastArrivalMicros() const {
    if (wire_.empty())
        return std::nullopt;
    return wire_.back().arrival;
}

const KeypadModel* SimulatedPort::Keypad() const {
    return Present() ? &*keypad_ : nullptr;
}

void SimulatedPort::LoadPlugged() {
    keypad_.reset();
    auto name = folder_.Plugged();
    if (!name)
        return;
    std::filesystem::path file = folder_.ImagePath(*name);
    KeypadImage image;
    try {
        image = LoadImage(file);
    } catch (const ImageError&) {
        return; // a broken image is a keypad that is not there
    }
    keypad_.emplace(std::move(image), [file](const KeypadImage& changed) {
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

bool SimulatedPort::Present() const {
    return keypad_ && !pulledOut_ && !keypad_->Image().Fault(FaultKind::kAbsent);
}

std::optional<int> SimulatedPort::Fault(FaultKind kind) const {
    return keypad_ ? keypad_->Image().Fault(kind) : std::nullopt;
}

void SimulatedPort::SendToKeypad(std::uint8_t byte) {
    // A reset powers the keypad up again from whatever is plugged in now; inside a load 0xFF is
    // just data.
    if (byte == 0xFF && !pulledOut_ && !(keypad_ && keypad_->InLoad()))
        LoadPlugged();
    if (!Present())
        return;
    Schedule(keypad_->Receive(byte));
}

void SimulatedPort::SendFrameToKeypad(std::span<const std::uint8_t> frame) {
    if (!Present() || frame.empty())
        return;
    Schedule(keypad_->ReceiveFrame(frame));
}

void SimulatedPort::Schedule(const Answers& answers) {
    if (answers.empty())
        return;
    const std::int64_t slow = Fault(FaultKind::kSlow).value_or(0) * std::int64_t{1000};
    std::int64_t t = std::max(clock_.NowMicros() + kActPauseMicros + slow, wireFree_);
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

bool SimulatedPort::Fetch(std::uint8_t* out, std::size_t outSize) {
    if (!out || outSize < 8)
        return false;
    ++fetches_;
    if (auto failFrom = Fault(FaultKind::kFetchFails); failFrom && fetches_ >= *failFrom)
        return false;
    std::memset(out, 0, outSize);
    if (wire_.empty() || wire_.front().arrival > clock_.NowMicros())
        return true;
    out[0] = wire_.front().byte; // word 0: the byte, zero-extended, little-endian
    out[4] = 1;                  // low byte of word 1: a byte was delivered
    wire_.pop_front();
    return true;
}

} // namespace tastra::portgate
