// SPDX-License-Identifier: GPL-3.0-or-later
// A port driver that hands every call on to another, for the test rigs that act around the
// operations of a real port: pump its far end before and after each, watch what is sent.
#pragma once

#include <PortDriver.h>

namespace tastra::harness {

class ForwardingPort : public portgate::PortDriver {
public:
    using Handle = portgate::Handle;

    explicit ForwardingPort(portgate::PortDriver& inner) : inner_(inner) {}

    Handle Open() override { return inner_.Open(); }
    bool Close(Handle handle) override { return inner_.Close(handle); }
    bool Unload() override { return inner_.Unload(); }
    bool ClaimPort(Handle handle) override {
        return Around([&] { return inner_.ClaimPort(handle); });
    }
    bool ReleasePort(Handle handle) override {
        return Around([&] { return inner_.ReleasePort(handle); });
    }
    bool FlushReceive(Handle handle) override {
        return Around([&] { return inner_.FlushReceive(handle); });
    }
    bool SendByte(Handle handle, std::uint8_t byte) override {
        return Around([&] { return inner_.SendByte(handle, byte); });
    }
    bool SendControllerCommand(Handle handle, std::uint8_t command) override {
        return Around([&] { return inner_.SendControllerCommand(handle, command); });
    }
    bool SendFrame(Handle handle, std::span<const std::uint8_t> frame) override {
        return Around([&] { return inner_.SendFrame(handle, frame); });
    }
    portgate::FetchResult Fetch(Handle handle) override {
        return Around([&] { return inner_.Fetch(handle); });
    }

protected:
    // Run before and after each operation on a handle (not around open, close and unload).
    virtual void Before() {}
    virtual void After() {}

private:
    template <class Operation> auto Around(Operation operation) -> decltype(operation()) {
        Before();
        const auto result = operation();
        After();
        return result;
    }

    portgate::PortDriver& inner_;
};

} // namespace tastra::harness
