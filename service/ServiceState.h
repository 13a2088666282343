// SPDX-License-Identifier: GPL-3.0-or-later
// The fields that Padlink's handlers (requests, the three timers, the console) share for the
// whole life of the program. Everything runs on one thread, so the fields are plain values.
#pragma once

#include "CommandFrames.h"

#include <PortDriver.h>
#include <RecordAssembly.h>
#include <ScriptRules.h>

#include <array>
#include <cstdint>
#include <string>

namespace tastra::service {

// The longest frame the service sends; a longer one is refused. A key record with the most macro
// bytes a script may give fits.
constexpr std::size_t kMaxFrameSize = 1997;
constexpr std::size_t kTestBytesSize = 2000;
// The script rules the interpreter enforces are what these buffers can hold.
static_assert(protocol::kMaxTestValues <= static_cast<std::int32_t>(kTestBytesSize));
static_assert(protocol::kMaxMacroBytes + 7 <= static_cast<std::int32_t>(kMaxFrameSize));
constexpr std::size_t kQueueBytesSize = 32;
constexpr std::size_t kQueueOpsSize = 31;

// A plain queue sends every step as a byte and needs only the data bytes; a queue with
// operations of its own is bounded by those.
constexpr std::size_t QueueCapacity(bool plainSendMode) {
    return plainSendMode ? kQueueBytesSize : kQueueOpsSize;
}

struct ServiceState {
    // Driver access.
    portgate::Handle DriverHandle = portgate::kInvalidHandle;
    // Keypads heard announcing themselves (0xAA after the self-test of a power-on) while no run
    // was listening, since Padlink started; and the polls left during which a 0xAA is the
    // answer to a reset sent here, not an announcement.
    std::uint32_t Announcements = 0;
    std::int32_t ResetAnswerPolls = 0;
    std::uint32_t PortBusyMask = 0;
    std::uint32_t ControlMessage = 0;
    bool UsbMode = false;
    std::string ExeFolder;

    // Run control.
    bool ScriptActive = false;
    // The run is a quick read (request kQuickRead): each step follows the keypad's answer at
    // once and the port is polled every kQuickPollIntervalMs, until the run's completion.
    bool QuickRead = false;
    // A quick read's full read is under way: every byte that comes now must belong to the
    // record or answer being waited for.
    bool QuickListening = false;
    bool WriteDataFile = false;
    bool StatusLogActive = false;
    bool WaitActive = false;
    std::int32_t IdleLimit = 0;
    std::int32_t IdlePolls = 0;
    std::int32_t ExpectedBytes = 100;
    std::int32_t ReceivedBytes = 0;
    bool ResumeAfterQueue = false;
    bool SendBytesMode = false;
    bool SetGenPending = false;
    bool SetKeyPending = false;
    bool GetAllActive = false;
    std::int32_t WaitTicks = 0;
    std::int32_t EndState = 0;
    std::int32_t GetAllState = 0;
    std::int32_t GetAllKeyLimit = 0;
    std::uint8_t GetAllKeyIndex = 0;
    std::int32_t GetAllLayerSent = 0;

    // Command queue.
    std::uint8_t QueueLength = 0;
    std::array<std::uint8_t, kQueueBytesSize> QueueBytes{};
    std::array<QueueOp, kQueueOpsSize> QueueOps{};
    std::int32_t QueueRemaining = 0;
    std::int32_t QueueTotal = 0;
    bool PlainSendMode = true;
    // The queue's next byte step is the keyboard controller's command byte.
    bool ControllerCommandNext = false;
    bool DeviceStarted = false;
    bool CloseAfterQueue = false;

    // Captures and results.
    bool KeyCaptureActive = false;
    bool GenCaptureActive = false;
    bool TestCompareActive = false;
    bool KeyCapturePrev = false;
    bool GenCapturePrev = false;
    bool TestComparePrev = false;
    protocol::KeyRecordAssembler KeyRecord;
    protocol::GeneralRecordAssembler GenRecord;
    std::int32_t CurrentLayer = 0;
    std::int32_t ModelByte = 0;
    std::array<std::uint8_t, kTestBytesSize> TestBytes{};
    std::int32_t TestByteCount = 0;
    std::int32_t TestPos = 0;
    std::string DataText;
    std::string StatusText;
    std::string TestText;
    bool KeyReadFailed = false;
    bool GenReadFailed = false;
    // A load frame is out and its answers are awaited; a wait that ends before the keypad gave
    // every answer a frame gets back means the keypad did not take the record.
    bool LoadWaitActive = false;
    bool LoadFailed = false;
    bool TestFailed = false;
    bool TestCaptured = false;
};

// The diagnostic console's text fields that the handlers write, and the boxes it reads. The
// console window shows them from here and writes what is typed back; the core never waits for it.
struct ConsoleFields {
    std::string KeyColumn = "0"; // typed or picked
    std::string KeyRow = "0";    // typed or picked
    int ColumnCounter = 0;       // the pickers' own counts, whatever is typed in the boxes
    int RowCounter = 0;
    std::string ByteTrace;       // every byte the poller fetched, in short form
    std::string ScriptWords;     // the words the interpreter has carried out
    std::string CompareProgress; // the comparison's count, a dot a byte, E at its end
    // The last key record: its index, body (also the bytes LoadKey sends), end byte and values.
    std::string KeyIndex;
    std::string KeyBytes;
    std::string KeyEndByte;
    std::string KeyFlags;
    std::string KeyMakeHigh;
    std::string KeyMakeLow;
    std::string KeyBreak;
    std::string KeyMacroSize;
    // The last general record: its bytes (also the bytes LoadGen sends) and values.
    std::string GeneralBytes;
    std::string GeneralFlags;
    std::string GeneralDelay;
    std::string GeneralModel;
    std::string GeneralId;
    std::string GeneralRevisionHigh;
    std::string GeneralRevisionLow;
    std::string DataText; // ServiceState::DataText as it grows
};

} // namespace tastra::service
