// Everything the service link needs from outside its own files: time, the message queue, the
// station, starting Padlink, and the user (boxes, beeps, cursor, file dialogs, progress bar).
// The link reaches the world only through this interface, so that its waits can run in virtual
// time against a test double that plays the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tastra::link {

using MessageId = std::uint32_t;
using WParam = std::uint64_t;
using LParam = std::int64_t;

// The main window and the progress bar as the windows programs know them. The link only keeps
// what `BindService` was given and hands it back; the environment knows the real types.
using OwnerRef = void*;
using ProgressBarRef = void*;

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

    // --- The user ---------------------------------------------------------------------------
    // The system's warning sound.
    virtual void Beep() = 0;
    // Hourglass while the link works (true), arrow again (false).
    virtual void SetBusyCursor(bool busy) = 0;
    // A box with an OK button whose caption is the owner window's caption.
    virtual void ShowMessage(OwnerRef owner, const std::string& text) = 0;
    // A system-modal Yes/No box; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    // File dialogs owned by `owner`. `filter` lists description and pattern pairs separated by
    // "|" ("*.*" means every file). `initialName` is "" or a wildcard name such as
    // "./Macros/*.*": the dialog then starts in that folder. Nothing when the user cancels.
    virtual std::optional<std::string> ChooseOpenFile(OwnerRef owner, const std::string& title,
                                                      const std::string& filter,
                                                      const std::string& initialName) = 0;
    virtual std::optional<std::string> ChooseSaveFile(OwnerRef owner, const std::string& title,
                                                      const std::string& filter,
                                                      const std::string& initialName) = 0;
    // The progress bar given to `BindService` (may be null when none was given).
    virtual void SetProgressHint(ProgressBarRef bar, const std::string& hint) = 0;
    virtual void SetProgressPosition(ProgressBarRef bar, int percent) = 0;
};

} // namespace tastra::link
