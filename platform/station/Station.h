// SPDX-License-Identifier: GPL-3.0-or-later
// Window messages between processes of one user.
//
// A top-level window is an entry in the station folder: `<id>.title` holds its title and
// `<id>.sock` is the Unix stream socket it listens on. A message is one connection: the sender
// writes a 24-byte frame, the receiver runs the window procedure and answers the 8-byte result.
// While a sender waits for an answer it serves messages sent to its own windows, so a reply that
// a receiver broadcasts from inside its handler reaches the sender before the send returns.
//
// The owner of a window holds a lock on its title file for the window's whole life; the kernel
// releases it when the owner dies, so an entry whose lock is free is stale, whatever process now
// has its pid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::station {

using MessageId = std::uint32_t;
using WParam = std::uint64_t;
using LParam = std::int64_t;
using LResult = std::int64_t;

constexpr MessageId kCloseMessage = 0x0010;
constexpr std::uint32_t kFrameMagic = 0x31575354;
constexpr std::size_t kFrameSize = 24;
constexpr std::size_t kAnswerSize = 8;
// How long a sender waits for one window's answer. A live client answers at once, also while it
// sleeps in one of its waits. The service showing a box to the user holds its answer longer, but
// the client's own wait goes on and the completion comes later as the service's broadcast. A window
// that stops answering costs every sender this once, so it stays below the 5 s that a client's job
// wait keeps after each progress reply.
constexpr int kDefaultAnswerTimeoutMs = 3000;

// The same id in every process for the same name: 0xC000 + FNV-1a(name) mod 0x4000.
MessageId RegisterWindowMessage(std::string_view name);

// Folder for the station: `stationEnv` (the value of TASTRA_STATION) when set and not empty,
// else `<runtimeDirEnv>/tastra-station`, else /tmp/tastra-station-<uid>.
std::filesystem::path DefaultFolder(const char* stationEnv, const char* runtimeDirEnv);

struct StationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The station folder of a port that has one of its own: `base`/ports/`key`, where `base` is the
// station folder of the port chosen by default. `base` and `base`/ports are made (mode 0700) when
// missing and checked as a station folder is; the Station makes the last folder. Throws
// StationError.
std::filesystem::path PortStationFolder(const std::filesystem::path& base, const std::string& key);

using WindowProc = std::function<LResult(MessageId msg, WParam wParam, LParam lParam)>;

// A live entry as seen in the folder.
struct WindowInfo {
    std::string id; // "<pid>-<n>"
    long pid = 0;
    std::string title;
};

class Station {
public:
    // Creates the folder with mode 0700 if needed; throws StationError when it cannot be created
    // or when it belongs to another user or is open to group or others.
    explicit Station(std::filesystem::path folder, int answerTimeoutMs = kDefaultAnswerTimeoutMs);
    ~Station(); // removes this process's windows
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }

    // Registers a top-level window; returns its id. Throws StationError on failure.
    std::string CreateWindow(const std::string& title, WindowProc proc);
    // Removes the window's socket, then its title file, then lets go of its lock. Unknown ids are
    // ignored.
    void DestroyWindow(const std::string& id);

    // Live entries sorted by id. Entries whose owner is gone are left out and removed.
    std::vector<WindowInfo> ListWindows() const;
    // The first live window whose title equals `title` exactly.
    std::optional<std::string> FindWindow(std::string_view title) const;

    // Synchronous send to one window. Returns the window procedure's result, or nothing when
    // the window is gone, refused the message, died, or gave no answer within the answer limit
    // (sooner when its process is stopped). A window that left a message unanswered is sent
    // further messages without waiting, until it has dealt with that one: the messages are
    // still queued for it and handled when it runs again. Own windows are called directly.
    std::optional<LResult> SendMessage(const std::string& id, MessageId msg, WParam wParam,
                                       LParam lParam);
    // Synchronous send to every entry, own windows included, one after another, each as
    // SendMessage. Entries whose owner is gone are removed. Returns how many windows answered.
    int BroadcastMessage(MessageId msg, WParam wParam, LParam lParam);

    // While a window procedure runs: the process id of the message's sender (this process for
    // a message between its own windows); 0 otherwise.
    long SenderPid() const { return senderPid_; }
    // Whether `pid` has a live window in the station.
    bool HasLiveWindow(long pid) const;

    // Event-loop hook: a descriptor that becomes readable when a message is waiting for one of
    // this station's windows; call ServePending() then.
    int EventFd() const { return epollFd_; }
    // Serves every waiting message, waiting up to `timeoutMs` for the first one (0: no wait,
    // -1: wait for ever). Returns how many messages were served.
    int ServePending(int timeoutMs = 0);

    // How long a receiver waits for a connected peer to write its frame.
    void SetFrameTimeoutMs(int ms) { frameTimeoutMs_ = ms; }
    // How long a sender waits for one window's answer before it counts as not answering.
    void SetAnswerTimeoutMs(int ms) { answerTimeoutMs_ = ms; }
    int AnswerTimeoutMs() const { return answerTimeoutMs_; }

private:
    struct Window {
        std::string title;
        WindowProc proc;
        int listenFd = -1;
        int lockFd = -1; // the title file, locked while the window lives
    };
    enum class EntryState { Live, Stale, Missing };
    enum class Answer { Given, Closed, None };

    int ClaimTitle(const std::string& id, const std::string& title);
    void ServeConnection(int listenFd);
    std::optional<LResult> CallOwn(const std::string& id, MessageId msg, WParam w, LParam l,
                                   long senderPid);
    std::optional<LResult> SendRemote(const std::string& id, MessageId msg, WParam w, LParam l);
    Answer AwaitAnswer(int conn, long pid, LResult* result);
    EntryState CheckEntry(const std::string& id, std::string* title) const;
    void RemoveStale(const std::string& id) const;
    void RemoveEntry(const std::string& id) const;
    std::vector<std::string> EntryIds() const;

    std::filesystem::path folder_;
    int folderFd_ = -1;
    int epollFd_ = -1;
    int nextWindow_ = 1;
    int frameTimeoutMs_ = 1000;
    int answerTimeoutMs_;
    long senderPid_ = 0;
    std::map<std::string, Window> windows_;
    // Windows that left a message unanswered, with the connection still waiting for that answer.
    std::map<std::string, int> silent_;
};

} // namespace tastra::station
