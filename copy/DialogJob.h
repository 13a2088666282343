// What the progress dialog's Begin button does in each mode, apart from any window: the read,
// write and compare jobs, and what the dialog shows and does afterwards. Standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tastra::copy {

// What the dialog needs from the main window of its program (both copy programs have one).
class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    virtual std::string HostInterfaceKind() const = 0;
    virtual std::string HostIdentityText() const = 0;
    // The Source Data field.
    virtual void SetDataCaption(const std::string& text) = 0;
    virtual void SetEnableDataTransfer(bool Value) = 0;
    // The link's operations, as the program's build of the link has them; the write takes the
    // program's own keyboard-protect switch.
    virtual void EnableProgress(bool on) = 0;
    virtual bool ReadKeypad(std::string& statusText) = 0;
    virtual bool WriteKeypad() = 0;
    virtual bool CompareWithCopy(bool& passed) = 0;
    // A comparison copy of the source was kept; without one a compare must not read a keypad.
    virtual bool CompareCopyKept() const = 0;
};

struct JobOutcome {
    std::optional<std::string> Result; // the new text of the Results field
    bool Beep = false;                 // the warning beep
    bool NoDevice = false;             // then the "No Device Found" box
    bool Close = false;                // the dialog ends with mrOk
};

// Runs the job of dialog mode `mode` (1 read, 2 compare, 3 write; others do nothing). A read
// fills the Source Data field and sets the lock itself. A compare without a comparison copy
// cannot run: it reads nothing, so that the source stays in the working data file.
JobOutcome RunDialogJob(std::uint8_t mode, ProgressHost& host);

} // namespace tastra::copy
