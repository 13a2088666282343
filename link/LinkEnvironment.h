// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the service link needs of the system: time, the message queue, the station, the
// job lock and starting Padlink. The link reaches the system only through this interface, so
// that its waits can run in virtual time against a test double that plays the service; what the
// user sees of it goes to its observer (LinkObserver).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tastra::link {

using MessageId = std::uint32_t;
using WParam = std::uint64_t;
using LParam = std::int64_t;

// The job lock's file while it is open. Its lock goes with the file: closed (destroyed) or with
// the program, also when the program is killed.
class LockFile {
public:
    virtual ~LockFile() = default;
    // Takes the lock without waiting: 0 when it is held now, EWOULDBLOCK while another open
    // file of it holds it (another program, or another link of this one), else the system error
    // number.
    virtual int TryLock() = 0;
};

class LinkEnvironment {
public:
    virtual ~LinkEnvironment() = default;

    // --- Time and the message queue ---------------------------------------------------------
    // Returns after `milliseconds`, never sooner. Messages to the program's windows may be
    // served meanwhile (so that a sender is answered at once); what a wait decides it checks
    // after the sleep and after ProcessMessages, so serving them here changes no outcome.
    virtual void Sleep(int milliseconds) = 0;
    // Serves every message already waiting for the program's windows (the service's replies
    // reach the link from here) and returns without waiting for more.
    virtual void ProcessMessages() = 0;
    // The current time in the system's long time format, one blank, the current date in the
    // system's short date format.
    virtual std::string CurrentTimeAndDate() = 0;

    // --- The running program and the service program ----------------------------------------
    // Full path of the running program file.
    virtual std::string ProgramFile() = 0;
    // The folder of the working files, with a trailing "/"; empty when they live in the
    // program folder.
    virtual std::string WorkingFolder() { return {}; }
    // Starts `file` with no arguments in `workingFolder` and returns at once. The result is 0
    // when the start call raised no error, else the system error number of the failure.
    virtual std::uint32_t StartProgram(const std::string& file,
                                       const std::string& workingFolder) = 0;

    // --- The station ------------------------------------------------------------------------
    // The file whose lock keeps apart the jobs of every program that talks to the same Padlink,
    // whatever their working folders: it lives where those programs meet Padlink. Empty: the
    // working folder's lock file, for a program that meets its Padlink nowhere else.
    virtual std::string JobLockFile() { return {}; }
    // Opens the lock file `path`, made when missing (mode 0600) and never through a symbolic
    // link. Nothing, with the system error number in `error`, when it cannot be opened.
    virtual std::unique_ptr<LockFile> OpenLockFile(const std::string& path, int& error) = 0;
    // The id registered for `name`, the same in every process; 0 when registration failed.
    virtual MessageId RegisterMessage(std::string_view name) = 0;
    // A live top-level window whose title is exactly `title`.
    virtual std::optional<std::string> FindWindow(std::string_view title) = 0;
    // The folder the process of `window` runs in (Padlink runs in its working folder), when it
    // can be known.
    virtual std::optional<std::string> WindowFolder(const std::string&) { return std::nullopt; }
    // Synchronous send to every top-level window, the program's own included. Replies that a
    // receiver broadcasts from inside its handler reach the program before this returns.
    virtual void Broadcast(MessageId message, WParam wParam, LParam lParam) = 0;
    // Synchronous close message to one window.
    virtual void SendClose(const std::string& window) = 0;
    // Marks this program in the station as one that uses Padlink (true), or no longer (false).
    // The mark goes with the program, also when it is killed.
    virtual void MarkServiceUser(bool) {}
    // Whether another program's mark is in the station: that program still uses Padlink.
    virtual bool OtherServiceUsers() { return false; }
};

} // namespace tastra::link
