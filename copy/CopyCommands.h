// What Mirrorpad's commands do, apart from any window: prepare the service link, identify the
// attached keypad, guard against writing data of one keypad model into another, hand the job to
// the progress dialog, and put the source back after a comparison. Standard library only; the
// main window forwards its menu items here and shows what the commands decide through CopyView.
#pragma once

#include "CopyLink.h"

#include <cstdint>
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
    // What the link is bound with: the main window and the dialog's progress bar.
    virtual link::OwnerRef LinkOwner() = 0;
    virtual link::ProgressBarRef LinkProgressBar() = 0;
};

class CopyCommands {
public:
    CopyCommands(CopyLink& link, CopyView& view) : link_(link), view_(view) {}

    bool BindAttempted = false;
    bool SourceIdentified = false;
    std::string InterfaceKind = "PS/2";
    std::string IdentityText;

    void ReadSource();
    void OpenSourceFile();
    void SaveSourceFile();
    void WriteDestination();
    void Compare();
    void Instructions();
    // The dialog's read and compare steps read the attached keypad into the working data file.
    bool ReadKeypad(std::string& statusText);
    // The dialog's write step, with the Keyboard Protect switch.
    bool WriteKeypad(bool protect) { return link_.WriteKeypad(protect); }

private:
    // Common first steps of Read, Write and Compare; false when the command ends here.
    bool PrepareLink(bool reportBindFailure);
    void BindOnce(bool reportFailure);

    CopyLink& link_;
    CopyView& view_;
    // A keypad read went to the working data file since the comparison copy was kept.
    bool keypadReadSinceCopy_ = false;
};

} // namespace tastra::copy
