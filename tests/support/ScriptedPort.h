// A port driver for tests that plays a script instead of a keypad: it records every request,
// hands out the bytes a test queued through service 6, and fails on demand.
#pragma once

#include <Clock.h>
#include <PortDriver.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <set>
#include <vector>

namespace tastra::harness {

class ScriptedPort final : public portgate::PortDriver {
public:
    struct Call {
        std::int64_t TimeUs = 0; // clock time of the request, 0 without a clock
        portgate::Handle Handle = portgate::kInvalidHandle;
        std::uint32_t Code = 0;
        std::vector<std::uint8_t> In; // the whole in-buffer as passed (in-size bytes)
        std::uint8_t Service() const { return In.empty() ? 0 : In[0]; }
    };

    explicit ScriptedPort(const portgate::Clock* clock = nullptr) : clock_(clock) {}

    // Bytes that the next fetches deliver, in order.
    void Deliver(std::initializer_list<std::uint8_t> bytes) {
        Pending.insert(Pending.end(), bytes);
    }
    void Deliver(const std::vector<std::uint8_t>& bytes) {
        Pending.insert(Pending.end(), bytes.begin(), bytes.end());
    }

    // Every request but the fetches (the poller fetches on every tick).
    std::vector<Call> Sends() const;

    portgate::Handle Open() override;
    bool Close(portgate::Handle handle) override;
    bool Unload() override;
    bool Control(portgate::Handle handle, std::uint32_t code, const std::uint8_t* in,
                 std::size_t inSize, std::uint8_t* out, std::size_t outSize) override;

    std::vector<Call> Requests; // every Control call, fetches included
    std::deque<std::uint8_t> Pending;
    bool OpenFails = false;
    bool CloseFails = false;
    int FailService = -1;      // requests with this service byte fail
    int FailAfterSends = -1;   // when >= 0: that many non-fetch requests succeed, later ones fail
    bool AnswerFrames = false; // each frame sent is answered as a keypad answers a load frame
    int Opens = 0;
    int Closes = 0;
    int Unloads = 0;

private:
    const portgate::Clock* clock_;
    portgate::Handle nextHandle_ = 100;
    std::set<portgate::Handle> open_;
    bool loaded_ = false;
    int sends_ = 0;
};

} // namespace tastra::harness
