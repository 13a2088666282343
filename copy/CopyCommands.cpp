// SPDX-License-Identifier: GPL-3.0-or-later
#include "CopyCommands.h"

#include <Folders.h>

namespace tastra::copy {

namespace {

constexpr const char* kReadmeFile = "readme.rtf";
constexpr const char* kNoDeviceText = "No Device Found";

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
    const link::JobOutcome bound = jobs_.Bind(view_.LinkObserver());
    BindAttempted = true;
    if (!bound.Ok && reportFailure)
        view_.ShowBox(bound.Detail + "[Interface Initialization]", false);
}

bool CopyCommands::PrepareLink(bool reportBindFailure) {
    jobs_.EnableProgress(false);
    // A Padlink that has gone since is found or started again; the driver is then loaded anew.
    if (!BindAttempted || jobs_.ServiceGone())
        BindOnce(reportBindFailure);
    if (const link::JobOutcome loaded = jobs_.LoadDriver(); !loaded.Ok) {
        view_.ShowBox(loaded.Error, false);
        IdentityText.clear();
        identity_.reset();
        view_.ArrowCursor();
        return false;
    }
    return true;
}

void CopyCommands::IdentifySource() {
    const link::JobOutcome source = jobs_.Identify(identity_);
    SourceIdentified = source.Ok;
    IdentityText = protocol::IdentityText(identity_);
    if (!SourceIdentified) {
        IdentityText = source.Error;
        identity_.reset();
    }
}

void CopyCommands::ShowDevice(const std::optional<protocol::KeypadIdentity>& identity,
                              const std::string& text) {
    deviceIdentity_ = identity;
    view_.SetDeviceCaption(text);
}

void CopyCommands::ReadSource() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(false))
        return;
    IdentifySource();
    ShowDevice(identity_, IdentityText);
    view_.ShowProgressDialog(ModeRead);
}

void CopyCommands::OpenSourceFile() {
    OpenSource(std::nullopt);
}

void CopyCommands::OpenGivenSourceFile(const std::string& path) {
    OpenSource(path);
}

void CopyCommands::OpenSource(const std::optional<std::string>& given) {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    view_.SetSourceHint("");
    if (BindAttempted)
        view_.SetSourceHint(jobs_.Status().LastFailure);
    else
        BindOnce(true);
    std::string fileName;
    std::optional<protocol::KeypadIdentity> identity;
    const std::optional<std::string> chosen =
        given ? given
              : view_.ChooseOpenFile(link::kOpenDialogTitle, link::kDataFileFilter,
                                     jobs_.Flavour().OpenStart);
    const link::JobOutcome opened =
        chosen ? jobs_.Open(*chosen, fileName, identity) : link::JobOutcome{};
    if (opened.Ok) {
        view_.SetDataCaption(fileName);
        ShowDevice(identity, protocol::IdentityText(identity));
        view_.SetEnableDataTransfer(true);
    } else {
        view_.Beep();
        view_.SetDataCaption("");
        view_.SetEnableDataTransfer(false);
        if (given)
            view_.ShowBox(std::string(link::kCannotOpenText) + " " + *given +
                              (opened.Detail.empty() ? "" : ": " + opened.Detail),
                          true);
    }
    view_.ArrowCursor();
}

void CopyCommands::SaveSourceFile() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    // The user is asked for a name only when the data may be saved; a cancel beeps as a failure.
    if (!jobs_.MaySave().Ok) {
        view_.Beep();
        return;
    }
    const std::optional<std::string> chosen =
        view_.ChooseSaveFile(link::kSaveDialogTitle, link::kDataFileFilter);
    std::string fileName;
    if (!chosen || !jobs_.Save(*chosen, fileName).Ok)
        view_.Beep();
}

void CopyCommands::WriteDestination() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(false))
        return;
    const link::JobOutcome destination = jobs_.IdentifyDestination(identity_, deviceIdentity_);
    IdentityText = protocol::IdentityText(identity_);
    if (!destination.Ok) {
        // A keypad that answered, but is of another model, also gets the warning sound.
        if (!IdentityText.empty())
            view_.Beep();
        view_.ShowBox(destination.Error, true);
        return;
    }
    // From now on the Device Type field shows the destination, revision included.
    ShowDevice(identity_, IdentityText);
    view_.ShowProgressDialog(ModeWrite);
}

void CopyCommands::Compare() {
    const CommandScope command(commandRunning_);
    if (!command.First())
        return;
    if (!PrepareLink(true))
        return;
    if (!SourceIdentified)
        IdentifySource();
    ShowDevice(identity_, IdentityText);
    // Reading the keypads under test overwrites the working data file. Without the copy the
    // dialog's compare reads nothing, so the source stays where it is.
    compare_.emplace(jobs_);
    compare_->Begin();
    view_.ClearCompareResult();
    view_.ShowProgressDialog(ModeCompare);
    const bool restored = compare_->End().Ok;
    const bool replaced = compare_->SourceReplaced();
    compare_.reset();
    if (!restored && replaced) {
        // The working data file now holds a compared keypad's data (or what is left of a failed
        // read): a write must not send it as the source, so the source has to be read or opened
        // again.
        view_.ShowBox(kSourceLost, false);
        view_.SetEnableDataTransfer(false);
    }
}

DialogOutcome CopyCommands::RunDialogJob(std::uint8_t mode) {
    DialogOutcome outcome;
    switch (mode) {
    case ModeRead: {
        std::string statusText;
        const link::ReadingOutcome read = jobs_.Read(statusText);
        view_.SetDataCaption(read.Ok ? statusText : std::string());
        view_.SetEnableDataTransfer(read.Ok);
        // A read that missed keys names them, so that the technician knows which keys of the
        // source to look at before reading it again.
        if (!read.Ok && !read.UnreadKeys.empty()) {
            outcome.Beep = true;
            outcome.BoxText = read.Detail;
        }
        outcome.Close = true;
        break;
    }
    case ModeCompare: { // the dialog stays open for the next keypad
        const link::CompareOutcome compared =
            compare_ ? compare_->CompareKeypad() : link::CompareOutcome();
        if (compared.Ok)
            outcome.Result = compared.Passed ? "Pass" : "Fail";
        else
            outcome.Beep = true;
        break;
    }
    case ModeWrite:
        // A write that reached the keypad and failed there tells that no device was found; one
        // refused before anything was sent says why (the data file's line and what is wrong
        // with it, another program's job), since no keypad is to blame.
        if (const link::JobOutcome written = jobs_.Write(KeyboardProtect); !written.Ok) {
            outcome.Beep = true;
            outcome.BoxText = written.Refused ? written.Detail : kNoDeviceText;
        }
        outcome.Close = true;
        break;
    default:
        break;
    }
    return outcome;
}

void CopyCommands::Instructions(const std::string& programFile) {
    // The program's own folder is known from the start, whether or not a job has bound the
    // service yet: the instructions open before the first job too.
    const std::string& bound = jobs_.Status().ProgramFolder;
    const std::string folder = bound.empty() ? folders::ProgramFolderOf(programFile) : bound;
    if (!view_.OpenDocument(folders::CompanionPath(folder, kReadmeFile)))
        view_.Beep();
}

} // namespace tastra::copy
