// SPDX-License-Identifier: GPL-3.0-or-later
#include "Station.h"

#include <AtomicFile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tastra::station {

namespace fs = std::filesystem;

MessageId RegisterWindowMessage(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return 0xC000 + hash % 0x4000;
}

fs::path DefaultFolder(const char* stationEnv, const char* runtimeDirEnv) {
    if (stationEnv && *stationEnv)
        return stationEnv;
    if (runtimeDirEnv && *runtimeDirEnv)
        return fs::path(runtimeDirEnv) / "tastra-station";
    return fs::path("/tmp") / ("tastra-station-" + std::to_string(getuid()));
}

namespace {

void PutLe(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t GetLe(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

bool FillAddress(sockaddr_un& addr, const fs::path& path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

long PidOf(const std::string& id) {
    return std::strtol(id.c_str(), nullptr, 10);
}

// A process stopped by a signal (Ctrl-Z) or by a debugger cannot answer until it is continued.
bool ProcessStopped(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The state follows the command name, which is in parentheses and may hold any character.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return state == 'T' || state == 't';
}

// Reads exactly `size` bytes, waiting at most `timeoutMs` in all.
bool ReadExactly(int fd, unsigned char* buf, std::size_t size, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        int n = poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        ssize_t r = recv(fd, buf + got, size - got, MSG_DONTWAIT);
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t w = send(fd, buf + done, size - done, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

std::string ReadText(int fd) {
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// True when the connection has something to say: its answer, or its end.
bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Release() { return std::exchange(fd, -1); }
    void Reset(int f) {
        if (fd >= 0)
            close(fd);
        fd = f;
    }
};

constexpr int kMaxIdAttempts = 1000;
// How often a sender that waits for an answer checks whether the receiver's process is stopped.
constexpr int kStoppedCheckMs = 50;
// How long a sender waits for the socket of a window whose title is in place already: its owner
// is between claiming the entry and listening, a matter of microseconds unless the machine is
// busy. An owner stopped right there is given up on, as a gone one would be.
constexpr int kWindowCreationWaitMs = 2000;
constexpr int kWindowCreationPollMs = 5;

} // namespace

namespace {

// Makes the folder when missing; refuses one that is no folder of this user's alone.
void UsePrivateFolder(const fs::path& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw StationError("cannot create station folder " + folder.string() + ": " +
                           std::strerror(errno));
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw StationError("station folder " + folder.string() + " is not a folder");
    if (st.st_uid != getuid())
        throw StationError("station folder " + folder.string() + " belongs to another user");
    if (st.st_mode & 077)
        throw StationError("station folder " + folder.string() +
                           " is open to other users (mode must be 0700)");
}

} // namespace

fs::path PortStationFolder(const fs::path& base, const std::string& key) {
    UsePrivateFolder(base);
    UsePrivateFolder(base / "ports");
    return base / "ports" / key;
}

Station::Station(fs::path folder, int answerTimeoutMs)
    : folder_(std::move(folder)), answerTimeoutMs_(answerTimeoutMs) {
    UsePrivateFolder(folder_);
    folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFd_ < 0)
        throw StationError("cannot open station folder " + folder_.string() + ": " +
                           std::strerror(errno));
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        const std::string why = std::strerror(errno);
        close(folderFd_);
        throw StationError("epoll_create1: " + why);
    }
}

Station::~Station() {
    // DestroyWindow erases the map entry, so it must not be given a reference to the entry's key.
    while (!windows_.empty()) {
        const std::string id = windows_.begin()->first;
        DestroyWindow(id);
    }
    for (const auto& [id, conn] : silent_)
        close(conn);
    close(epollFd_);
    close(folderFd_);
}

int Station::ClaimTitle(const std::string& id, const std::string& title) {
    // The title is written and locked under a temporary name and then linked into place, so the
    // entry is locked from the moment it can be seen, and an id that exists is never taken over:
    // unlike a file that is replaced, the entry is claimed, with link() in place of rename().
    const fs::path titlePath = folder_ / (id + ".title");
    std::string tmp;
    Fd fd(files::CreateTempBeside(titlePath, 0600, tmp));
    if (fd.fd < 0)
        throw StationError("cannot write " + titlePath.string() + ": " + std::strerror(errno));
    int err = 0;
    if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0 || !files::WriteAll(fd.fd, title) ||
        link(tmp.c_str(), titlePath.c_str()) != 0)
        err = errno;
    unlink(tmp.c_str());
    if (err == EEXIST)
        return -1;
    if (err != 0)
        throw StationError("cannot write " + titlePath.string() + ": " + std::strerror(err));
    return fd.Release();
}

std::string Station::CreateWindow(const std::string& title, WindowProc proc) {
    std::string id;
    int lockFd = -1;
    // An id is taken while a stale entry of an earlier process with our pid still holds it.
    for (int attempt = 0; lockFd < 0; ++attempt) {
        if (attempt == kMaxIdAttempts)
            throw StationError("no free window id in " + folder_.string());
        id = std::to_string(getpid()) + "-" + std::to_string(nextWindow_++);
        lockFd = ClaimTitle(id, title);
    }
    const fs::path titlePath = folder_ / (id + ".title");
    const fs::path sockPath = folder_ / (id + ".sock");
    fs::path bindPath = sockPath;
    bindPath += ".new";

    sockaddr_un addr{};
    // Bind under a temporary name and rename once listening, so that a connect never finds a
    // socket file that is not yet accepting. The long queue holds what is sent to a window
    // while its process is stopped, a whole keypad read of replies included.
    const bool named = FillAddress(addr, bindPath);
    int fd = named ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    if (fd >= 0)
        unlink(bindPath.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0 || rename(bindPath.c_str(), sockPath.c_str()) != 0) {
        const std::string why = named ? std::strerror(errno) : "path too long";
        if (fd >= 0)
            close(fd);
        unlink(bindPath.c_str());
        unlink(titlePath.c_str());
        close(lockFd);
        throw StationError("cannot open window socket " + sockPath.string() + ": " + why);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    windows_[id] = Window{title, std::move(proc), fd, lockFd};
    return id;
}

void Station::DestroyWindow(const std::string& id) {
    auto it = windows_.find(id);
    if (it == windows_.end())
        return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.listenFd, nullptr);
    close(it->second.listenFd);
    const int lockFd = it->second.lockFd;
    windows_.erase(it);
    RemoveEntry(id);
    // Only now: an entry whose lock is free may be removed by anyone.
    close(lockFd);
}

void Station::RemoveEntry(const std::string& id) const {
    unlink((folder_ / (id + ".sock")).c_str());
    unlink((folder_ / (id + ".title")).c_str());
}

Station::EntryState Station::CheckEntry(const std::string& id, std::string* title) const {
    if (auto own = windows_.find(id); own != windows_.end()) {
        if (title)
            *title = own->second.title;
        return EntryState::Live;
    }
    Fd fd(open((folder_ / (id + ".title")).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0)
        return EntryState::Missing;
    if (flock(fd.fd, LOCK_SH | LOCK_NB) == 0) {
        RemoveStale(id);
        return EntryState::Stale;
    }
    // Any failure other than a held lock is taken for a live owner: never remove on a doubt.
    if (title)
        *title = ReadText(fd.fd);
    return EntryState::Live;
}

void Station::RemoveStale(const std::string& id) const {
    // Removers take turns on the folder, so that two of them cannot both act on one stale entry
    // after the first has removed it and a new window has taken its id. One that finds the folder
    // busy leaves the entry for a later look rather than wait on a process that may be stopped.
    if (flock(folderFd_, LOCK_EX | LOCK_NB) != 0)
        return;
    const fs::path titlePath = folder_ / (id + ".title");
    Fd fd(open(titlePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat opened {};
    struct stat named {};
    // The title still there must be the unlocked one: an owner lets go of its lock only after
    // its files are gone, and nobody can link a new title while this one is in place.
    if (fd.fd >= 0 && flock(fd.fd, LOCK_SH | LOCK_NB) == 0 && fstat(fd.fd, &opened) == 0 &&
        lstat(titlePath.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        RemoveEntry(id);
    flock(folderFd_, LOCK_UN);
}

std::vector<std::string> Station::EntryIds() const {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const fs::path& p = entry.path();
        if (p.extension() == ".title")
            ids.push_back(p.stem().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<WindowInfo> Station::ListWindows() const {
    std::vector<WindowInfo> list;
    for (const std::string& id : EntryIds()) {
        std::string title;
        if (CheckEntry(id, &title) == EntryState::Live)
            list.push_back({id, PidOf(id), title});
    }
    return list;
}

std::optional<std::string> Station::FindWindow(std::string_view title) const {
    for (const WindowInfo& w : ListWindows())
        if (w.title == title)
            return w.id;
    return std::nullopt;
}

bool Station::HasLiveWindow(long pid) const {
    const std::vector<WindowInfo> windows = ListWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [pid](const WindowInfo& w) { return w.pid == pid; });
}

std::optional<LResult> Station::CallOwn(const std::string& id, MessageId msg, WParam w, LParam l,
                                        long senderPid) {
    auto it = windows_.find(id);
    if (it == windows_.end())
        return std::nullopt;
    WindowProc proc = it->second.proc; // the procedure may destroy its own window
    // A procedure may send messages and serve others meanwhile; each sees its own sender.
    const long outer = std::exchange(senderPid_, senderPid);
    struct Restore {
        long& field;
        long value;
        ~Restore() { field = value; }
    } restore{senderPid_, outer};
    return proc(msg, w, l);
}

std::optional<LResult> Station::SendMessage(const std::string& id, MessageId msg, WParam w,
                                            LParam l) {
    if (windows_.count(id))
        return CallOwn(id, msg, w, l, getpid());
    return SendRemote(id, msg, w, l);
}

std::optional<LResult> Station::SendRemote(const std::string& id, MessageId msg, WParam w,
                                           LParam l) {
    bool behind = false;
    if (auto silent = silent_.find(id); silent != silent_.end()) {
        if (Readable(silent->second)) {
            close(silent->second);
            silent_.erase(silent);
        } else {
            behind = true;
        }
    }
    sockaddr_un addr{};
    if (!FillAddress(addr, folder_ / (id + ".sock")))
        return std::nullopt;
    const auto connectOnce = [&addr](Fd& conn) {
        conn.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (conn.fd < 0)
            return errno;
        return connect(conn.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    };
    Fd conn(-1);
    int err = connectOnce(conn);
    // No socket yet beside a title whose owner holds it: the window is being created. Its
    // first message must not be lost (a client that broadcasts as soon as the window shows
    // would wait in vain for an answer), so the sender waits until it listens.
    const auto creationDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowCreationWaitMs);
    while (err == ENOENT && std::chrono::steady_clock::now() < creationDeadline &&
           CheckEntry(id, nullptr) == EntryState::Live) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowCreationPollMs));
        err = connectOnce(conn);
    }
    if (conn.fd < 0)
        return std::nullopt;
    if (err != 0) {
        errno = err;
        // Refused or missing: the owner is gone, unless it still holds its lock (it may be in
        // the middle of creating the window). A full queue (EAGAIN) is a receiver that has
        // accepted nothing for a long while: not answering, but not gone.
        if (errno == ECONNREFUSED || errno == ENOENT) {
            if (auto silent = silent_.find(id); silent != silent_.end()) {
                close(silent->second);
                silent_.erase(silent);
            }
            CheckEntry(id, nullptr);
        }
        return std::nullopt;
    }
    unsigned char frame[kFrameSize];
    PutLe(frame, kFrameMagic, 4);
    PutLe(frame + 4, msg, 4);
    PutLe(frame + 8, w, 8);
    PutLe(frame + 16, static_cast<std::uint64_t>(l), 8);
    if (!WriteAll(conn.fd, frame, sizeof frame))
        return std::nullopt;
    // Still behind with an earlier message: this one waits in its queue, and the sender goes on.
    if (behind)
        return std::nullopt;
    LResult result = 0;
    switch (AwaitAnswer(conn.fd, PidOf(id), &result)) {
    case Answer::Given:
        return result;
    case Answer::None:
        silent_[id] = conn.Release();
        return std::nullopt;
    case Answer::Closed:
        return std::nullopt;
    }
    return std::nullopt;
}

Station::Answer Station::AwaitAnswer(int conn, long pid, LResult* result) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto deadline = Clock::now() + milliseconds(answerTimeoutMs_);
    auto nextStoppedCheck = Clock::now() + milliseconds(kStoppedCheckMs);
    unsigned char answer[kAnswerSize];
    std::size_t got = 0;
    for (;;) {
        const auto now = Clock::now();
        const auto until = std::min(deadline, nextStoppedCheck);
        const int wait = static_cast<int>(
            std::max<long long>(0, std::chrono::ceil<milliseconds>(until - now).count()));
        pollfd fds[2] = {{conn, POLLIN, 0}, {epollFd_, POLLIN, 0}};
        const int n = poll(fds, 2, wait);
        if (n < 0 && errno != EINTR)
            return Answer::Closed;
        if (n > 0 && (fds[1].revents & POLLIN))
            ServePending(0); // our own windows stay reachable while we wait
        if (n > 0 && fds[0].revents) {
            const ssize_t r = recv(conn, answer + got, sizeof answer - got, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
                return Answer::Closed;
            if (r > 0)
                got += static_cast<std::size_t>(r);
            if (got == sizeof answer) {
                *result = static_cast<LResult>(GetLe(answer, 8));
                return Answer::Given;
            }
            continue;
        }
        const auto later = Clock::now();
        if (later >= deadline)
            return Answer::None;
        if (later >= nextStoppedCheck) {
            if (ProcessStopped(pid))
                return Answer::None;
            nextStoppedCheck = later + milliseconds(kStoppedCheckMs);
        }
    }
}

int Station::BroadcastMessage(MessageId msg, WParam w, LParam l) {
    int answered = 0;
    const std::vector<std::string> ids = EntryIds();
    for (const std::string& id : ids) {
        if (windows_.count(id)) {
            if (CallOwn(id, msg, w, l, getpid()))
                ++answered;
            continue;
        }
        if (SendRemote(id, msg, w, l))
            ++answered;
    }
    // Forget the unanswered connections of windows that are no longer there.
    std::erase_if(silent_, [&ids](const auto& silent) {
        if (std::binary_search(ids.begin(), ids.end(), silent.first))
            return false;
        close(silent.second);
        return true;
    });
    return answered;
}

int Station::ServePending(int timeoutMs) {
    int served = 0;
    epoll_event events[16];
    int wait = timeoutMs;
    for (;;) {
        int n = epoll_wait(epollFd_, events, 16, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return served;
        for (int i = 0; i < n; ++i) {
            ServeConnection(events[i].data.fd);
            ++served;
        }
        wait = 0;
    }
}

void Station::ServeConnection(int listenFd) {
    Fd conn(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0)
        return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
        return;
    unsigned char frame[kFrameSize];
    if (!ReadExactly(conn.fd, frame, sizeof frame, frameTimeoutMs_))
        return;
    if (GetLe(frame, 4) != kFrameMagic)
        return;
    std::string id;
    for (const auto& [windowId, window] : windows_)
        if (window.listenFd == listenFd)
            id = windowId;
    auto result = CallOwn(id, static_cast<MessageId>(GetLe(frame + 4, 4)), GetLe(frame + 8, 8),
                          static_cast<LParam>(GetLe(frame + 16, 8)), cred.pid);
    if (!result)
        return;
    unsigned char answer[kAnswerSize];
    PutLe(answer, static_cast<std::uint64_t>(*result), 8);
    WriteAll(conn.fd, answer, sizeof answer);
}

} // namespace tastra::station
