/*
 * Runs the simulated controller: Open readies the port folder and powers up the KeypadWire,
 * Control decodes each request with the shared PortRequestReader and sends bytes and frames to the
 * wire, and Fetch copies the next arrived byte into the caller's two-word buffer. Controller
 * command bytes stay in the driver and are written to the `controller` file when they change.
 * Handles are valid only between Open and Close or Unload.
 */
#include "SimulatedPort.h"

#include <ByteText.h>

#include <cstring>

namespace tastra::portgate {

SimulatedPort::SimulatedPort(std::filesystem::path portFolder, const Clock& clock)
    : folder_(std::move(portFolder)), wire_([this] { return folder_.PluggedImage(); }, clock) {}

Handle SimulatedPort::Open() {
    try {
        folder_.EnsureReady();
    } catch (const ImageError&) {
        // An unwritable folder holds no keypad; the driver itself still opens.
    }
    // Faults are asked after power-up, so they follow the keypad plugged in now.
    wire_.PowerUp();
    if (wire_.Fault(FaultKind::kOpenFails))
        return kInvalidHandle;
    // The fetch-fails count starts anew with each open.
    fetches_ = 0;
    loaded_ = true;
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
    // Closing a handle leaves the driver loaded and the wire as it is.
    return handles_.erase(handle) == 1;
}

bool SimulatedPort::Unload() {
    if (!loaded_)
        return false;
    loaded_ = false;
    // Unloading ends every handle and drops what the wire held.
    handles_.clear();
    wire_.Clear();
    return true;
}

bool SimulatedPort::Control(Handle handle, std::uint32_t code, const std::uint8_t* in,
                            std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    // A rejected handle or code fails before the request is read, so the controller-command flag
    // is left as it was.
    if (code != kControlCode || !handles_.count(handle))
        return false;
    const auto request = requests_.Read(in, inSize);
    if (!request)
        return false;
    switch (request->Service) {
    case kFetchByte:
        return Fetch(out, outSize);
    case kSendFrame:
        wire_.SendFrame(request->Frame);
        return true;
    case kFlushReceive:
        wire_.DropArrived();
        return true;
    case kControllerCmd:
        return true;
    case kSendByte:
        if (request->ControllerCommand) {
            // The file is rewritten only when the byte changes.
            if (controllerCommand_ != request->Data)
                RecordController(request->Data);
            controllerCommand_ = request->Data;
        } else {
            wire_.Send(request->Data);
        }
        return true;
    case kReleasePort:
        portClaimed_ = false;
        return true;
    case kClaimPort:
        portClaimed_ = true;
        return true;
    default:
        return false;
    }
}

bool SimulatedPort::Fetch(std::uint8_t* out, std::size_t outSize) {
    if (!out || outSize < 8)
        return false;
    ++fetches_;
    // Fault gives the fetch count from which fetches fail: with 3, the first two succeed and every
    // later one fails; failed fetches count as well.
    if (auto failFrom = wire_.Fault(FaultKind::kFetchFails); failFrom && fetches_ >= *failFrom)
        return false;
    std::memset(out, 0, outSize);
    const auto byte = wire_.TakeArrived();
    if (!byte)
        return true;
    out[0] = *byte; // word 0: the byte, zero-extended, little-endian
    out[4] = 1;     // low byte of word 1: a byte was delivered
    return true;
}

} // namespace tastra::portgate
