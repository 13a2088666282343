// SPDX-License-Identifier: GPL-3.0-or-later
// The station between real processes: each test forks a peer that owns windows of its own.
#include <Station.h>

#include <TempFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tastra::station;

namespace {

using tastra::harness::TempFolder;

// A peer process. `body` runs in the child with a pipe to the parent and never returns; the
// child reports readiness by writing one byte.
struct Peer {
    pid_t pid = -1;
    int pipeFd = -1;

    static Peer Spawn(const std::function<void(int)>& body) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            body(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        Peer peer{pid, fds[0]};
        char c = 0;
        if (read(peer.pipeFd, &c, 1) != 1)
            throw std::runtime_error("peer did not start");
        return peer;
    }
    // The next `size` bytes the peer writes, waiting for them.
    std::string Read(std::size_t size) const {
        std::string out(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = read(pipeFd, out.data() + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return out.substr(0, got);
    }
    // Everything the peer wrote to the pipe so far, without waiting.
    std::string Drain() const {
        std::string out;
        int flags = fcntl(pipeFd, F_GETFL);
        fcntl(pipeFd, F_SETFL, flags | O_NONBLOCK);
        char buf[256];
        ssize_t n;
        while ((n = read(pipeFd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        fcntl(pipeFd, F_SETFL, flags);
        return out;
    }
    int Wait() const {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    void Kill() const {
        kill(pid, SIGKILL);
        Wait();
    }
};

void Ready(int fd) {
    char c = 'R';
    (void)!write(fd, &c, 1);
}

[[noreturn]] void ServeForever(Station& st) {
    for (;;)
        st.ServePending(-1);
}

constexpr MessageId kRequest = 0xC123;
constexpr MessageId kReply = 0xC124;

using Clock = std::chrono::steady_clock;

// A window procedure for a peer: writes "<wParam>;" to the test for every message and answers it.
WindowProc Recorder(int fd) {
    return [fd](MessageId, WParam w, LParam) {
        const std::string line = std::to_string(w) + ";";
        (void)!write(fd, line.data(), line.size());
        return LResult(w);
    };
}

// The entry a killed owner left behind, with its pid now `pid`: what a crash leaves when the
// pid is later given to another process.
std::string PlantDeadEntry(const fs::path& folder, const std::string& title, long pid) {
    Peer owner = Peer::Spawn([&](int fd) {
        Station st(folder);
        st.CreateWindow(title, [](MessageId, WParam, LParam) { return LResult{0}; });
        Ready(fd);
        ServeForever(st);
    });
    owner.Kill();
    const std::string dead = std::to_string(owner.pid) + "-1";
    const std::string id = std::to_string(pid) + "-1";
    for (const char* ext : {".title", ".sock"})
        fs::rename(folder / (dead + ext), folder / (id + ext));
    return id;
}

bool EntryExists(const fs::path& folder, const std::string& id) {
    return fs::exists(folder / (id + ".title")) || fs::exists(folder / (id + ".sock"));
}

} // namespace

TEST(RegisterWindowMessage, UsesFnv1aOfTheNameInTheRegisteredRange) {
    // FNV-1a 32 of "a" is 0xe40c292c (published test vector).
    EXPECT_EQ(RegisterWindowMessage("a"), 0xC000u + 0xe40c292cu % 0x4000u);
    EXPECT_EQ(RegisterWindowMessage("DirAZ137"), RegisterWindowMessage(std::string("DirAZ137")));
    EXPECT_NE(RegisterWindowMessage("DirAZ137"), RegisterWindowMessage("DirAZ138"));
}

TEST(StationFolder, DefaultFolderFollowsTheEnvironment) {
    EXPECT_EQ(DefaultFolder("/x/st", "/run/user/5"), fs::path("/x/st"));
    EXPECT_EQ(DefaultFolder("", "/run/user/5"), fs::path("/run/user/5/tastra-station"));
    EXPECT_EQ(DefaultFolder(nullptr, nullptr),
              fs::path("/tmp/tastra-station-" + std::to_string(getuid())));
}

TEST(StationFolder, FolderOpenToOthersIsRefused) {
    TempFolder tmp;
    const fs::path folder = tmp.Path() / "st";
    { Station created(folder); } // creates it 0700
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (mode_t mode : {0750, 0705, 0777}) {
        chmod(folder.c_str(), mode);
        EXPECT_THROW(Station{folder}, StationError) << std::oct << mode;
    }
    chmod(folder.c_str(), 0700);
    EXPECT_NO_THROW(Station{folder});
}

TEST(Station, BroadcastReachesEveryWindowAndReturnsAfterAllAnswered) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        for (int i = 0; i < 3; ++i)
            st.CreateWindow("peer" + std::to_string(i), [fd, i](MessageId msg, WParam w, LParam) {
                usleep(20000); // a slow handler: the broadcast must still wait for it
                std::string line =
                    std::to_string(i) + ":" + std::to_string(msg) + ":" + std::to_string(w) + ";";
                (void)!write(fd, line.data(), line.size());
                return LResult{i};
            });
        Ready(fd);
        ServeForever(st);
    });
    Station st(tmp.Path());
    int own = 0;
    st.CreateWindow("self", [&](MessageId, WParam, LParam) { return LResult(++own); });
    EXPECT_EQ(st.BroadcastMessage(kRequest, 7, 0), 4);
    EXPECT_EQ(own, 1);
    const std::string m = std::to_string(kRequest);
    EXPECT_EQ(peer.Drain(), "0:" + m + ":7;1:" + m + ":7;2:" + m + ":7;");
    peer.Kill();
}

TEST(Station, ReplyBroadcastFromInsideTheHandlerArrivesBeforeTheSendReturns) {
    TempFolder tmp;
    Peer service = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("Padlink", [&st](MessageId msg, WParam w, LParam) {
            if (msg == kRequest)
                st.BroadcastMessage(kReply, 10, static_cast<LParam>(w));
            return LResult{0};
        });
        Ready(fd);
        ServeForever(st);
    });
    Station st(tmp.Path());
    std::vector<std::pair<WParam, LParam>> replies;
    st.CreateWindow("client", [&](MessageId msg, WParam w, LParam l) {
        if (msg == kReply)
            replies.emplace_back(w, l);
        return LResult{0};
    });
    st.BroadcastMessage(kRequest, 2, 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (std::pair<WParam, LParam>{10, 2}));
    // The same through a send to the one window.
    auto padlink = st.FindWindow("Padlink");
    ASSERT_TRUE(padlink);
    EXPECT_EQ(st.SendMessage(*padlink, kRequest, 5, 0), LResult{0});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], (std::pair<WParam, LParam>{10, 5}));
    service.Kill();
}

TEST(Station, FindWindowMatchesTheExactTitleOnly) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("Padlink2", [](MessageId, WParam, LParam) { return LResult{0}; });
        st.CreateWindow("padlink", [](MessageId, WParam, LParam) { return LResult{0}; });
        Ready(fd);
        ServeForever(st);
    });
    Station st(tmp.Path());
    EXPECT_FALSE(st.FindWindow("Padlink"));
    EXPECT_FALSE(st.FindWindow("Padlink2 "));
    Peer exact = Peer::Spawn([&](int fd) {
        Station other(tmp.Path());
        other.CreateWindow("Padlink", [](MessageId, WParam, LParam) { return LResult{42}; });
        Ready(fd);
        ServeForever(other);
    });
    auto id = st.FindWindow("Padlink");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->substr(0, id->find('-')), std::to_string(exact.pid));
    EXPECT_EQ(st.SendMessage(*id, kRequest, 0, 0), LResult{42});
    peer.Kill();
    exact.Kill();
}

TEST(Station, DeadProcessEntryIsRemovedOnTheNextBroadcast) {
    TempFolder tmp;
    Peer dead = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("doomed", [](MessageId, WParam, LParam) { return LResult{0}; });
        Ready(fd);
        ServeForever(st);
    });
    dead.Kill(); // no chance to clean up
    const std::string prefix = std::to_string(dead.pid) + "-1";
    ASSERT_TRUE(fs::exists(tmp.Path() / (prefix + ".title")));
    Station st(tmp.Path());
    EXPECT_TRUE(st.ListWindows().empty()); // listing hides it (and removes it too)
    EXPECT_EQ(st.BroadcastMessage(kRequest, 0, 0), 0);
    EXPECT_FALSE(fs::exists(tmp.Path() / (prefix + ".title")));
    EXPECT_FALSE(fs::exists(tmp.Path() / (prefix + ".sock")));
}

TEST(Station, EntriesAreRemovedOnNormalExit) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        {
            Station st(tmp.Path());
            st.CreateWindow("a", [](MessageId, WParam, LParam) { return LResult{0}; });
            st.CreateWindow("b", [](MessageId, WParam, LParam) { return LResult{0}; });
            Ready(fd);
        }
        _exit(0);
    });
    peer.Wait();
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

TEST(Station, SenderWaitingOnAPeerThatDiesGetsAnErrorAtOnce) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("dies", [](MessageId, WParam, LParam) -> LResult { _exit(3); });
        Ready(fd);
        ServeForever(st);
    });
    Station st(tmp.Path());
    auto id = st.FindWindow("dies");
    ASSERT_TRUE(id);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(st.SendMessage(*id, kRequest, 0, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    peer.Wait();
}

// Raw connections that break the protocol; the receiver closes them unanswered and keeps serving.
TEST(Station, BadFramesAreClosedUnansweredAndTheReceiverGoesOn) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.SetFrameTimeoutMs(100);
        st.CreateWindow("rx", [](MessageId msg, WParam, LParam) { return LResult(msg); });
        Ready(fd);
        ServeForever(st);
    });
    Station st(tmp.Path());
    auto id = st.FindWindow("rx");
    ASSERT_TRUE(id);
    const fs::path sock = tmp.Path() / (*id + ".sock");

    std::vector<unsigned char> good(kFrameSize, 0);
    std::memcpy(good.data(), "TSW1", 4); // 0x31575354 little-endian
    good[4] = 0x10;
    std::vector<unsigned char> wrongMagic = good;
    wrongMagic[0] ^= 0xFF;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool closeWriteSide;
    } cases[] = {
        {"wrong magic", wrongMagic, false},
        {"garbage", std::vector<unsigned char>(kFrameSize, 0xA5), false},
        {"truncated frame", std::vector<unsigned char>(good.begin(), good.begin() + 10), true},
        {"never writes", {}, false},
    };
    for (const Case& c : cases) {
        int conn = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.name;
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(conn, c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        }
        if (c.closeWriteSide)
            shutdown(conn, SHUT_WR);
        char answer[8];
        EXPECT_EQ(read(conn, answer, sizeof answer), 0) << c.name << " was answered";
        close(conn);
        EXPECT_EQ(st.SendMessage(*id, 0x10, 0, 0), LResult{0x10}) << "after " << c.name;
    }
    peer.Kill();
}

TEST(Station, StoppedPeerIsPassedOverAtOnceAndGetsItsMessagesWhenContinued) {
    TempFolder tmp;
    Peer peer = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("stopped", Recorder(fd));
        Ready(fd);
        ServeForever(st);
    });
    // A limit the test would notice: a stopped process must be recognised, not waited for.
    Station st(tmp.Path(), 20000);
    st.CreateWindow("self", [](MessageId, WParam, LParam) { return LResult{0}; });
    kill(peer.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(peer.pid, &status, WUNTRACED), peer.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    for (WParam w : {1, 2}) {
        const auto start = Clock::now();
        EXPECT_EQ(st.BroadcastMessage(kRequest, w, 0), 1) << w; // only our own window answers
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << w;
    }
    kill(peer.pid, SIGCONT);
    // The messages were queued for it and arrive, in order, once it runs again.
    EXPECT_EQ(peer.Read(4), "1;2;");
    EXPECT_EQ(st.BroadcastMessage(kRequest, 3, 0), 2);
    EXPECT_EQ(peer.Read(2), "3;");
    peer.Kill();
}

// A peer that is running but holds a message (a box the user is reading) costs a sender the
// answer limit once; after that it is sent to without a wait until it answers again.
TEST(Station, PeerThatDoesNotAnswerCostsTheLimitOnceUntilItAnswersAgain) {
    TempFolder tmp;
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    Peer peer = Peer::Spawn([&](int fd) {
        close(release[1]);
        Station st(tmp.Path());
        WindowProc record = Recorder(fd);
        st.CreateWindow("busy", [&](MessageId msg, WParam w, LParam l) {
            if (w == 1) {
                char c;
                (void)!read(release[0], &c, 1);
            }
            return record(msg, w, l);
        });
        Ready(fd);
        ServeForever(st);
    });
    close(release[0]);
    constexpr auto kLimit = std::chrono::milliseconds(1500);
    Station st(tmp.Path(), static_cast<int>(kLimit.count()));
    st.CreateWindow("self", [](MessageId, WParam, LParam) { return LResult{0}; });

    auto start = Clock::now();
    EXPECT_EQ(st.BroadcastMessage(kRequest, 1, 0), 1);
    EXPECT_GE(Clock::now() - start, kLimit); // patience: a running peer gets the whole limit
    start = Clock::now();
    EXPECT_EQ(st.BroadcastMessage(kRequest, 2, 0), 1);
    EXPECT_LT(Clock::now() - start, kLimit);
    auto busy = st.FindWindow("busy");
    ASSERT_TRUE(busy);
    EXPECT_FALSE(st.SendMessage(*busy, kRequest, 3, 0));

    (void)!write(release[1], "go", 1);
    EXPECT_EQ(peer.Read(6), "1;2;3;");
    EXPECT_EQ(st.BroadcastMessage(kRequest, 4, 0), 2);
    EXPECT_EQ(st.SendMessage(*busy, kRequest, 5, 0), LResult{5});
    EXPECT_EQ(peer.Read(4), "4;5;");
    close(release[1]);
    peer.Kill();
}

TEST(Station, EntryWhoseOwnerIsGoneIsStaleWhateverProcessHasItsPid) {
    TempFolder tmp;
    Station st(tmp.Path());
    // The pid now belongs to this test, or to init: alive, but not the entry's owner.
    for (long pid : {static_cast<long>(getpid()), 1L}) {
        std::string id = PlantDeadEntry(tmp.Path(), "Padlink", pid);
        EXPECT_FALSE(st.FindWindow("Padlink")) << pid;
        EXPECT_TRUE(st.ListWindows().empty()) << pid;
        EXPECT_FALSE(EntryExists(tmp.Path(), id)) << pid;

        id = PlantDeadEntry(tmp.Path(), "Padlink", pid);
        EXPECT_EQ(st.BroadcastMessage(kRequest, 0, 0), 0) << pid;
        EXPECT_FALSE(EntryExists(tmp.Path(), id)) << pid;
    }
}

TEST(Station, ProgramStartedByAnOwnerDoesNotKeepItsEntryAlive) {
    TempFolder tmp;
    Peer owner = Peer::Spawn([&](int fd) {
        Station st(tmp.Path());
        st.CreateWindow("starter", [](MessageId, WParam, LParam) { return LResult{0}; });
        // Until its exec the child shares our descriptors; the end of this pipe marks the exec.
        int execed[2];
        if (pipe2(execed, O_CLOEXEC) != 0)
            _exit(1);
        const pid_t child = fork();
        if (child == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(execed[1]);
        char c;
        if (read(execed[0], &c, 1) != 0)
            _exit(1);
        Ready(fd);
        (void)!write(fd, &child, sizeof child);
        ServeForever(st);
    });
    pid_t started = 0;
    ASSERT_EQ(read(owner.pipeFd, &started, sizeof started), (ssize_t)sizeof started);
    Station st(tmp.Path());
    ASSERT_TRUE(st.FindWindow("starter"));
    owner.Kill();
    EXPECT_FALSE(st.FindWindow("starter"));
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
    kill(started, SIGKILL);
}

// A message sent while the window's owner has put its title in place but does not listen yet
// is delivered once it listens, not lost: a client that broadcasts its first request as soon as
// the service's window shows must get the answer.
TEST(Station, AMessageToAWindowBeingCreatedWaitsUntilItListens) {
    TempFolder tmp;
    Station st(tmp.Path());
    const std::string id = std::to_string(getppid()) + "-8";
    const fs::path title = tmp.Path() / (id + ".title");
    { std::ofstream(title) << "Padlink"; }
    const int owner = open(title.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(owner, LOCK_EX), 0);
    std::thread listener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (tmp.Path() / (id + ".sock")).c_str(),
                     sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(fd, 4), 0);
        const int conn = accept(fd, nullptr, nullptr);
        unsigned char frame[kFrameSize];
        ASSERT_EQ(recv(conn, frame, sizeof frame, MSG_WAITALL), (ssize_t)sizeof frame);
        unsigned char answer[kAnswerSize] = {42};
        ASSERT_EQ(write(conn, answer, sizeof answer), (ssize_t)sizeof answer);
        close(conn);
        close(fd);
    });
    EXPECT_EQ(st.SendMessage(id, kRequest, 0, 0), LResult{42});
    listener.join();
    close(owner);
}

// An entry whose title is there but whose socket is not yet: its owner is still creating it.
TEST(Station, EntryBeingCreatedIsNotTakenForStale) {
    TempFolder tmp;
    Station st(tmp.Path());
    const std::string id = std::to_string(getppid()) + "-7";
    const fs::path title = tmp.Path() / (id + ".title");
    { std::ofstream(title) << "Padlink"; }
    const int owner = open(title.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(owner, LOCK_EX), 0);
    EXPECT_EQ(st.BroadcastMessage(kRequest, 0, 0), 0);
    EXPECT_EQ(st.FindWindow("Padlink"), id);
    EXPECT_FALSE(st.SendMessage(id, kRequest, 0, 0));
    EXPECT_TRUE(fs::exists(title));
    close(owner); // the owner died before its socket was there
    EXPECT_FALSE(st.FindWindow("Padlink"));
    EXPECT_FALSE(fs::exists(title));
}
