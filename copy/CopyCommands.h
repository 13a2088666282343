// SPDX-License-Identifier: GPL-3.0-or-later
// What the copy programs' commands do, apart from any window: run the link's jobs (link/Jobs) in
// the order of the windows' commands (prepare the link, identify the attached keypad, hand the
// job to the progress dialog, run the dialog's read, write and compare in a comparison session)
// and decide what the windows show of their outcomes. Standard library only; the main window
// forwards its menu items here, the dialog its Begin button, and both show what the commands
// decide.
#pragma once

#include <Jobs.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tastra::copy {

// The dialog's modes, as the commands set them before showing it.
enum DialogModes : std::uint8_t { ModeNone = 0, ModeRead = 1, ModeCompare = 2, ModeWrite = 3 };

// The main window and the user as the commands see them. Boxes are captioned with the main
// window's caption and have an OK button.
class CopyView {
public:
    virtual ~CopyView() = default;
    // The Device Type field: the source's identity, then the last destination's.
    virtual std::string DeviceCaption() const = 0;
    virtual void SetDeviceCaption(const std::string& text) = 0;
    // The Source Data field.
    virtual void SetDataCaption(const std::string& text) = 0;
    // The hint of the "Source" label; empty: no hint shown.
    virtual void SetSourceHint(const std::string& text) = 0;
    virtual void SetEnableDataTransfer(bool Value) = 0;
    // Shows the progress dialog modally in `mode` and returns when it has closed.
    virtual void ShowProgressDialog(std::uint8_t mode) = 0;
    virtual void ClearCompareResult() = 0;
    virtual void ShowBox(const std::string& text, bool warning) = 0;
    virtual void Beep() = 0;
    virtual void ArrowCursor() = 0;
    // Opens a document with the desktop; false when that failed.
    virtual bool OpenDocument(const std::string& file) = 0;
    // The file dialogs, owned by the main window. `filter` lists description and pattern pairs
    // separated by "|"; `initialName` is "" or a wildcard name such as "./Macros/*.*", the
    // dialog then starting in that folder. Nothing when the user cancels.
    virtual std::optional<std::string> ChooseOpenFile(const std::string& title,
                                                      const std::string& filter,
                                                      const std::string& initialName) = 0;
    virtual std::optional<std::string> ChooseSaveFile(const std::string& title,
                                                      const std::string& filter) = 0;
    // What sees the link's jobs: the main window, which shows their progress on the dialog's
    // bar (none before the dialog exists).
    virtual link::LinkObserver* LinkObserver() = 0;
};

// What a job of the progress dialog leaves the dialog to show and do.
struct DialogOutcome {
    std::optional<std::string> Result; // the new text of the Results field
    bool Beep = false;                 // the warning beep
    // Then a box with this text: "No Device Found" for a write that failed at the keypad, or
    // why the write was refused before anything was sent.
    std::string BoxText;
    bool Close = false; // the dialog ends with mrOk
};

class CopyCommands {
public:
    CopyCommands(link::ServiceLink& link, CopyView& view) : jobs_(link), view_(view) {}

    bool BindAttempted = false;
    bool SourceIdentified = false;
    std::string InterfaceKind = "PS/2";
    std::string IdentityText;
    // The window's Keyboard Protect switch, for the next write. A link without the protection
    // step ignores it.
    bool KeyboardProtect = false;

    link::KeypadJobs& Jobs() { return jobs_; }

    void ReadSource();
    void OpenSourceFile();
    // Opens the data file `path` that the program was started with (as the desktop opens a .TSP
    // file) as OpenSourceFile opens a chosen one; the user chose no file in a dialog here, so a
    // file that cannot be opened is also reported in a box, with the reason.
    void OpenGivenSourceFile(const std::string& path);
    void SaveSourceFile();
    void WriteDestination();
    void Compare();
    // Opens readme.rtf, a companion of the program `programFile` (beside it, or installed).
    void Instructions(const std::string& programFile);
    // The job of the dialog's mode `mode` (ModeRead, ModeCompare, ModeWrite; others do
    // nothing). A read fills the Source Data field and sets the lock itself. A compare runs in
    // the session of the Compare command; without a comparison copy it cannot run: it reads
    // nothing, so that the source stays in the working data file.
    DialogOutcome RunDialogJob(std::uint8_t mode);

private:
    // Both opens: `given`, else the file the user chooses.
    void OpenSource(const std::optional<std::string>& given);
    // Common first steps of Read, Write and Compare; false when the command ends here.
    bool PrepareLink(bool reportBindFailure);
    void BindOnce(bool reportFailure);
    // The source keypad's identity into IdentityText; when it gives none, the job's text.
    void IdentifySource();
    // Shows `text` in the Device Type field; `identity` is the identity it shows, if any.
    void ShowDevice(const std::optional<protocol::KeypadIdentity>& identity,
                    const std::string& text);
    // While a command waits for Padlink the window's events go on: a command started meanwhile
    // (a second click, Enter pressed again) is ignored rather than run inside the first.
    class CommandScope;

    link::KeypadJobs jobs_;
    CopyView& view_;
    // What IdentityText shows, when it is an identity and not a job's text.
    std::optional<protocol::KeypadIdentity> identity_;
    // What the Device Type field shows, when it is an identity: the model a write checks.
    std::optional<protocol::KeypadIdentity> deviceIdentity_;
    // The Compare command's session while its dialog is shown.
    std::optional<link::CompareRound> compare_;
    bool commandRunning_ = false;
};

} // namespace tastra::copy
