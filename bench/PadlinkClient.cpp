// SPDX-License-Identifier: GPL-3.0-or-later
#include "PadlinkClient.h"

#include <PortFolder.h>
#include <Protocol.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PADLINK_PATH
#error "PADLINK_PATH must name the Padlink program"
#endif

namespace tastra::bench {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock;

namespace {

// The script a client writes to have the keypad identified: one word a line, no line break
// after the last.
constexpr const char* kIdentifyScript = "StartDev\r\nClearBuffer\r\nGetGen";

// Opens in binary mode so the script's \r\n line ends are written byte for byte, and truncates so
// a shorter text fully replaces an older, longer one; an empty `text` leaves an empty file.
void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

// Every copy overwrites, so a second call on the same `root` refreshes the programs instead of
// throwing on existing files.
void PrepareFolders(const fs::path& root, const std::vector<fs::path>& programs) {
    fs::create_directories(root / "bin");
    fs::copy_file(fs::path(PADLINK_PATH).parent_path() / protocol::kReadScriptFile,
                  root / "bin" / protocol::kReadScriptFile, fs::copy_options::overwrite_existing);
    for (const fs::path& program : programs)
        fs::copy_file(program, root / "bin" / program.filename(),
                      fs::copy_options::overwrite_existing);
    // Sets up the port folder before the station, and the permissions come last so the folders
    // they cover already exist.
    portgate::PortFolder(root / "port").EnsureReady();
    fs::create_directories(root / "station");
    fs::permissions(root / "station", fs::perms::owner_all);
    // Owner-only access on `root` because ExportFolders hands it to children as XDG_RUNTIME_DIR.
    fs::permissions(root, fs::perms::owner_all);
}

// Every setenv overwrites what the caller inherited, and both display variables are removed so the
// child has only the offscreen platform.
void ExportFolders(const fs::path& root, bool uiLog) {
    ::setenv("TASTRA_STATION", (root / "station").c_str(), 1);
    ::setenv("TASTRA_PORT", (root / "port").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    if (uiLog)
        ::setenv("TASTRA_UI_LOG", (root / "ui.log").c_str(), 1);
    else
        ::unsetenv("TASTRA_UI_LOG");
}

double CpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name inside the parentheses may itself hold ')', so the last one ends it; an
    // unreadable or vanished process gives empty text and thus -1.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips ") " so the first word read is field 3, the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are utime and stime, in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Ticks to milliseconds: for example 250 ticks at 100 ticks a second give 2500 ms.
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

void Reap(pid_t pid, int graceMs) {
    // Polls every 5 ms, so a `graceMs` of 2000 allows about 400 polls.
    for (int waited = 0; waited < graceMs && ::waitpid(pid, nullptr, WNOHANG) == 0; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // kill with signal 0 only tests existence; a process still there, or an unreaped zombie, is
    // killed and then reaped by the blocking wait.
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

FastClient::FastClient(const fs::path& root)
    : root_(root), station_(root / "station"),
      message_(station::RegisterWindowMessage(protocol::kControlMessageName)) {
    // Job's ServePending calls this handler; only the registered control message with wParam
    // kFinished marks completion.
    station_.CreateWindow("bench",
                          [this](station::MessageId msg, station::WParam w, station::LParam) {
                              if (msg == message_ && w == protocol::kFinished)
                                  finished_ = true;
                              return station::LResult{0};
                          });
}

FastClient::~FastClient() {
    if (pid_ > 0)
        ClosePadlink();
}

bool FastClient::StartPadlink() {
    const std::string program = (root_ / "bin" / "Padlink").string();
    pid_ = ::fork();
    // In the child, exit code 126 means the chdir failed and 127 means the exec failed; _exit
    // skips the parent's atexit handlers.
    if (pid_ == 0) {
        if (::chdir((root_ / "bin").c_str()) != 0)
            ::_exit(126);
        ExportFolders(root_, true);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0)
        return false;
    // The window is listed from the moment its title is there, a little before it can take
    // messages: a message that answers nothing tells when it can.
    const auto limit = SteadyTime::now() + std::chrono::seconds(20);
    while (SteadyTime::now() < limit) {
        window_ = station_.FindWindow(protocol::kServiceTitle);
        if (window_ && station_.SendMessage(*window_, 0, 0, 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    window_.reset();
    return false;
}

double FastClient::Job(std::uint64_t request) {
    // Cleared first, or the previous job's completion would end this wait at once.
    finished_ = false;
    const auto t0 = SteadyTime::now();
    station_.BroadcastMessage(message_, request, 0);
    while (!finished_ && SteadyTime::now() - t0 < std::chrono::seconds(600))
        station_.ServePending(1);
    // A 600 s timeout yields -1.0, which callers treat as a failed job.
    return finished_ ? std::chrono::duration<double, std::milli>(SteadyTime::now() - t0).count()
                     : -1.0;
}

void FastClient::PrepareIdentifyScript() const {
    WriteText(root_ / "bin" / protocol::kJobScriptFile, kIdentifyScript);
    WriteText(root_ / "bin" / protocol::kStatusFile, "");
}

void FastClient::SendClose() {
    if (window_)
        station_.SendMessage(*window_, station::kCloseMessage, 0, 0);
    // Cleared so a later SendClose or ClosePadlink sends nothing to a closed window.
    window_.reset();
}

void FastClient::ClosePadlink() {
    SendClose();
    if (pid_ > 0)
        Reap(pid_, 2000);
    // Reset so the destructor does not close the process again.
    pid_ = -1;
}

} // namespace tastra::bench
