#include "CopyCommands.h"

#include <DataFiles.h>
#include <Folders.h>

namespace tastra::copy {

namespace {

constexpr const char* kReadmeFile = "readme.rtf";

constexpr const char* kOtherModel =
    "Cannot overwrite existing macro, new macro is for another Tastra keyboard type";
constexpr const char* kSourceLost =
    "The source data could not be put back after the comparison.\nThe data now loaded is that "
    "of the last keypad compared, not the source.\nRead or open the source again before "
    "writing.";

} // namespace

class CopyCommands::CommandScope {
public:
    explicit CommandScope(bool& running) : running_(running), owner_(!running) { running_ = true; }
    ~CommandScope() {
        if (owner_)
            running_ = false;
    }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;
    // False for a command started while another runs: it must do nothing.
    bool First() const { return owner_; }

private:
    bool& running_;
    const bool owner_;
};

void CopyCommands::BindOnce(bool reportFailure) {
    const bool bound = link_.BindService(view_.LinkOwner(), view_.LinkProgressBar());
    BindAttempted = true;
    if (!bound && reportFailure)
        view_.ShowBox(link_.LinkErrorText + "[Interface Initialization]", false);
}

bool CopyCommands::PrepareLink(bool reportBindFailure) {
    link_.EnableProgress(false);
    // A Padlink that has gone since is found or started again; the driver is then loaded anew.
    if (!BindAttempted || link_.ServiceGone())
        BindOnce(reportBindFailure);
    if (!link_.DriverLoaded && !link_.LoadPortDriver()) {
        view_.ShowBox("Device Not Found", false);
        IdentityText.clear();
        view_.ArrowCursor();
        return false;
    }
    return true;
}

void CopyCommands::ReadSource() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(false))
        return;
    SourceIdentified = link_.IdentifyKeypad(IdentityText);
    if (!SourceIdentified)
        IdentityText = "Cannot identify Tastra";
    view_.SetDeviceCaption(IdentityText);
    view_.ShowProgressDialog(ModeRead);
}

void CopyCommands::OpenSourceFile() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    view_.SetSourceHint("");
    if (BindAttempted)
        view_.SetSourceHint(link_.LinkErrorText);
    else
        BindOnce(true);
    std::string fileName;
    if (link_.OpenDataFile(fileName)) {
        view_.SetDataCaption(fileName);
        std::string identity;
        link_.DecodeIdentity(identity, fileName, false);
        view_.SetDeviceCaption(identity);
        view_.SetEnableDataTransfer(true);
    } else {
        view_.Beep();
        view_.SetDataCaption("");
        view_.SetEnableDataTransfer(false);
    }
    view_.ArrowCursor();
}

void CopyCommands::SaveSourceFile() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    std::string fileName;
    if (!link_.SaveDataFile(fileName))
        view_.Beep();
}

void CopyCommands::WriteDestination() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(false))
        return;
    link_.IdentifyKeypad(IdentityText);
    if (IdentityText.empty()) {
        view_.ShowBox("Device Not Found", true);
        return;
    }
    if (!link::SameKeypadModel(view_.DeviceCaption(), IdentityText)) {
        view_.Beep();
        view_.ShowBox(kOtherModel, true);
        return;
    }
    // From now on the Device Type field shows the destination, revision included.
    view_.SetDeviceCaption(IdentityText);
    view_.ShowProgressDialog(ModeWrite);
}

void CopyCommands::Compare() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(true))
        return;
    if (!SourceIdentified)
        SourceIdentified = link_.IdentifyKeypad(IdentityText);
    if (!SourceIdentified)
        IdentityText = "Cannot identify Tastra";
    view_.SetDeviceCaption(IdentityText);
    // Reading the keypads under test overwrites the working data file. Without the copy the
    // dialog's compare reads nothing, so the source stays where it is.
    link_.KeepCompareCopy();
    keypadReadSinceCopy_ = false;
    view_.ClearCompareResult();
    view_.ShowProgressDialog(ModeCompare);
    if (!link_.RestoreFromCompareCopy() && keypadReadSinceCopy_) {
        // The working data file now holds a compared keypad's data (or what is left of a failed
        // read): a write must not send it as the source, so the source has to be read or opened
        // again.
        view_.ShowBox(kSourceLost, false);
        view_.SetEnableDataTransfer(false);
    }
}

bool CopyCommands::ReadKeypad(std::string& statusText) {
    // Even a read that fails may have replaced the working data file.
    keypadReadSinceCopy_ = true;
    return link_.ReadKeypad(statusText);
}

JobOutcome CopyCommands::RunDialogJob(std::uint8_t mode) {
    JobOutcome outcome;
    switch (mode) {
    case ModeRead: {
        std::string statusText;
        const bool read = ReadKeypad(statusText);
        view_.SetDataCaption(read ? statusText : std::string());
        view_.SetEnableDataTransfer(read);
        outcome.Close = true;
        break;
    }
    case ModeCompare: { // the dialog stays open for the next keypad
        std::string statusText;
        bool passed = false;
        if (link_.CompareCopyKept && ReadKeypad(statusText) && link_.CompareWithCopy(passed))
            outcome.Result = passed ? "Pass" : "Fail";
        else
            outcome.Beep = true;
        break;
    }
    case ModeWrite: // whatever failed, the user is told that no device was found
        if (!link_.WriteKeypad(KeyboardProtect)) {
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

void CopyCommands::Instructions() {
    // Before binding there is no program folder, and the bare name is tried in the current one.
    const std::string& folder = link_.ProgramFolder;
    if (!view_.OpenDocument(folder.empty() ? kReadmeFile
                                           : folders::CompanionPath(folder, kReadmeFile)))
        view_.Beep();
}

} // namespace tastra::copy
