// SPDX-License-Identifier: GPL-3.0-or-later
// A link environment in virtual time that plays Padlink: sleeping moves the clock, replies are
// queued for chosen virtual times and delivered when the link processes messages (or at once,
// inside the broadcast, as Padlink does for requests it answers from its handler), and the
// files Padlink would write are written just before the reply that announces them.
#pragma once

#include "RecordedUser.h"
#include "TempFolder.h"

#include <ServiceLink.h>
#include <SystemEnvironment.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tastra::link::testing {

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The data file of a complete read as Padlink writes it: the header, the general record and one
// key.
inline const std::string kReadData = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n"
                                     "SetGen 0a 05 04 00 01 0a b8\r\nSetLayer 01\r\n"
                                     "SetKey 09 00 00 02 00 1c 32 b5";

using harness::TempFolder;

// Keep this played service for what the real core cannot be made to do (a reply at a chosen
// moment, a refusal code, a service that never answers or never starts); the link's main paths
// run against the real core (CoreBridge).
class FakeLinkEnvironment : public RecordedUser {
public:
    static constexpr MessageId kMessage = 0xC137;
    static constexpr const char* kWindow = "4242-1";

    explicit FakeLinkEnvironment(std::filesystem::path programFolder)
        : Folder(std::move(programFolder)) {}

    // --- The played service -----------------------------------------------------------------
    ServiceLink* Link = nullptr;
    std::int64_t NowMs = 0;
    bool ServiceRunning = true;
    std::optional<std::int64_t> WindowAppearsAtMs; // after a start; nothing: never
    std::uint32_t StartError = 0;
    MessageId RegisteredId = kMessage;
    // Called for every request the link broadcasts; schedules the service's answers.
    std::function<void(WParam request)> OnRequest;

    // A reply at a virtual time; `before` runs first (Padlink writes its files, then replies).
    void ReplyAt(std::int64_t atMs, WParam code, LParam value, std::function<void()> before = {}) {
        pending_.insert({atMs, Event{code, value, std::move(before)}});
    }
    // A reply from inside the request's handling: it reaches the link before Broadcast returns.
    void ReplyNow(WParam code, LParam value) { Link->HandleServiceReply(code, value); }
    // Moves the clock without the link sleeping, as when the windows' own event loop runs.
    void RunEventLoopUntil(std::int64_t ms) {
        NowMs = ms;
        ProcessMessages();
    }

    // --- What the link did ------------------------------------------------------------------
    std::vector<WParam> Requests;
    std::vector<std::int64_t> RequestTimesMs;
    int Sleeps = 0;
    std::vector<std::pair<std::string, std::string>> Started;
    std::vector<std::string> Closed;

    // --- LinkEnvironment --------------------------------------------------------------------
    void Sleep(int milliseconds) override {
        ++Sleeps;
        NowMs += milliseconds;
    }
    void ProcessMessages() override {
        while (!pending_.empty() && pending_.begin()->first <= NowMs) {
            Event event = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            if (event.Before)
                event.Before();
            Link->HandleServiceReply(event.Code, event.Value);
        }
    }
    std::string CurrentTimeAndDate() override { return "10:11:12 16/12/2026"; }
    std::string ProgramFile() override { return (Folder / "Mirrorpad").string(); }
    std::uint32_t StartProgram(const std::string& file, const std::string& folder) override {
        Started.emplace_back(file, folder);
        startedAtMs_ = NowMs;
        return StartError;
    }
    MessageId RegisterMessage(std::string_view name) override {
        return name == "DirAZ137" ? RegisteredId : 0;
    }
    std::optional<std::string> FindWindow(std::string_view title) override {
        if (title != "Padlink")
            return std::nullopt;
        const bool appeared =
            startedAtMs_ && WindowAppearsAtMs && NowMs - *startedAtMs_ >= *WindowAppearsAtMs;
        if (ServiceRunning || appeared)
            return std::string(kWindow);
        return std::nullopt;
    }
    void Broadcast(MessageId message, WParam wParam, LParam) override {
        if (message != kMessage)
            return; // no service listens to another id
        Requests.push_back(wParam);
        RequestTimesMs.push_back(NowMs);
        if (OnRequest)
            OnRequest(wParam);
    }
    // Padlink's window goes once it has closed.
    void SendClose(const std::string& window) override {
        Closed.push_back(window);
        ServiceRunning = false;
        startedAtMs_.reset();
    }
    // The real lock file: two links in one test keep each other's jobs apart as two programs do.
    std::unique_ptr<LockFile> OpenLockFile(const std::string& path, int& error) override {
        return OpenSystemLockFile(path, error);
    }
    std::filesystem::path Folder;

private:
    struct Event {
        WParam Code;
        LParam Value;
        std::function<void()> Before;
    };

    std::multimap<std::int64_t, Event> pending_;
    std::optional<std::int64_t> startedAtMs_;
};

// A link of `flavour` bound to the played service with its driver loaded, in a fresh program
// folder that holds the service program file; the environment records the progress shown.
struct BoundLink {
    explicit BoundLink(const LinkFlavour& flavour = kCopyFlavour)
        : Env(Dir.Path()), Link(Env, flavour) {
        Env.Link = &Link;
        WriteWhole(Dir.Path() / "Padlink", "");
        Env.OnRequest = [this](WParam request) {
            if (request == 2)
                Env.ReplyNow(10, 0);
        };
        Bound = Link.BindService(&Env) && Link.LoadPortDriver();
        Env.Requests.clear();
        Env.RequestTimesMs.clear();
        Env.OnRequest = nullptr;
    }
    std::filesystem::path File(const char* name) const { return Dir.Path() / name; }
    // What the played service does before it completes a read: it writes the data file.
    std::function<void()> WritesData(std::string data = kReadData) const {
        return [file = File("CfgTSbb.txt"), data = std::move(data)] { WriteWhole(file, data); };
    }

    TempFolder Dir;
    FakeLinkEnvironment Env;
    ServiceLink Link;
    bool Bound = false;
};

} // namespace tastra::link::testing
