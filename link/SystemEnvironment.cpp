// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemEnvironment.h"

#include "DataFiles.h"

#include <Protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <locale>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment that StartProgram copies into each started program's environment.
extern char** environ;

namespace tastra::link {

// Empty when /proc/self/exe cannot be read as a link.
std::string RunningProgramFile() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

namespace {

// Owns the descriptor and closes it on destruction, which gives up any flock held through it;
// destroying the object is how the lock is released.
class SystemLockFile final : public LockFile {
public:
    explicit SystemLockFile(int fd) : fd_(fd) {}
    ~SystemLockFile() override { ::close(fd_); }
    SystemLockFile(const SystemLockFile&) = delete;
    SystemLockFile& operator=(const SystemLockFile&) = delete;

    // LOCK_NB makes a held lock return at once with its errno (EWOULDBLOCK) instead of blocking; 0
    // means this descriptor now holds the lock.
    int TryLock() override { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

private:
    const int fd_;
};

} // namespace

std::unique_ptr<LockFile> OpenSystemLockFile(const std::string& path, int& error) {
    // O_CREAT makes the lock file on first use, O_NOFOLLOW refuses a symbolic link at the path,
    // and O_CLOEXEC keeps a program started later (Padlink) from inheriting the descriptor and
    // with it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<SystemLockFile>(fd);
}

SystemEnvironment::SystemEnvironment(station::Station& station, std::string programFile)
    : station_(station), programFile_(std::move(programFile)) {}

SystemEnvironment::~SystemEnvironment() {
    // Collects any started program that has ended before the environment goes.
    ReapStarted();
}

void SystemEnvironment::Sleep(int milliseconds) {
    // Padlink sends its progress and completion replies synchronously and stands still until
    // they are answered; a wait that only slept would hold every run up at every reply.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Rounding up keeps a fraction of a millisecond from counting as 0: with 0.4 ms left the
        // wait serves for 1 ms and then ends, rather than spinning with a zero timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        // ServePending may return early after serving a message, so the loop measures what is left
        // against the fixed deadline each time.
        station_.ServePending(static_cast<int>(left));
    }
}

void SystemEnvironment::ProcessMessages() {
    station_.ServePending(0);
    ReapStarted();
}

std::string SystemEnvironment::CurrentTimeAndDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream text;
    try {
        // The empty locale name takes the locale from the environment, so %X and %x give the
        // user's time and date formats.
        text.imbue(std::locale(""));
    } catch (const std::runtime_error&) {
        // An unknown locale in the environment leaves the classic formats.
    }
    text << std::put_time(&local, "%X") << ' ' << std::put_time(&local, "%x");
    return text.str();
}

std::uint32_t SystemEnvironment::StartProgram(const std::string& file,
                                              const std::string& workingFolder) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Its own session, so that a terminal's interrupt to the client does not end the service.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The service may outlive this program: it must not hold this program's output open, or a
    // pipe reading that output (a shell pipeline, a script) would never see its end.
    if (outputFile_.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        // Standard error joins standard output in the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // A glibc extension: the child changes folder before it runs, so this program's own folder is
    // never changed.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    // argv[0] is the bare file name, without its folder.
    std::string argument0 = std::filesystem::path(file).filename().string();
    char* argv[] = {argument0.data(), nullptr};
    std::vector<std::string> variables;
    // A variable whose name SetStartVariable gave is left out here and added with the new value
    // below; for example PATH=/usr/bin with ("PATH", "/x") set gives only PATH=/x.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const bool replaced = std::ranges::any_of(startVariables_, [&](const auto& start) {
            return variable.starts_with(start.first + "=");
        });
        if (!replaced)
            variables.emplace_back(variable);
    }
    for (const auto& [name, value] : startVariables_)
        variables.push_back(name + "=" + value);
    // The pointers point into `variables`, which must stay unchanged until posix_spawn has
    // returned.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (err != 0)
        return SystemErrorFromErrno(err);
    // Kept so that ReapStarted can collect the program once it ends.
    started_.push_back(pid);
    return 0;
}

void SystemEnvironment::SetStartVariable(const std::string& name, const std::string& value) {
    // Drops an earlier value for the same name, so each name is passed once, with its latest
    // value.
    std::erase_if(startVariables_, [&](const auto& start) { return start.first == name; });
    startVariables_.emplace_back(name, value);
}

void SystemEnvironment::ReapStarted() {
    // A service that ended is collected so that it does not linger as a zombie; one still
    // running is left alone and outlives this program.
    std::erase_if(started_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

std::string SystemEnvironment::JobLockFile() {
    return (station_.Folder() / protocol::kJobLockFile).string();
}

MessageId SystemEnvironment::RegisterMessage(std::string_view name) {
    return station::RegisterWindowMessage(name);
}

std::optional<std::string> SystemEnvironment::FindWindow(std::string_view title) {
    return station_.FindWindow(title);
}

std::optional<std::string> SystemEnvironment::WindowFolder(const std::string& window) {
    // With no '-' the whole id is taken; anything but digits is not a process id.
    const std::string pid = window.substr(0, window.find('-'));
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink("/proc/" + pid + "/cwd", ec);
    if (ec)
        return std::nullopt;
    return folder.string();
}

void SystemEnvironment::Broadcast(MessageId message, WParam wParam, LParam lParam) {
    station_.BroadcastMessage(message, wParam, lParam);
}

void SystemEnvironment::SendClose(const std::string& window) {
    station_.SendMessage(window, station::kCloseMessage, 0, 0);
}

void SystemEnvironment::MarkServiceUser(bool on) {
    // Only one mark window is made however often this is called with true.
    if (on && userMark_.empty()) {
        userMark_ = station_.CreateWindow(protocol::kServiceUserTitle,
                                          [](station::MessageId, station::WParam, station::LParam) {
                                              return station::LResult{0};
                                          });
    } else if (!on && !userMark_.empty()) {
        // The id is cleared before the window is destroyed, so a later call with true makes a new
        // mark.
        station_.DestroyWindow(std::exchange(userMark_, std::string()));
    }
}

bool SystemEnvironment::OtherServiceUsers() {
    return std::ranges::any_of(station_.ListWindows(), [&](const station::WindowInfo& w) {
        // This program's own mark does not count, so only other programs' marks make this true.
        return w.title == protocol::kServiceUserTitle && w.id != userMark_;
    });
}

} // namespace tastra::link
