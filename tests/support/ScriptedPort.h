// SPDX-License-Identifier: GPL-3.0-or-later
// A port driver for tests that plays a script instead of a keypad: it records every operation,
// hands out the bytes a test queued through Fetch, and fails on demand.
#pragma once

#include <Clock.h>
#include <PortDriver.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tastra::harness {

// One operation on a port, as a test double sees it.
struct PortCall {
    enum class Op { kClaim, kRelease, kFlush, kByte, kController, kFrame, kFetch };
    std::int64_t TimeUs = 0; // clock time of the operation, 0 without a clock
    portgate::Handle Handle = portgate::kInvalidHandle;
    Op Kind = Op::kFetch;
    std::vector<std::uint8_t> Bytes; // the byte, the controller command or the frame

    // "claim", "release", "flush", "fetch", "byte b6", "controller 47", "frame bc 05 c8".
    std::string Text() const;
};

class ScriptedPort final : public portgate::PortDriver {
public:
    using Call = PortCall;
    using Op = PortCall::Op;

    explicit ScriptedPort(const portgate::Clock* clock = nullptr) : clock_(clock) {}

    // Bytes that the next fetches deliver, in order.
    void Deliver(std::initializer_list<std::uint8_t> bytes) {
        Pending.insert(Pending.end(), bytes);
    }
    void Deliver(const std::vector<std::uint8_t>& bytes) {
        Pending.insert(Pending.end(), bytes.begin(), bytes.end());
    }

    // Every operation but the fetches (the poller fetches on every tick).
    std::vector<Call> Sends() const;
    // The same, each as its Text().
    std::vector<std::string> SentTexts() const;

    portgate::Handle Open() override;
    bool Close(portgate::Handle handle) override;
    bool Unload() override;
    bool ClaimPort(portgate::Handle handle) override;
    bool ReleasePort(portgate::Handle handle) override;
    bool FlushReceive(portgate::Handle handle) override;
    bool SendByte(portgate::Handle handle, std::uint8_t byte) override;
    bool SendControllerCommand(portgate::Handle handle, std::uint8_t command) override;
    bool SendFrame(portgate::Handle handle, std::span<const std::uint8_t> frame) override;
    portgate::FetchResult Fetch(portgate::Handle handle) override;

    std::vector<Call> Requests; // every operation, fetches included
    std::deque<std::uint8_t> Pending;
    bool OpenFails = false;
    bool CloseFails = false;
    std::optional<Op> FailOp;  // operations of this kind fail
    int FailAfterSends = -1;   // when >= 0: that many operations but fetches succeed, later fail
    bool AnswerFrames = false; // each frame sent is answered as a keypad answers a load frame
    int Opens = 0;
    int Closes = 0;
    int Unloads = 0;
    bool UnloadFails = false; // an unload of a loaded driver fails

private:
    // Records an operation; false when it fails.
    bool Record(portgate::Handle handle, Op kind, std::vector<std::uint8_t> bytes = {});

    const portgate::Clock* clock_;
    portgate::Handle nextHandle_ = 100;
    std::set<portgate::Handle> open_;
    bool loaded_ = false;
    int sends_ = 0;
};

} // namespace tastra::harness
