// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedPort.h"

#include <ByteText.h>

#include <algorithm>

namespace tastra::harness {

// The four operations that carry no bytes return their bare word at once. The byte, controller and
// frame kinds break out of the switch instead, so each of their bytes is appended as ByteText
// renders it.
std::string PortCall::Text() const {
    std::string text;
    switch (Kind) {
    case Op::kClaim:
        return "claim";
    case Op::kRelease:
        return "release";
    case Op::kFlush:
        return "flush";
    case Op::kFetch:
        return "fetch";
    case Op::kByte:
        text = "byte";
        break;
    case Op::kController:
        text = "controller";
        break;
    case Op::kFrame:
        text = "frame";
        break;
    }
    for (std::uint8_t b : Bytes)
        text += protocol::ByteText(b);
    return text;
}

// Keeps the recorded order and drops only fetches. Failed operations stay in the result, because
// Record logs an operation before deciding whether it fails.
std::vector<ScriptedPort::Call> ScriptedPort::Sends() const {
    std::vector<Call> sends;
    std::copy_if(Requests.begin(), Requests.end(), std::back_inserter(sends),
                 [](const Call& c) { return c.Kind != Op::kFetch; });
    return sends;
}

std::vector<std::string> ScriptedPort::SentTexts() const {
    std::vector<std::string> texts;
    for (const Call& call : Sends())
        texts.push_back(call.Text());
    return texts;
}

// With OpenFails set, nothing is counted or opened. Otherwise handles count up from 100, and each
// one is kept in open_ so that Close and Record can tell an open handle from a closed one.
portgate::Handle ScriptedPort::Open() {
    if (OpenFails)
        return portgate::kInvalidHandle;
    ++Opens;
    loaded_ = true;
    const portgate::Handle handle = nextHandle_++;
    open_.insert(handle);
    return handle;
}

// Every attempt is counted, even a failing one. A handle that was never opened, or one closed a
// second time, gives false.
bool ScriptedPort::Close(portgate::Handle handle) {
    ++Closes;
    if (CloseFails)
        return false;
    return open_.erase(handle) > 0;
}

// Counts every call and clears loaded_ either way. It succeeds only when an Open came after the
// last unload and UnloadFails is off, so a second unload in a row fails.
bool ScriptedPort::Unload() {
    ++Unloads;
    const bool wasLoaded = loaded_;
    loaded_ = false;
    return wasLoaded && !UnloadFails;
}

// Every operation is logged first, fetches included. A closed handle or FailOp then fails any
// kind, fetches too. Fetches never count toward FailAfterSends. Example with FailAfterSends = 2:
// sends_ goes 0, then 1, and the third send sees 2 and fails. Because sends_ does not grow on a
// failure, all later sends fail too.
bool ScriptedPort::Record(portgate::Handle handle, Op kind, std::vector<std::uint8_t> bytes) {
    Requests.push_back({clock_ ? clock_->NowMicros() : 0, handle, kind, std::move(bytes)});
    if (!open_.count(handle) || FailOp == kind)
        return false;
    if (kind == Op::kFetch)
        return true;
    if (FailAfterSends >= 0 && sends_ >= FailAfterSends)
        return false;
    ++sends_;
    return true;
}

bool ScriptedPort::ClaimPort(portgate::Handle handle) {
    return Record(handle, Op::kClaim);
}

bool ScriptedPort::ReleasePort(portgate::Handle handle) {
    return Record(handle, Op::kRelease);
}

bool ScriptedPort::FlushReceive(portgate::Handle handle) {
    return Record(handle, Op::kFlush);
}

bool ScriptedPort::SendByte(portgate::Handle handle, std::uint8_t byte) {
    return Record(handle, Op::kByte, {byte});
}

bool ScriptedPort::SendControllerCommand(portgate::Handle handle, std::uint8_t command) {
    return Record(handle, Op::kController, {command});
}

// The keypad's answer is queued only after the frame itself succeeded. For example, a three-byte
// frame queues six bytes.
bool ScriptedPort::SendFrame(portgate::Handle handle, std::span<const std::uint8_t> frame) {
    if (!Record(handle, Op::kFrame, {frame.begin(), frame.end()}))
        return false;
    if (AnswerFrames)
        // A keypad answers two bytes for every byte of a load frame.
        Pending.insert(Pending.end(), 2 * frame.size(), 0xFA);
    return true;
}

// An empty queue yields a default FetchResult rather than a failure. Only a failed Record gives
// kFetchFailed.
portgate::FetchResult ScriptedPort::Fetch(portgate::Handle handle) {
    if (!Record(handle, Op::kFetch))
        return portgate::kFetchFailed;
    if (Pending.empty())
        return {};
    const std::uint8_t byte = Pending.front();
    Pending.pop_front();
    return {false, byte};
}

} // namespace tastra::harness
