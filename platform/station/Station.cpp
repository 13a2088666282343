#include "Station.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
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

bool ProcessAlive(long pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Reads exactly `size` bytes, waiting at most `timeoutMs` in all (-1: no limit). While waiting,
// `whileWaiting` is called whenever `otherFd` becomes readable.
bool ReadExactly(int fd, unsigned char* buf, std::size_t size, int timeoutMs, int otherFd = -1,
                 const std::function<void()>& whileWaiting = {}) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    while (got < size) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {otherFd, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              Clock::now());
            if (left.count() <= 0)
                return false;
            wait = static_cast<int>(left.count());
        }
        int n = poll(fds, otherFd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        if (otherFd >= 0 && (fds[1].revents & POLLIN) && whileWaiting)
            whileWaiting();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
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

bool WriteFileAtomically(const fs::path& path, const std::string& content) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << content) || !out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

std::optional<std::string> ReadTitle(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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
};

} // namespace

Station::Station(fs::path folder) : folder_(std::move(folder)) {
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw StationError("cannot create station folder " + folder_.string() + ": " +
                           std::strerror(errno));
    struct stat st {};
    if (lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw StationError("station folder " + folder_.string() + " is not a folder");
    if (st.st_uid != getuid())
        throw StationError("station folder " + folder_.string() + " belongs to another user");
    if (st.st_mode & 077)
        throw StationError("station folder " + folder_.string() +
                           " is open to other users (mode must be 0700)");
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        throw StationError(std::string("epoll_create1: ") + std::strerror(errno));
}

Station::~Station() {
    // DestroyWindow erases the map entry, so it must not be given a reference to the entry's key.
    while (!windows_.empty()) {
        const std::string id = windows_.begin()->first;
        DestroyWindow(id);
    }
    close(epollFd_);
}

std::string Station::CreateWindow(const std::string& title, WindowProc proc) {
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(nextWindow_++);
    const fs::path titlePath = folder_ / (id + ".title");
    const fs::path sockPath = folder_ / (id + ".sock");
    fs::path bindPath = sockPath;
    bindPath += ".new";

    sockaddr_un addr{};
    if (!FillAddress(addr, bindPath))
        throw StationError("station folder path too long: " + folder_.string());
    if (!WriteFileAtomically(titlePath, title))
        throw StationError("cannot write " + titlePath.string());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    unlink(bindPath.c_str());
    // Bind under a temporary name and rename once listening, so that a connect never finds a
    // socket file that is not yet accepting.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0 || rename(bindPath.c_str(), sockPath.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        unlink(bindPath.c_str());
        unlink(titlePath.c_str());
        throw StationError("cannot open window socket " + sockPath.string() + ": " + why);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    windows_[id] = Window{title, std::move(proc), fd};
    return id;
}

void Station::DestroyWindow(const std::string& id) {
    auto it = windows_.find(id);
    if (it == windows_.end())
        return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.listenFd, nullptr);
    close(it->second.listenFd);
    windows_.erase(it);
    RemoveEntry(id);
}

void Station::RemoveEntry(const std::string& id) const {
    unlink((folder_ / (id + ".sock")).c_str());
    unlink((folder_ / (id + ".title")).c_str());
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
        const long pid = PidOf(id);
        if (!windows_.count(id) && !ProcessAlive(pid))
            continue;
        if (auto title = ReadTitle(folder_ / (id + ".title")))
            list.push_back({id, pid, *title});
    }
    return list;
}

std::optional<std::string> Station::FindWindow(std::string_view title) const {
    for (const WindowInfo& w : ListWindows())
        if (w.title == title)
            return w.id;
    return std::nullopt;
}

std::optional<LResult> Station::CallOwn(const std::string& id, MessageId msg, WParam w,
                                        LParam l) {
    auto it = windows_.find(id);
    if (it == windows_.end())
        return std::nullopt;
    WindowProc proc = it->second.proc; // the procedure may destroy its own window
    return proc(msg, w, l);
}

std::optional<LResult> Station::SendMessage(const std::string& id, MessageId msg, WParam w,
                                            LParam l) {
    if (windows_.count(id))
        return CallOwn(id, msg, w, l);
    bool stale = false;
    auto result = SendRemote(id, msg, w, l, &stale);
    if (stale)
        RemoveEntry(id);
    return result;
}

std::optional<LResult> Station::SendRemote(const std::string& id, MessageId msg, WParam w,
                                           LParam l, bool* stale) {
    sockaddr_un addr{};
    if (!FillAddress(addr, folder_ / (id + ".sock")))
        return std::nullopt;
    Fd conn(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.fd < 0)
        return std::nullopt;
    if (connect(conn.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Refused or missing: the owner is gone, unless it is still alive and in the middle of
        // creating its window.
        if ((errno == ECONNREFUSED || errno == ENOENT) && !ProcessAlive(PidOf(id)))
            *stale = true;
        return std::nullopt;
    }
    unsigned char frame[kFrameSize];
    PutLe(frame, kFrameMagic, 4);
    PutLe(frame + 4, msg, 4);
    PutLe(frame + 8, w, 8);
    PutLe(frame + 16, static_cast<std::uint64_t>(l), 8);
    if (!WriteAll(conn.fd, frame, sizeof frame))
        return std::nullopt;
    unsigned char answer[kAnswerSize];
    // No time limit: a receiver may legitimately keep us waiting (a message box in its
    // handler), and a dead receiver closes the connection, which ends the wait at once.
    if (!ReadExactly(conn.fd, answer, sizeof answer, -1, epollFd_, [this] { ServePending(0); }))
        return std::nullopt;
    return static_cast<LResult>(GetLe(answer, 8));
}

int Station::BroadcastMessage(MessageId msg, WParam w, LParam l) {
    int answered = 0;
    for (const std::string& id : EntryIds()) {
        if (windows_.count(id)) {
            if (CallOwn(id, msg, w, l))
                ++answered;
            continue;
        }
        if (SendMessage(id, msg, w, l))
            ++answered;
    }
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
                          static_cast<LParam>(GetLe(frame + 16, 8)));
    if (!result)
        return;
    unsigned char answer[kAnswerSize];
    PutLe(answer, static_cast<std::uint64_t>(*result), 8);
    WriteAll(conn.fd, answer, sizeof answer);
}

} // namespace tastra::station
