// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineEnvironment.h"
#include "SignalNotes.h"

#include <Protocol.h>
#include <UiLogLine.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::tools {

CommandLineEnvironment::CommandLineEnvironment(station::Station& station, const Output& output,
                                               StepProgress& progress)
    : SystemEnvironment(station, link::RunningProgramFile()), output_(output), progress_(progress) {
}

// Removes the file that Padlink logged its boxes into; there is nothing to remove when
// CreatePadlinkLog failed or no Padlink was started.
CommandLineEnvironment::~CommandLineEnvironment() {
    if (!padlinkLog_.empty())
        ::unlink(padlinkLog_.c_str());
}

std::uint32_t CommandLineEnvironment::StartProgram(const std::string& file,
                                                   const std::string& folder) {
    // The box log is made once and kept for later starts, so logRead_ still marks how far it was
    // read.
    if (padlinkLog_.empty())
        CreatePadlinkLog();
    OutputLog = folder + "padlink.log";
    // When the output log cannot be made new, Padlink's output is thrown away rather than let into
    // this command's own streams.
    if (!PrepareOutputLog())
        OutputLog = "/dev/null";
    SetOutputFile(OutputLog);
    Detail("starting " + file + " in " + folder + "; its output goes to " + OutputLog);
    return SystemEnvironment::StartProgram(file, folder);
}

link::MessageId CommandLineEnvironment::RegisterMessage(std::string_view name) {
    const link::MessageId id = SystemEnvironment::RegisterMessage(name);
    // Kept so that Broadcast can name the requests going to Padlink; until then the id is 0, which
    // Broadcast never takes for it.
    if (name == protocol::kControlMessageName)
        controlMessage_ = id;
    return id;
}

void CommandLineEnvironment::Broadcast(link::MessageId message, link::WParam wParam,
                                       link::LParam lParam) {
    if (message == controlMessage_ && controlMessage_ != 0)
        Detail("request " + std::to_string(wParam) + " to Padlink");
    SystemEnvironment::Broadcast(message, wParam, lParam);
}

void CommandLineEnvironment::Position(int percent) {
    progress_.Position(percent);
}

void CommandLineEnvironment::Sleep(int milliseconds) {
    // A wait of 120 ms sleeps 50, 50 and 20 ms, checking for a signal after each slice. stopping_
    // is set before the throw, so only the first signal breaks off a wait, and the waits after it
    // (or after Closing) run to their end.
    for (int left = milliseconds; left > 0; left -= kSleepSliceMs) {
        SystemEnvironment::Sleep(std::min(left, kSleepSliceMs));
        if (CaughtSignal() != 0 && !stopping_) {
            stopping_ = true;
            throw Stopped{CaughtSignal()};
        }
    }
    progress_.Tick();
}

std::vector<PadlinkBox> CommandLineEnvironment::NewPadlinkBoxes() {
    std::vector<PadlinkBox> boxes;
    if (padlinkLog_.empty())
        return boxes;
    std::ifstream in(padlinkLog_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logRead_));
    // A last line without its newline sets eof and is not counted, so the next call reads it again
    // once Padlink has finished writing it; the +1 counts the newline.
    for (std::string line; std::getline(in, line) && !in.eof();) {
        logRead_ += line.size() + 1;
        const auto entry = protocol::ReadUiLogLine(line, "Padlink");
        // Lines that are not Padlink's entries are skipped but counted, so they are not read
        // again.
        if (!entry)
            continue;
        if (entry->What == protocol::UiLogEntry::Kind::PortReason)
            boxes.push_back({"port", entry->Text});
        else
            boxes.push_back({entry->Caption, entry->Text});
    }
    return boxes;
}

void CommandLineEnvironment::Say(const std::string& text) {
    Messages.push_back(text);
    if (!output_.json) {
        progress_.Clear();
        std::cerr << text << std::endl;
    }
}

void CommandLineEnvironment::RemoveLeftLogs() {
    std::error_code ec;
    // With an error_code, an unreadable folder yields no entries and a file that cannot be removed
    // is left, instead of throwing; this command's own log stays for the destructor.
    for (const auto& entry : std::filesystem::directory_iterator(station_.Folder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("padlink-ui-") && name.ends_with(".log") &&
            entry.path() != padlinkLog_)
            std::filesystem::remove(entry.path(), ec);
    }
}

void CommandLineEnvironment::Detail(const std::string& text) {
    if (!output_.verbose)
        return;
    progress_.Clear();
    std::cerr << "link: " << text << std::endl;
}

void CommandLineEnvironment::CreatePadlinkLog() {
    // The station folder is this user's alone (mode 0700), and the file is created new.
    std::string path = (station_.Folder() / "padlink-ui-XXXXXX.log").string();
    // The XXXXXX become a new name and the 4 keeps the ".log" suffix after it. The file only has
    // to exist, since Padlink writes it, told its path through TASTRA_UI_LOG; on failure
    // padlinkLog_ stays empty and the next start tries again.
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) {
        std::cerr << "tastra: no log for Padlink's messages: " << std::strerror(errno) << "\n";
        return;
    }
    ::close(fd);
    padlinkLog_ = path;
    SetStartVariable("TASTRA_UI_LOG", padlinkLog_);
}

bool CommandLineEnvironment::PrepareOutputLog() {
    // O_TRUNC empties what an earlier Padlink left; the descriptor only makes the file and is
    // closed at once, before StartProgram names it through SetOutputFile.
    const int fd =
        ::open(OutputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "tastra: no log for Padlink's output (" << OutputLog
                  << "): " << std::strerror(errno) << "\n";
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace tastra::tools
