// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's logic as a plain state machine: the request handlers, the port lock, the three
// senders and the receive poller. The Qt form (or a test harness) calls the handlers on its one
// thread; the core reaches the world only through ServiceWorld.
#pragma once

#include "CommandFrames.h"
#include "Console.h"
#include "ServiceState.h"
#include "ServiceWorld.h"

#include <ScriptReader.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tastra::harness {
class CoreSeam;
}

namespace tastra::service {

// Port lock bits: the queue sender, the start sequence and the interpreter share one bit.
constexpr std::uint32_t kPollerBit = 0x1;
constexpr std::uint32_t kQueueBit = 0x400;

// A full read never goes round the 256 key indices more than once, whatever key limit a
// script gives it.
constexpr int kGetAllMaxSteps = 256;

// Reads of a key's layer-2 record before the full read gives it up. A record lost once on the
// wire (a noisy line, a keypad busy for a moment) comes with the next ask; a key that stays
// silent three times in a row will not answer, and each further ask would only add some 400 ms
// of waiting to a read that already reports the key as failed.
constexpr int kLayer2ReadAttempts = 3;
// How many polls (of 50 ms) after a keyboard reset a 0xAA is its answer: a self-test takes up to
// about a second.
constexpr std::int32_t kResetAnswerPolls = 40;

// A console button that needs the port and finds it taken did nothing; its window tries again.
enum class ConsoleResult { Done, PortBusy };

// The console's boxes that the technician types into.
enum class ConsoleBox {
    Column,       // the key column (ConsoleFields::KeyColumn)
    Row,          // the key row (KeyRow)
    KeyBytes,     // the bytes LoadKey sends (KeyBytes)
    GeneralBytes, // the bytes LoadGen sends (GeneralBytes)
};

class ServiceCore {
public:
    // Form construction: `exeFolder` is the working folder with its trailing "/". The caller
    // creates the poller's timer enabled and the interpreter's and the queue sender's disabled.
    ServiceCore(ServiceWorld world, std::string exeFolder);

    const ServiceState& State() const { return state_; }
    const ConsoleFields& Console() const { return console_; }
    // The installed read script, read when the working folder has no read script of its own.
    void SetInstalledReadScript(std::string path) { installedReadScript_ = std::move(path); }
    // A script is open: a run has read it and not yet come to its end.
    bool ScriptOpen() const { return reader_.IsOpen(); }

    // A control message's WParam: requests 1 to 5 run their handlers, every other code
    // (the service's own replies among them) is ignored. While the service is closing every
    // request is ignored and gets no reply: the clients know no reply that says "refused", and
    // any (10, n) would pass for a finished job, so a client waits out its own time-out and
    // fails, and finds no service by then.
    void HandleRequest(std::uint64_t code);

    // The requests one by one, as the console's request buttons run them too.
    // Request 1: there is no USB driver; the reply says so, (10, 1).
    void AnswerUsbLoad();
    // Request 2: (re)opens the port driver and answers (10, 0); no reply when it cannot.
    void LoadDriver();
    // Requests 3, 4 and 5: the read, the copy and the job script. While the driver is closed
    // they are refused with a message and the reply (10, 0); the runs themselves belong to the
    // interpreter.
    void StartRead();
    // Request kQuickRead: the read's script and data, at the keypad's pace instead of the
    // timers'.
    void StartQuickRead();
    void StartCopy();
    void StartJobScript();
    // The result writer: reports the run's failures, broadcasts (12, 0 or 1) and replaces the
    // result files the run produced, each through a temporary file and a rename.
    void WriteResults();

    // The close query: true allows the close. A run in progress is stopped first, so that no
    // byte of it can land between the steps of the sequence that follows. While the device is in
    // programming state the close is refused and the close sequence goes out; while the reset
    // sequence is going out it is refused and that sequence finishes. The queue sender then
    // closes the form again. A close that comes while either goes out is refused too: nothing
    // cuts a sequence that hands the port back short.
    bool QueryClose();
    // Stops any run, closes the driver handle, unloads the driver and releases the script.
    void Close();
    // Ends the run in progress for a client that has gone: no result files and no completion.
    // A device left in programming state gets the reset sequence, so that the keyboard works
    // again and the next request starts at once. Nothing changes while the service is closing.
    void AbandonRun();
    // A script runs (read, copy or run-script request) and has not ended yet.
    bool RunActive() const { return state_.ScriptActive; }
    // The close sequence (or the reset sequence before a close) is going out: no request, no
    // run and no other queue is taken on until the form has closed.
    bool Closing() const { return state_.CloseAfterQueue; }
    bool DriverOpen() const { return state_.DriverHandle != portgate::kInvalidHandle; }

    // The timers' ticks.
    void StepInterpreter(); // one script step per tick (a quick read's next steps at once)
    void PollReceive();     // fetches what the port received
    void SendQueueStep();   // one step of the command queue per tick

    // The diagnostic console (Console.cpp). The column and row boxes are read as decimal
    // integers; a box without one throws ConsoleConversionError, with the port free again and
    // nothing sent. Every command that sends or loads a queue does nothing and returns PortBusy
    // while another handler holds the port or a queue is going out (a console byte must not land
    // in the middle of a sequence), so that its window tries again a little later.
    void SetTyped(ConsoleBox box, std::string text); // what the technician typed into a box
    void PickColumn();                               // column picker: 1, 2 ... 15, 0
    void PickRow();                                  // row picker: 1, 2 ... 7, 0

    ConsoleResult StartDevice();   // the start sequence, with the port taken
    ConsoleResult ResetDevice();   // the reset sequence
    ConsoleResult KeyboardReset(); // 0xFF
    ConsoleResult ClearAll();      // 0xBE
    ConsoleResult SendEnd();       // 0xB5
    ConsoleResult SelectLayer1();  // 0xB6
    ConsoleResult SelectLayer2();  // 0xB7
    ConsoleResult ReadGeneral();   // 0xB8 and the general record capture
    // General load: a queue of 0xBA and the bytes typed in the general record's box, each step a
    // byte; PlainSendMode is left as it is. Bad input is refused with a message and sends nothing.
    ConsoleResult LoadGeneral();
    // Key read: a queue of 0xB9 and the index from the boxes, and the key record capture.
    ConsoleResult ReadKey();
    // Key load: the frame 0xBC, the index, the bytes typed in the key record's box unchanged,
    // 0xB5.
    ConsoleResult LoadKey();

private:
    // Tests reach the port primitives and the fields of a run through this seam alone.
    friend class harness::CoreSeam;

    // Port lock. TakePort ORs in `bit` and succeeds when the mask is then exactly that bit;
    // otherwise it takes out again the bit it added. Releasing clears the whole mask. A failed
    // take never waits: on one thread the holder is suspended lower on the stack (in a message
    // box or a broadcast), so waiting could not end; callers skip their tick instead.
    bool TakePort(std::uint32_t bit);
    void ReleasePort();

    // One command byte to the keypad; the caller holds the port. Shows the send error on failure
    // and returns false.
    bool SendCommandByte(std::uint8_t value);
    // One byte to the keypad, nothing shown; a reset among them opens the window in which the
    // keypad's 0xAA answers it.
    bool SendKeypadByte(std::uint8_t value);
    // One frame. A frame longer than kMaxFrameSize is refused with a message and nothing is
    // sent. False on refusal or failure.
    bool SendFrame(std::span<const std::uint8_t> frame);
    // What a queue step does with the port; false when the driver fails it.
    bool RunQueueStep(QueueOp op, std::uint8_t byte);
    // Loads the command queue and enables the queue sender. Any leftover of an earlier queue
    // (for example one stopped by a failed step) is discarded, so it can never be sent. More
    // steps than the queue holds are refused with a message; then nothing changes. While the
    // service is closing nothing replaces the queue going out: the load is refused without a
    // message.
    bool LoadQueue(std::span<const QueueStep> steps, bool plainSendMode);
    // A queue of single bytes.
    bool LoadPlainQueue(std::span<const std::uint8_t> bytes);

    // The fixed sequences, as scripts and runs load them.
    void LoadStartSequence(); // programming state, DeviceStarted := true
    void LoadResetSequence(); // normal state, DeviceStarted := false

    bool RefuseWithoutDriver();
    void Show(const char* text);
    void EndWait(bool& resume);
    void ProcessByte(std::uint8_t value, bool& resume);
    void CompareByte(std::uint8_t value);
    void CaptureKeyByte(std::uint8_t value, bool& resume);
    void CaptureGenByte(std::uint8_t value, bool& resume);
    ConsoleResult ConsoleCommand(std::uint32_t bit, std::uint8_t command);
    // No queue is going out and no handler holds the port.
    bool ConsoleMayLoad() const;
    // Writes the queue and enables the queue sender; PlainSendMode is the caller's.
    void FillQueue(std::span<const QueueStep> steps);

    // Opens the request's script in place of any script still loaded.
    void StartRun(const std::string& scriptFile);
    // A working file's path: the working folder followed by its one spelling.
    std::string WorkingFile(const char* name) const { return state_.ExeFolder + name; }
    // Ends the run in progress where it stands: interpreter, full read, pending frames, waits,
    // captures and the script. No result is written and no completion is sent.
    void StopRun();
    // A tick that was suspended (in a broadcast or a message box) while the run was stopped must
    // not go on with it.
    bool RunStoppedSince(std::uint64_t generation) const { return runGeneration_ != generation; }

    // Interpreter (Interpreter.cpp). Dispatch returns true when the word ends the tick.
    bool Dispatch(const std::string& word);
    void FinalPhase();
    void SendGenLoad();
    bool SendKeyLoad(); // true when the record was refused and the run ended
    void EndRun();
    void RefuseCommand(const std::string& word);
    void ArmWait(std::int32_t idleLimit, std::int32_t expected);
    // Starts a reply wait with its own count of empty polls: a count left by the wait before
    // would end this one before the keypad's answer had time to arrive.
    void BeginWait();

    // The read, paced or quick.
    void StartReadRun(bool quick);
    // One script step.
    void StepOnce();
    // A quick read runs the steps that follow at once, as long as none waits for the keypad,
    // no handler lower on this thread holds the port and none is running already; a bounded
    // number, after which the interpreter's timer carries on.
    void RunQuickSteps();
    // A quick read met a byte that belongs to no record: the run ends as "End" would, with
    // no data file and kQuickReadBroken among its results.
    void BreakQuickRead();
    // The poll's interval for the run in progress.
    void SetPollPace(bool quick);

    // Full read (FullRead.cpp).
    void StartGetAll(std::int32_t firstIndex, std::int32_t keyLimit);
    void GetAllStep();
    // Asks for the general record: its line starts in the data text and the poller captures it;
    // the interpreter waits until the record is in or the line has been silent for the idle
    // limit.
    void StartGeneralRead(std::int32_t expectedBytes);
    void GetAllNextKey();

    // Result writer (ResultWriter.cpp): false when the file could not be replaced.
    bool WriteResultFile(const char* name, const std::string& text);

    ServiceWorld world_;
    ServiceState state_;
    ConsoleFields console_;
    protocol::ScriptReader reader_;
    // Full-read guards: indices stepped in this read, the layer-2 reads of the current key, and
    // the data text and key failure as they stood before the latest of them.
    struct ReadMark {
        std::size_t DataTextSize = 0;
        bool KeyReadFailed = false;
    };
    int getAllSteps_ = 0;
    int layer2Attempts_ = 0;
    ReadMark layer2Mark_;
    // The unread-key marks of the full reads of this run: where each ends in the data text and
    // the key it stands for (index | layer << 8), told to the clients when the run's results are.
    struct UnreadMark {
        std::size_t DataTextEnd = 0;
        std::int64_t Key = 0;
    };
    std::vector<UnreadMark> unreadMarks_;
    // The key (index | layer << 8; 0 for the general record) around whose record a quick read
    // broke off, told to the clients with the run's results.
    std::optional<std::int64_t> quickBroken_;
    // The poll that broke a quick read off must not resume its interpreter.
    bool quickBrokeInPoll_ = false;
    bool quickStepping_ = false;
    // Counts the stopped runs.
    std::uint64_t runGeneration_ = 0;
    std::string installedReadScript_;
    bool driverLoaded_ = false; // a driver load succeeded: only then can its unload fail
};

} // namespace tastra::service
