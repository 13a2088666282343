// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedPort.h"

#include <ByteText.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tastra::portgate {

// The keypad reads its image file and plug mark through folder_ at each load and plug look, so it
// follows the folder as it is then rather than as it was at construction.
SimulatedPort::SimulatedPort(std::filesystem::path portFolder, const Clock& clock, Reporter report)
    : folder_(std::move(portFolder)), report_(std::move(report)),
      keypad_([this] { return folder_.PluggedImage(); }, clock) {
    keypad_.FollowPlug([this] { return folder_.PlugMark(); });
}

// Closing the locked in-use file lets another program open the port once this object is gone.
SimulatedPort::~SimulatedPort() {
    LetGo();
}

namespace {

// EWOULDBLOCK is the usual answer of a non-blocking flock on a held lock, so only other errors get
// their text appended.
std::string BusyText(const std::filesystem::path& portFolder, int error) {
    return portFolder.string() + ": device busy: another program has it open" +
           (error == EWOULDBLOCK ? "" : std::string(" (") + std::strerror(error) + ")");
}

} // namespace

std::optional<std::string> SimulatedPortBusy(const std::filesystem::path& portFolder) {
    // No O_CREAT: asking whether the port is busy never creates the in-use file.
    const int fd = ::open((portFolder / kInUseFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt; // never opened, or not openable: nobody holds it
    std::optional<std::string> busy;
    // The lock is dropped again by the close below; success only means nobody held it at that
    // moment.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        busy = BusyText(portFolder, errno);
    ::close(fd);
    return busy;
}

bool SimulatedPort::Claim() {
    // A later Open in this program reuses the lock it already holds.
    if (inUse_ >= 0)
        return true;
    const std::string path = (folder_.Path() / kInUseFile).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A folder that cannot take the file cannot hold a keypad either; the driver still
        // opens, as it always did, and nothing answers.
        return true;
    }
    // Non-blocking, so an Open while another program holds the port fails at once instead of
    // waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string busy = BusyText(folder_.Path(), errno);
        ::close(fd);
        if (report_)
            report_(busy);
        return false;
    }
    // The descriptor is kept open because closing it would release the lock.
    inUse_ = fd;
    return true;
}

void SimulatedPort::LetGo() {
    if (inUse_ >= 0)
        ::close(inUse_);
    inUse_ = -1;
}

Handle SimulatedPort::Open() {
    // Another user's folder does not open, as a port that another program holds does not.
    if (const auto owner = folder_.OtherOwner()) {
        if (report_)
            report_(*owner);
        return kInvalidHandle;
    }
    try {
        folder_.EnsureReady();
    } catch (const ImageError&) {
        // An unwritable folder holds no keypad; the driver itself still opens.
    }
    if (!Claim())
        return kInvalidHandle;
    // Powering up reloads the image, so the open-fails check below sees the keypad plugged in now.
    keypad_.PowerUp();
    if (keypad_.Fault(FaultKind::kOpenFails)) {
        // Earlier handles still need the port, so the lock is released only when none is open.
        if (handles_.empty())
            LetGo();
        return kInvalidHandle;
    }
    // The fetch-fails count starts again at each Open: with fetch-fails 3, the first two fetches
    // work and the third and later fail.
    fetches_ = 0;
    loaded_ = true;
    // Handles start at 1 and only grow, so a closed handle is not handed out again.
    Handle handle = nextHandle_++;
    handles_.insert(handle);
    return handle;
}

void SimulatedPort::RecordController(std::uint8_t command) const {
    try {
        SavePortFile(folder_.Path() / kControllerFile, protocol::ShortForm(command) + "\n");
    } catch (const ImageError&) {
        // The record is for onlookers; the controller works without it.
    }
}

bool SimulatedPort::Close(Handle handle) {
    if (handles_.erase(handle) != 1)
        return false;
    if (handles_.empty())
        LetGo();
    return true;
}

// The lock is released even when nothing is loaded; false only says no Open happened since the
// last Unload.
bool SimulatedPort::Unload() {
    LetGo();
    if (!loaded_)
        return false;
    loaded_ = false;
    // Every handle is forgotten, so calls with them now fail Known.
    handles_.clear();
    keypad_.Clear();
    return true;
}

bool SimulatedPort::ClaimPort(Handle handle) {
    if (!Known(handle))
        return false;
    portClaimed_ = true;
    return true;
}

bool SimulatedPort::ReleasePort(Handle handle) {
    if (!Known(handle))
        return false;
    portClaimed_ = false;
    return true;
}

bool SimulatedPort::FlushReceive(Handle handle) {
    if (!Known(handle))
        return false;
    keypad_.DropArrived();
    return true;
}

bool SimulatedPort::SendByte(Handle handle, std::uint8_t byte) {
    if (!Known(handle))
        return false;
    // A reset finds whatever is plugged in by itself.
    if (byte != protocol::kCmdKeyboardReset)
        keypad_.CheckPlug();
    keypad_.Send(byte);
    return true;
}

bool SimulatedPort::SendControllerCommand(Handle handle, std::uint8_t command) {
    if (!Known(handle))
        return false;
    // The file is rewritten only when the command changes.
    if (controllerCommand_ != command)
        RecordController(command);
    controllerCommand_ = command;
    return true;
}

bool SimulatedPort::SendFrame(Handle handle, std::span<const std::uint8_t> frame) {
    if (!Known(handle))
        return false;
    keypad_.CheckPlug();
    keypad_.SendFrame(frame);
    return true;
}

FetchResult SimulatedPort::Fetch(Handle handle) {
    if (!Known(handle))
        return kFetchFailed;
    keypad_.CheckPlug();
    ++fetches_;
    if (auto failFrom = keypad_.Fault(FaultKind::kFetchFails); failFrom && fetches_ >= *failFrom)
        return kFetchFailed;
    // A byte is handed out only once the clock reaches its arrival time; until then the result
    // carries no byte but is not a failure.
    return {false, keypad_.TakeArrived()};
}

} // namespace tastra::portgate
