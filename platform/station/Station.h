// Window messages between processes of one user.
//
// A top-level window is an entry in the station folder: `<id>.title` holds its title and
// `<id>.sock` is the Unix stream socket it listens on. A message is one connection: the sender
// writes a 24-byte frame, the receiver runs the window procedure and answers the 8-byte result.
// While a sender waits for an answer it serves messages sent to its own windows, so a reply that
// a receiver broadcasts from inside its handler reaches the sender before the send returns.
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

// The same id in every process for the same name: 0xC000 + FNV-1a(name) mod 0x4000.
MessageId RegisterWindowMessage(std::string_view name);

// Folder for the station: `stationEnv` (the value of TASTRA_STATION) when set and not empty,
// else `<runtimeDirEnv>/tastra-station`, else /tmp/tastra-station-<uid>.
std::filesystem::path DefaultFolder(const char* stationEnv, const char* runtimeDirEnv);

struct StationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
    explicit Station(std::filesystem::path folder);
    ~Station(); // removes this process's windows
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }

    // Registers a top-level window; returns its id. Throws StationError on failure.
    std::string CreateWindow(const std::string& title, WindowProc proc);
    // Removes the window's socket, then its title file. Unknown ids are ignored.
    void DestroyWindow(const std::string& id);

    // Live entries sorted by id (entries whose owner is gone are left out, not removed).
    std::vector<WindowInfo> ListWindows() const;
    // The first live window whose title equals `title` exactly.
    std::optional<std::string> FindWindow(std::string_view title) const;

    // Synchronous send to one window. Returns the window procedure's result, or nothing when
    // the window is gone, refused the message or died before answering (never hangs on a dead
    // peer). Own windows are called directly.
    std::optional<LResult> SendMessage(const std::string& id, MessageId msg, WParam wParam,
                                       LParam lParam);
    // Synchronous send to every entry, own windows included, one after another. Entries whose
    // owner is gone are removed. Returns how many windows answered.
    int BroadcastMessage(MessageId msg, WParam wParam, LParam lParam);

    // Event-loop hook: a descriptor that becomes readable when a message is waiting for one of
    // this station's windows; call ServePending() then.
    int EventFd() const { return epollFd_; }
    // Serves every waiting message, waiting up to `timeoutMs` for the first one (0: no wait,
    // -1: wait for ever). Returns how many messages were served.
    int ServePending(int timeoutMs = 0);

    // How long a receiver waits for a connected peer to write its frame.
    void SetFrameTimeoutMs(int ms) { frameTimeoutMs_ = ms; }

private:
    struct Window {
        std::string title;
        WindowProc proc;
        int listenFd = -1;
    };

    void ServeConnection(int listenFd);
    std::optional<LResult> CallOwn(const std::string& id, MessageId msg, WParam w, LParam l);
    std::optional<LResult> SendRemote(const std::string& id, MessageId msg, WParam w, LParam l,
                                      bool* stale);
    void RemoveEntry(const std::string& id) const;
    std::vector<std::string> EntryIds() const;

    std::filesystem::path folder_;
    int epollFd_ = -1;
    int nextWindow_ = 1;
    int frameTimeoutMs_ = 1000;
    std::map<std::string, Window> windows_;
};

} // namespace tastra::station
