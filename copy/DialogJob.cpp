#include "DialogJob.h"

namespace tastra::copy {

JobOutcome RunDialogJob(std::uint8_t mode, ProgressHost& host) {
    JobOutcome outcome;
    switch (mode) {
    case 1: { // read
        std::string statusText;
        const bool read = host.ReadKeypad(statusText);
        host.SetDataCaption(read ? statusText : std::string());
        host.SetEnableDataTransfer(read);
        outcome.Close = true;
        break;
    }
    case 2: { // compare: the dialog stays open for the next keypad
        std::string statusText;
        bool passed = false;
        if (host.CompareCopyKept() && host.ReadKeypad(statusText) && host.CompareWithCopy(passed))
            outcome.Result = passed ? "Pass" : "Fail";
        else
            outcome.Beep = true;
        break;
    }
    case 3: // write: whatever failed, the user is told that no device was found
        if (!host.WriteKeypad()) {
            outcome.Beep = true;
            outcome.NoDevice = true;
        }
        outcome.Close = true;
        break;
    default:
        break;
    }
    return outcome;
}

} // namespace tastra::copy
