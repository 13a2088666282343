// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceLink.h"

#include <Folders.h>
#include <Protocol.h>
#include <ScriptReplay.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include <unistd.h>

namespace tastra::link {

namespace {

namespace protocol = tastra::protocol;

constexpr int kDriverWaits = 16;
constexpr int kDriverWaitMs = 250;
constexpr int kStartPolls = 20;
constexpr int kStartPollMs = 500;
constexpr int kIdentifyWaits = 40;
constexpr int kIdentifyWaitMs = 250;
constexpr int kJobTickMs = 100;
constexpr std::int32_t kJobFirstLimit = 100;
constexpr std::int32_t kJobLimitStep = 50;
constexpr std::int32_t kJobMaxLimit = 800;
// The most ticks a wait may add for a file's own waits (about 58 days): a sum that stays in range.
constexpr std::int32_t kJobWaitTicksMax = 50'000'000;
constexpr int kCompareSettleMs = 500;
constexpr int kLockPollMs = 100;
constexpr int kCloseWaits = 50;
constexpr int kCloseWaitMs = 100;

constexpr const char* kIdentifyScript = "StartDev\r\nClearBuffer\r\nGetGen";

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A program that gave its link no observer: nothing is shown, and questions are answered No.
class SilentObserver final : public LinkObserver {
public:
    void Position(int) override {}
    void Hint(const std::string&) override {}
    void SetBusyCursor(bool) override {}
    void Beep() override {}
    void ShowMessage(const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
};

SilentObserver gSilent;

} // namespace

// The job lock for one job: taken by Lock, released when the job ends, except that a read or
// write whose wait ran out keeps it until Padlink's late completion.
class ServiceLink::JobScope {
public:
    JobScope(ServiceLink& link, bool untilCompletion)
        : link_(link), untilCompletion_(untilCompletion) {}
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
    ~JobScope() {
        link_.jobActive_ = false;
        if (!took_ || link_.batch_)
            return;
        if (untilCompletion_ && !link_.status_.Ready)
            link_.lockUntilCompletion_ = true;
        else
            link_.ReleaseJobLock();
    }

    bool Lock() {
        link_.jobActive_ = true;
        took_ = !link_.jobLock_;
        return link_.TakeJobLock() == LockResult::Held;
    }

private:
    ServiceLink& link_;
    bool untilCompletion_;
    bool took_ = false;
};

ServiceLink::ServiceLink(LinkEnvironment& environment, const LinkFlavour& flavour)
    : flavour_(flavour), env_(environment), observer_(&gSilent),
      data_([this](std::string text) { NoteFailure(std::move(text)); }) {}

ServiceLink::~ServiceLink() {
    ReleaseJobLock();
}

void ServiceLink::NoteFailure(std::string text) {
    status_.LastFailure = std::move(text);
    ++failures_;
}

ServiceLink::LockResult ServiceLink::TakeJobLock() {
    if (jobLock_)
        return LockResult::Held;
    std::string path = env_.JobLockFile();
    if (path.empty())
        path = WorkingFile(protocol::kJobLockFile);
    int err = 0;
    std::unique_ptr<LockFile> file = env_.OpenLockFile(path, err);
    if (!file) {
        NoteFailure("Cannot use the lock file " + FileErrorText(path, err));
        return LockResult::Failed;
    }
    for (int waited = 0;; waited += kLockPollMs) {
        err = file->TryLock();
        if (err == 0) {
            jobLock_ = std::move(file);
            // Replies that the job before this one still had on their way must not be taken for
            // replies to the request that follows.
            env_.ProcessMessages();
            return LockResult::Held;
        }
        if (err != EWOULDBLOCK && err != EINTR) {
            NoteFailure("Cannot use the lock file " + FileErrorText(path, err));
            return LockResult::Failed;
        }
        if (waited >= kJobLockWaitMs) {
            NoteFailure(kKeypadInUseText);
            return LockResult::Busy;
        }
        // The windows stay responsive while another program's job ends.
        env_.Sleep(kLockPollMs);
        env_.ProcessMessages();
    }
}

void ServiceLink::ReleaseJobLock() {
    jobLock_.reset();
    lockUntilCompletion_ = false;
}

bool ServiceLink::BeginJobBatch() {
    if (TakeJobLock() != LockResult::Held)
        return false;
    batch_ = true;
    return true;
}

void ServiceLink::EndJobBatch() {
    batch_ = false;
    if (!lockUntilCompletion_)
        ReleaseJobLock();
}

bool ServiceLink::BindService(LinkObserver* observer) {
    observer_ = observer ? observer : &gSilent;
    observer_->SetBusyCursor(true);
    const std::filesystem::path program(env_.ProgramFile());
    status_.ProgramFolder = program.parent_path().string();
    // A program file that cannot be found must not make the root folder the program folder.
    if (status_.ProgramFolder.empty())
        status_.ProgramFolder = ".";
    if (status_.ProgramFolder.back() != '/')
        status_.ProgramFolder += '/';
    status_.WorkingFolder = env_.WorkingFolder();
    if (status_.WorkingFolder.empty())
        status_.WorkingFolder = status_.ProgramFolder;
    data_.SetFolder(status_.WorkingFolder);
    status_.DriverLoaded = false;

    // Beside the program in the build tree; installed, in the prefix's libexec/tastra/.
    const std::string serviceFile =
        folders::ServiceProgramPath(status_.ProgramFolder, kServiceProgram);
    if (!FileExists(serviceFile)) {
        NoteFailure(std::string("Cannot find file ") + kServiceProgram);
        return false;
    }
    {
        // The lock keeps two programs that find no window from each starting a Padlink, and it
        // is held by a program closing Padlink until its window has gone: a Padlink that is
        // ending takes no request. When another program's job holds the lock for longer, its
        // Padlink is the one to use.
        const std::string before = status_.LastFailure;
        const FailureMark mark = failures_;
        JobScope job(*this, false);
        const bool locked = job.Lock();
        auto window = env_.FindWindow(protocol::kServiceTitle);
        if (window) {
            status_.LastFailure = before;
            failures_ = mark;
            // A Padlink started for another working folder reads its scripts and writes its
            // results there: this program's files would never reach it, and it would replay
            // another program's data into the keypad.
            if (const auto folder = env_.WindowFolder(*window);
                folder && !SameFolder(*folder, status_.WorkingFolder)) {
                NoteFailure(std::string(kKeypadInUseText) +
                            ": Padlink is running for the "
                            "working folder " +
                            *folder + ", not " + status_.WorkingFolder);
                return false;
            }
        } else {
            if (!locked)
                return false;
            const std::uint32_t startError = env_.StartProgram(serviceFile, status_.WorkingFolder);
            for (int poll = 0; poll < kStartPolls && !window; ++poll) {
                env_.Sleep(kStartPollMs);
                window = env_.FindWindow(protocol::kServiceTitle);
            }
            if (!window) {
                NoteFailure(serviceFile + ".exe cannot be loaded [" + std::to_string(startError) +
                            "]");
                return false;
            }
        }
        status_.ServiceWindow = *window;
    }
    status_.ControlMessage = env_.RegisterMessage(protocol::kControlMessageName);
    if (status_.ControlMessage == 0) {
        NoteFailure("Cannot register windows message");
        return false;
    }
    // Until this program closes, no other program's close ends the Padlink it uses.
    env_.MarkServiceUser(true);
    return true;
}

bool ServiceLink::ServiceGone() {
    return !status_.ServiceWindow.empty() &&
           env_.FindWindow(protocol::kServiceTitle) != status_.ServiceWindow;
}

void ServiceLink::SendRequest(WParam request) {
    status_.CompletionValue = 0;
    runCheckFailed_ = false;
    runPortLost_ = false;
    quickBroken_.reset();
    reportedUnread_.clear();
    env_.Broadcast(status_.ControlMessage, request, 0);
}

bool ServiceLink::LoadPortDriver() {
    JobScope job(*this, false);
    if (!job.Lock())
        return false;
    status_.Ready = false;
    SendRequest(protocol::kLoadVxd);
    for (int wait = 0; wait < kDriverWaits && !status_.Ready; ++wait) {
        env_.Sleep(kDriverWaitMs);
        env_.ProcessMessages();
    }
    if (!status_.Ready) {
        NoteFailure("Cannot load PS/2 driver Portgate.VxD");
        return false;
    }
    // A refused run leaves its own text; the driver is not known to be open.
    if (RunRefused())
        return false;
    status_.DriverLoaded = true;
    return true;
}

std::optional<long> ServiceLink::KeypadAnnouncements() {
    // Padlink answers from inside the broadcast, so the answer is normally here when it returns.
    constexpr int kAnnouncementWaits = 20;
    constexpr int kAnnouncementWaitMs = 50;
    announcements_.reset();
    env_.Broadcast(status_.ControlMessage, protocol::kAskAnnouncements, 0);
    for (int wait = 0; wait < kAnnouncementWaits && !announcements_; ++wait) {
        env_.ProcessMessages();
        if (!announcements_)
            env_.Sleep(kAnnouncementWaitMs);
    }
    return announcements_;
}

bool ServiceLink::RunRefused() const {
    return runPortLost_ || status_.CompletionValue == protocol::kRunRefusedUsbTarget ||
           status_.CompletionValue == protocol::kRunRefusedUsbData;
}

void ServiceLink::HandleServiceReply(WParam code, LParam value) {
    // The value comes from any process of this user; keep it in range before doing sums on it.
    const auto clamped = static_cast<std::int32_t>(std::clamp<LParam>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    if (code == protocol::kProgress) {
        ShowProgress(clamped, 100);
        status_.ProgressSeen = true;
    } else if (code == protocol::kAnnouncements) {
        announcements_ = clamped;
    } else if (code == protocol::kCompare) {
        // The run's check comes before its completion.
        runCheckFailed_ = value != 0;
    } else if (code == protocol::kFinished) {
        status_.ProgressSeen = true;
        if (value != 1)
            observer_->SetBusyCursor(false);
        status_.CompletionValue = value;
        RunEnded();
        ShowProgress(100, 100);
        if (value == protocol::kRunRefusedUsbTarget) {
            observer_->Beep();
            NoteFailure("Cannot copy PS/2 to USB");
        } else if (value == protocol::kRunRefusedUsbData) {
            observer_->Beep();
            NoteFailure("Cannot copy USB to PS/2");
        }
    } else if (code == protocol::kKeyUnread) {
        // Only a read of this program's is outstanding while it waits, so the key is its. A read
        // has at most two marks for each key index and layer.
        constexpr std::size_t kMostMarks = 2 * 2 * 256;
        if (!status_.Ready && reportedUnread_.size() < kMostMarks)
            reportedUnread_.push_back(
                UnreadKey{static_cast<std::uint8_t>(value & 0xFF), (value >> 8) == 2 ? 2 : 1});
    } else if (code == protocol::kQuickReadBroken) {
        if (!status_.Ready)
            quickBroken_ = clamped;
    } else if (code == protocol::kPortLost) {
        // Padlink gave the run up and sends no completion for it: the job ends here, failed.
        // Only a request of this program's is outstanding while it waits, so the notice is its.
        if (status_.Ready)
            return;
        observer_->SetBusyCursor(false);
        runPortLost_ = true;
        RunEnded();
        NoteFailure(kPortLostText);
    }
}

void ServiceLink::RunEnded() {
    status_.Ready = true;
    if (lockUntilCompletion_ && !batch_)
        ReleaseJobLock();
    lockUntilCompletion_ = false;
}

void ServiceLink::ShowProgress(std::int32_t done, std::int32_t total) {
    if (!status_.ProgressEnabled || total == 0)
        return;
    const auto percent = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{done} * 100 / total, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
    if (percent != hintPercent_) {
        hintPercent_ = percent;
        char hint[32];
        std::snprintf(hint, sizeof hint, "%4.1f seconds", progressTicks_ * 0.1);
        observer_->Hint(hint);
    }
    if (percent != barPosition_) {
        barPosition_ = percent;
        observer_->Position(percent);
    }
}

void ServiceLink::CloseService() {
    if (status_.ServiceWindow.empty())
        return;
    // Closing has no text of its own: the last failure stays what the user is shown.
    const std::string errorText = status_.LastFailure;
    const FailureMark mark = failures_;
    const bool took = !jobLock_;
    const LockResult lock = TakeJobLock();
    status_.LastFailure = errorText;
    failures_ = mark;
    // Whoever closes after this looks for other users under the lock and no longer sees this
    // program among them.
    env_.MarkServiceUser(false);
    if (lock == LockResult::Busy)
        return;
    // Another program's window still uses Padlink (Mirrorpad binds once and keeps it): it
    // closes Padlink when it ends.
    if (env_.OtherServiceUsers()) {
        if (took && !batch_)
            ReleaseJobLock();
        return;
    }
    // A lock file that cannot be used must not keep Padlink running after its last client.
    env_.SendClose(status_.ServiceWindow);
    // Padlink hands the port back before it ends (about a second); the lock stays with this
    // program until its window has gone, so that the next program starts a Padlink of its own
    // instead of sending requests to one that is ending.
    for (int wait = 0;
         wait < kCloseWaits && env_.FindWindow(protocol::kServiceTitle) == status_.ServiceWindow;
         ++wait) {
        env_.Sleep(kCloseWaitMs);
        env_.ProcessMessages();
    }
    if (took && !batch_)
        ReleaseJobLock();
}

bool ServiceLink::IdentifyKeypad(std::optional<protocol::KeypadIdentity>& identity) {
    if (!JobMayStart())
        return false;
    JobScope job(*this, false);
    if (!job.Lock())
        return false;
    ShowProgress(0, 100);
    observer_->SetBusyCursor(true);
    if (const int err = WriteFileReplacing(WorkingFile(protocol::kJobScriptFile), kIdentifyScript);
        err != 0) {
        NoteFailure(data_.FullFolderNamed("Can't open file cfgTSaa.txt", err));
        observer_->SetBusyCursor(false);
        return false;
    }
    status_.Ready = false;
    // An empty status file, so that a run that writes none is not decoded from an old one.
    const std::string statusFile = WorkingFile(protocol::kStatusFile);
    if (const int err = WriteFileReplacing(statusFile, ""); err != 0) {
        // Errors that only show when the data reaches the disk are the close failures.
        NoteFailure(data_.FullFolderNamed(err == EIO || err == ENOSPC || err == EDQUOT
                                              ? "Can't close file cfgTSsc.txt"
                                              : "Can't open file cfgTSsc.txt",
                                          err));
        status_.Ready = true;
        observer_->SetBusyCursor(false);
        return false;
    }
    SendRequest(protocol::kRunScript);
    identity.reset();
    for (int wait = 0; wait < kIdentifyWaits && !status_.Ready; ++wait) {
        env_.Sleep(kIdentifyWaitMs);
        env_.ProcessMessages();
    }
    if (!status_.Ready) {
        NoteFailure("Timed Out....");
        observer_->SetBusyCursor(false);
        status_.Ready = true;
        return false;
    }
    if (RunRefused())
        return false;
    return DecodeIdentity(identity, statusFile, true);
}

bool ServiceLink::RunJobWait(const protocol::ReplayWaits& replayWaits) {
    progressTicks_ = 0;
    status_.ProgressSeen = false;
    // A replayed file's own waits send no progress: the first limit and the hard limit allow for
    // all of them, and the time that progress buys for its longest one.
    const auto ticksOf = [](std::int64_t steps) {
        const std::int64_t ticks = (steps * protocol::kScriptStepMs + kJobTickMs - 1) / kJobTickMs;
        return static_cast<std::int32_t>(std::min<std::int64_t>(ticks, kJobWaitTicksMax));
    };
    const std::int32_t allTicks = ticksOf(replayWaits.TotalSteps);
    const std::int32_t limitStep = kJobLimitStep + ticksOf(replayWaits.LongestSteps);
    const std::int32_t maxLimit = kJobMaxLimit + allTicks;
    std::int32_t limit = kJobFirstLimit + allTicks;
    while (!status_.Ready && progressTicks_ < limit) {
        env_.Sleep(kJobTickMs);
        ++progressTicks_;
        env_.ProcessMessages();
        // A Padlink that has gone (closed, or killed) sends no completion: waiting out the
        // limit would only hide why the job failed.
        if (!status_.Ready && ServiceGone())
            return false;
        // Progress near the end of the wait buys more time, up to the hard limit. The flag stays
        // set after a raise, so progress seen on the last tick raises the limit twice.
        if (status_.ProgressSeen && limit < maxLimit) {
            if (limit - progressTicks_ < limitStep)
                limit += limitStep;
            else
                status_.ProgressSeen = false;
        }
    }
    return true;
}

bool ServiceLink::SendJobAndWait(WParam request, const protocol::ReplayWaits& replayWaits) {
    status_.Ready = false;
    ShowProgress(0, 100);
    observer_->SetBusyCursor(true);
    SendRequest(request);
    const bool serviceStayed = RunJobWait(replayWaits);
    if (status_.Ready)
        return !RunRefused();
    const std::string job =
        request == protocol::kReadTs || request == protocol::kQuickRead ? "read" : "write";
    if (!serviceStayed) {
        // Nothing is outstanding any more: no completion will come from a Padlink that has gone.
        status_.Ready = true;
        observer_->SetBusyCursor(false);
        NoteFailure("Padlink ended during the " + job + " (closed or killed)");
    } else {
        NoteFailure("Padlink did not finish the " + job + " within " +
                    std::to_string(progressTicks_ * kJobTickMs / 1000) + " s");
    }
    return false;
}

bool ServiceLink::JobMayStart() {
    if (jobActive_) {
        NoteFailure("Another job of this program is still running");
        return false;
    }
    if (!status_.Ready) {
        NoteFailure("Padlink has not finished the last job yet");
        return false;
    }
    return true;
}

bool ServiceLink::ReadKeypad(std::string& statusText, const std::string& expectedIdentity,
                             bool keepPartial, bool quick) {
    if (!JobMayStart())
        return false;
    JobScope job(*this, true);
    if (!job.Lock())
        return false;
    // As the status file before an identification: a Padlink that cannot write this read's
    // data file must not leave an older one to be taken for it.
    const std::string dataFile = WorkingFile(protocol::kDataFile);
    data_.Forget();
    status_.UnreadKeys.clear();
    status_.PartialRead = false;
    status_.QuickReadBroken = false;
    if (::unlink(dataFile.c_str()) != 0 && errno != ENOENT) {
        NoteFailure("Cannot remove the old data file " + FileErrorText(dataFile, errno));
        return false;
    }
    if (!SendJobAndWait(quick ? protocol::kQuickRead : protocol::kReadTs, {}))
        return false;
    if (quickBroken_) {
        status_.QuickReadBroken = true;
        const long key = *quickBroken_;
        NoteFailure(key == 0
                        ? std::string(kQuickReadBrokenText) + " the general record"
                        : std::string(kQuickReadBrokenText) + " key " + std::to_string(key & 0xFF) +
                              ", layer " + std::to_string((key >> 8) == 2 ? 2 : 1));
        ::unlink(dataFile.c_str());
        return false;
    }
    std::string content;
    const int err = ReadDataFile(dataFile, content);
    const std::string missing = err == ENOENT ? "no data file was written"
                                : err != 0    ? "the data file " + FileErrorText(dataFile, err)
                                              : MissingFromRead(content, reportedUnread_);
    if (!missing.empty()) {
        status_.UnreadKeys = UnreadKeys(content, reportedUnread_);
        // Whatever did arrive must not be saved, or written into keypads as their source,
        // unless the user asked for the keys that did arrive, with those that did not listed.
        const auto partial = keepPartial ? PartialReadText(content, reportedUnread_) : std::nullopt;
        if (!partial || WriteFileReplacing(dataFile, *partial) != 0) {
            ::unlink(dataFile.c_str());
            NoteFailure("Incomplete read: " + missing);
            return false;
        }
        content = *partial;
    }
    data_.Remember(content);
    statusText = "Loaded at " + env_.CurrentTimeAndDate();
    std::optional<protocol::KeypadIdentity> identity;
    if (!expectedIdentity.empty() && DecodeIdentity(identity, dataFile, false) &&
        identity->Text() != expectedIdentity) {
        ::unlink(dataFile.c_str());
        NoteFailure("Incomplete read: the data read is damaged: its general record gives \"" +
                    identity->Text() + "\", the keypad identified as \"" + expectedIdentity + "\"");
        return false;
    }
    if (!missing.empty()) {
        status_.PartialRead = true;
        NoteFailure("Incomplete read: " + missing);
        return false;
    }
    return true;
}

bool ServiceLink::WriteKeypad(bool protect) {
    // Until the request goes out, a failure is a refusal: nothing reached the keypad.
    status_.WriteRefused = true;
    if (!JobMayStart())
        return false;
    JobScope job(*this, true);
    if (!job.Lock())
        return false;
    // The replay starts by erasing the keypad, so a file that would end it part-way, or that is
    // not the data this program loaded, is refused before anything is sent. A missing file is
    // reported below, after the protection step, as it always was.
    protocol::ReplayWaits replayWaits;
    if (FileExists(WorkingFile(protocol::kDataFile))) {
        std::string content;
        if (!data_.ReadOwn(content))
            return false;
        if (const std::string fault = protocol::CheckReplay(content); !fault.empty()) {
            NoteFailure(fault);
            return false;
        }
        replayWaits = protocol::WaitsOfReplay(content);
    }
    // Without the protection step the file goes into the keypad as it is.
    if (flavour_.ProtectStep) {
        if (!ProtectWorkingData(protect) &&
            !observer_->AskYesNo("DEZiri", "Cannot protect/unprotect Tastra keyboard, continue?")) {
            NoteFailure(kCannotProtectText);
            return false;
        }
    }
    if (!FileExists(WorkingFile(protocol::kDataFile))) {
        NoteFailure("Data file has been deleted, cannot save");
        return false;
    }
    status_.WriteRefused = false;
    if (!SendJobAndWait(protocol::kCopy, replayWaits))
        return false;
    if (runCheckFailed_) {
        NoteFailure(kWriteNotTakenText);
        return false;
    }
    return true;
}

bool ServiceLink::DecodeIdentity(std::optional<protocol::KeypadIdentity>& identity,
                                 const std::string& fileName, bool fromCapture) {
    identity = data_.DecodeIdentity(fileName, fromCapture);
    return identity.has_value();
}

bool ServiceLink::OpenDataFile(const std::string& path, std::string& fileName) {
    ShowProgress(0, 100);
    status_.DataFilePath = data_.DataFile();
    env_.ProcessMessages();
    if (!data_.Open(path, flavour_.WritableWorkingCopy, fileName))
        return false;
    ShowProgress(100, 100);
    status_.Ready = true;
    return true;
}

bool ServiceLink::MaySave() {
    if (!flavour_.SaveAllowed || !status_.Ready || jobActive_)
        return false;
    if (!FileExists(data_.DataFile())) {
        NoteFailure("Data file has been deleted, cannot save");
        return false;
    }
    return true;
}

bool ServiceLink::SaveDataFile(const std::string& path, std::string& fileName) {
    if (!MaySave())
        return false;
    ShowProgress(0, 100);
    status_.DataFilePath = data_.DataFile();
    if (!data_.Save(path, fileName))
        return false;
    ShowProgress(100, 100);
    return true;
}

bool ServiceLink::KeepCompareCopy() {
    env_.ProcessMessages();
    env_.Sleep(kCompareSettleMs);
    env_.ProcessMessages();
    const WorkingData::CopyResult result = data_.KeepCompareCopy();
    status_.CompareCopyKept = data_.CompareCopyKept();
    if (result == WorkingData::CopyResult::Kept)
        return true;
    observer_->Beep();
    if (result == WorkingData::CopyResult::Failed && SystemErrorFromErrno(data_.CopyError()) == 5)
        observer_->ShowMessage("Error, cannot perform file copy necessary for "
                               "comparison.\nPerhaps the file cfgTScmp.txt is in use?");
    return false;
}

bool ServiceLink::CompareWithCopy(bool& passed) {
    if (!status_.Ready || jobActive_ || !status_.CompareCopyKept)
        return false;
    if (!data_.CanCompare())
        return false;
    ShowProgress(0, 100);
    observer_->SetBusyCursor(true);
    const std::optional<bool> match = data_.CompareWithCopy();
    observer_->SetBusyCursor(false);
    if (!match)
        return false;
    passed = *match;
    if (passed)
        ShowProgress(100, 100);
    return true;
}

bool ServiceLink::RestoreFromCompareCopy() {
    return data_.RestoreFromCompareCopy();
}

bool ServiceLink::ProtectWorkingData(bool protect) {
    return data_.Protect(protect);
}

bool ServiceLink::SetProtectFlags(const std::string& fileName, bool protect) {
    return data_.SetProtectFlags(fileName, protect);
}

} // namespace tastra::link
