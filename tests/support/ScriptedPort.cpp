#include "ScriptedPort.h"

#include <algorithm>

namespace tastra::harness {

std::vector<ScriptedPort::Call> ScriptedPort::Sends() const {
    std::vector<Call> sends;
    std::copy_if(Requests.begin(), Requests.end(), std::back_inserter(sends),
                 [](const Call& c) { return c.Service() != portgate::kFetchByte; });
    return sends;
}

portgate::Handle ScriptedPort::Open() {
    if (OpenFails)
        return portgate::kInvalidHandle;
    ++Opens;
    loaded_ = true;
    const portgate::Handle handle = nextHandle_++;
    open_.insert(handle);
    return handle;
}

bool ScriptedPort::Close(portgate::Handle handle) {
    ++Closes;
    if (CloseFails)
        return false;
    return open_.erase(handle) > 0;
}

bool ScriptedPort::Unload() {
    ++Unloads;
    const bool wasLoaded = loaded_;
    loaded_ = false;
    return wasLoaded;
}

bool ScriptedPort::Control(portgate::Handle handle, std::uint32_t code, const std::uint8_t* in,
                           std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    Call call;
    call.TimeUs = clock_ ? clock_->NowMicros() : 0;
    call.Handle = handle;
    call.Code = code;
    call.In.assign(in, in + inSize);
    Requests.push_back(call);
    std::fill(out, out + outSize, std::uint8_t{0});
    if (!open_.count(handle) || code != portgate::kControlCode || inSize < 1)
        return false;
    if (in[0] == FailService)
        return false;
    if (in[0] != portgate::kFetchByte) {
        if (FailAfterSends >= 0 && sends_ >= FailAfterSends)
            return false;
        ++sends_;
        if (AnswerFrames && in[0] == portgate::kSendFrame && inSize >= 3)
            // A keypad answers two bytes for every byte of a load frame.
            Pending.insert(Pending.end(), 2 * (std::size_t{in[1]} << 8 | in[2]), 0xFA);
        return true;
    }
    if (!Pending.empty() && outSize >= 8) {
        out[0] = Pending.front();
        out[4] = 1;
        Pending.pop_front();
    }
    return true;
}

} // namespace tastra::harness
