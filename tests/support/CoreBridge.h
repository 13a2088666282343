// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's real core and the simulated keypad, in virtual time, behind a link's environment:
// what the link broadcasts reaches the core's HandleRequest, what the core broadcasts reaches
// the client's window (by default the link's HandleServiceReply) from inside the tick that sent
// it, and each of the link's sleeps runs the core's timers and the port's clock for that long.
// The user side is recorded (RecordedUser); a window test puts the real one over it.
#pragma once

#include "PadlinkHarness.h"
#include "RecordedUser.h"
#include "TempFolder.h"

#include <Clock.h>
#include <KeypadImage.h>
#include <PortFolder.h>
#include <ServiceLink.h>
#include <SimulatedPort.h>
#include <SystemEnvironment.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tastra::harness {

class CoreBridge : public link::testing::RecordedUser {
public:
    static constexpr link::MessageId kMessage = 0xC137;
    static constexpr const char* kWindow = "padlink-window";

    // `programFolder` is the folder of the programs: Padlink's program file and its read script
    // are put there, and it is the current folder while the bridge lives, as it is for Padlink,
    // which opens its scripts by bare name. The port folder is "port" below it, with the `demo`
    // keypad (58 keys) plugged in and `blank` beside it.
    explicit CoreBridge(std::filesystem::path programFolder);
    ~CoreBridge() override;
    CoreBridge(const CoreBridge&) = delete;
    CoreBridge& operator=(const CoreBridge&) = delete;

    // Where the core's replies go: the client's window procedure. Unset, they go to `Link`.
    link::ServiceLink* Link = nullptr;
    std::function<void(link::MessageId, link::WParam, link::LParam)> ClientWindow;
    // Runs for each request before the core takes it, to see the files as they are sent.
    std::function<void(link::WParam)> BeforeRequest;
    // Padlink's window is there; StartProgram starts it when it is not.
    bool Running = true;

    // A keypad of its own image in the port folder, and which one is plugged in.
    void AddKeypad(const std::string& name, const portgate::KeypadImage& image);
    void Plug(const std::string& name);
    void Unplug();
    portgate::KeypadImage Keypad(const std::string& name) const;

    std::int64_t NowMs() const { return Clock.NowMicros() / 1000; }
    std::filesystem::path File(const char* name) const { return Folder / name; }

    // What the link did.
    std::vector<link::WParam> Requests;
    std::vector<std::pair<std::string, std::string>> Started;
    int Sleeps = 0;

    const std::filesystem::path Folder;
    portgate::VirtualClock Clock;
    portgate::PortFolder Port;
    portgate::SimulatedPort Driver;
    PadlinkHarness Padlink;

    // --- LinkEnvironment: time, the programs and the station ---------------------------------
    void Sleep(int milliseconds) override;
    // The core's replies were delivered as they were sent: nothing waits here.
    void ProcessMessages() override {}
    std::string CurrentTimeAndDate() override { return "10:11:12 16/12/2026"; }
    std::string ProgramFile() override { return (Folder / "Mirrorpad").string(); }
    std::uint32_t StartProgram(const std::string& file, const std::string& folder) override;
    link::MessageId RegisterMessage(std::string_view name) override;
    std::optional<std::string> FindWindow(std::string_view title) override;
    void Broadcast(link::MessageId message, link::WParam wParam, link::LParam lParam) override;
    void SendClose(const std::string& window) override;
    std::unique_ptr<link::LockFile> OpenLockFile(const std::string& path, int& error) override {
        return link::OpenSystemLockFile(path, error);
    }

private:
    void Deliver(link::MessageId message, link::WParam wParam, link::LParam lParam);
    bool Alive() const { return Running && !Padlink.Closed(); }

    std::filesystem::path previous_;
};

// A link of `flavour` on the real core, bound and with its driver loaded, in a fresh program
// folder.
struct CoreLink {
    explicit CoreLink(const link::LinkFlavour& flavour = link::kCopyFlavour);

    TempFolder Dir{"tastra-core"};
    CoreBridge Env;
    link::ServiceLink Link;
    bool Bound = false;
    std::filesystem::path File(const char* name) const { return Env.File(name); }
};

} // namespace tastra::harness
