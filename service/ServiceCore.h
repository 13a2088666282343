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
#include <span>
#include <string>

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

// A console button that needs the port and finds it taken did nothing; its window tries again.
enum class ConsoleResult { Done, PortBusy };

class ServiceCore {
public:
    // Form construction: `exeFolder` is the working folder with its trailing "/". The caller
    // creates Timer2 enabled and Timer1, Timer3 disabled.
    ServiceCore(ServiceWorld world, std::string exeFolder);

    ServiceState& State() { return state_; }
    const ServiceState& State() const { return state_; }
    ConsoleFields& Console() { return console_; }
    const ConsoleFields& Console() const { return console_; }
    // The installed read script, read when the working folder has no read script of its own.
    void SetInstalledReadScript(std::string path) { installedReadScript_ = std::move(path); }
    // The one script reader: requests open it, the interpreter reads and closes it.
    protocol::ScriptReader& Reader() { return reader_; }

    // A control message's WParam: requests 1 to 5 run their handlers, every other code
    // (the service's own replies among them) is ignored. While the service is closing every
    // request is ignored and gets no reply: the clients know no reply that says "refused", and
    // any (10, n) would pass for a finished job, so a client waits out its own time-out and
    // fails, and finds no service by then.
    void HandleRequest(std::uint64_t code);

    void btnLoadUSBClick();
    void btnLoadVxdClick();
    // Requests 3, 4 and 5. While the driver is closed they are refused with a message and the
    // reply (10, 0); the runs themselves belong to the interpreter.
    void btnReadTSClick();
    void btnCopyClick();
    void btnRunScriptClick();

    // The close query: true allows the close. A run in progress is stopped first, so that no
    // byte of it can land between the steps of the sequence that follows. While the device is in
    // programming state the close is refused and the close sequence goes out; while the reset
    // sequence is going out it is refused and that sequence finishes. The queue sender then
    // closes the form again. A close that comes while either goes out is refused too: nothing
    // cuts a sequence that hands the port back short.
    bool FormCloseQuery();
    // Stops any run, closes the driver handle, unloads the driver and releases the script.
    void FormClose();
    // Ends the run in progress for a client that has gone: no result files and no completion.
    // A device left in programming state gets the reset sequence, so that the keyboard works
    // again and the next request starts at once. Nothing changes while the service is closing.
    void AbandonRun();
    // A script runs (read, copy or run-script request) and has not ended yet.
    bool RunActive() const { return state_.ScriptActive; }
    // The close sequence (or the reset sequence before a close) is going out: no request, no
    // run and no other queue is taken on until the form has closed.
    bool Closing() const { return state_.CloseAfterQueue; }

    // The result writer: reports the run's failures, broadcasts (12, 0 or 1) and replaces the
    // result files the run produced, each through a temporary file and a rename.
    void btnWriteFileClick();

    // Timer handlers.
    void Timer1Timer(); // interpreter: one script step per tick
    void Timer2Timer(); // receive poller
    void Timer3Timer(); // queue sender

    // Port lock. TakePort ORs in `bit` and succeeds when the mask is then exactly that bit;
    // otherwise it takes out again the bit it added. Releasing clears the whole mask. A failed take
    // never waits: on one thread the holder is suspended lower on the stack (in a message box
    // or a broadcast), so waiting could not end; callers skip their tick instead.
    bool TakePort(std::uint32_t bit);
    void ReleasePort();

    bool DriverOpen() const { return state_.DriverHandle != portgate::kInvalidHandle; }

    // One command byte with service 3; the caller holds the port. Shows the send error on
    // failure and returns false.
    bool SendCommandByte(std::uint8_t value);
    // One framed request with service 9. A frame that does not fit the driver buffer is
    // refused with a message and nothing is sent. False on refusal or failure.
    bool SendFrame(std::span<const std::uint8_t> frame);
    // Loads the command queue and enables Timer3. Any leftover of an earlier queue (for example
    // one stopped by a failed step) is discarded, so it can never be sent. More steps than the
    // queue holds are refused with a message; then nothing changes. While the service is closing
    // nothing replaces the queue going out: the load is refused without a message.
    bool LoadQueue(std::span<const QueueStep> steps, bool plainSendMode);
    // A queue of single bytes, each sent with service 3.
    bool LoadPlainQueue(std::span<const std::uint8_t> bytes);

    // The fixed sequences, as scripts and runs load them.
    void LoadStartSequence(); // programming state, DeviceStarted := true
    void LoadResetSequence(); // normal state, DeviceStarted := false

    // The diagnostic console (Console.cpp). The column and row boxes are read as decimal
    // integers; a box without one throws ConsoleConversionError, with the port free again and
    // nothing sent. Every button that sends or loads a queue does nothing and returns PortBusy
    // while another handler holds the port or a queue is going out (a console byte between a
    // sequence's controller command and its command byte would reach the keyboard controller),
    // so that its window tries again a little later.
    void Label3MouseDown();        // column picker: 1, 2 ... 15, 0
    void Label4MouseDown();        // row picker: 1, 2 ... 7, 0
    ConsoleResult Button5Click();  // StartDev: the start sequence, with the port taken
    ConsoleResult Button14Click(); // ResetX: the reset sequence
    ConsoleResult Button1Click();  // 0xFF keyboard reset
    ConsoleResult Button2Click();  // 0xBE clear all
    ConsoleResult Button7Click();  // 0xB5
    ConsoleResult Button8Click();  // 0xB6 layer 1
    ConsoleResult Button9Click();  // 0xB7 layer 2
    ConsoleResult Button10Click(); // 0xB8 and the general record capture
    // General load: a queue of 0xBA and the bytes typed in Edit11, each step with service 3;
    // PlainSendMode is left as it is. Bad input is refused with a message and sends nothing.
    ConsoleResult Button11Click();
    // Key read: a queue of 0xB9 and the index from the boxes, and the key record capture.
    ConsoleResult Button12Click();
    // Key load: the frame 0xBC, the index, the bytes typed in Edit10 unchanged, 0xB5.
    ConsoleResult Button13Click();

private:
    bool RefuseWithoutDriver();
    bool Request(const std::uint8_t* in, std::size_t inSize);
    void Show(const char* text);
    void EndWait(bool& resume);
    void ProcessByte(std::uint8_t value, bool& resume);
    void CompareByte(std::uint8_t value);
    void CaptureKeyByte(std::uint8_t value, bool& resume);
    void CaptureGenByte(std::uint8_t value, bool& resume);
    ConsoleResult ConsoleCommand(std::uint32_t bit, std::uint8_t command);
    // No queue is going out and no handler holds the port.
    bool ConsoleMayLoad() const;
    // Writes the queue and enables Timer3; PlainSendMode is the caller's.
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

    // Full read (FullRead.cpp).
    void StartGetAll(std::int32_t firstIndex, std::int32_t keyLimit);
    void GetAllStep();
    // Asks for the general record: its line starts in the data text and the poller captures it;
    // Timer1 waits until the record is in or the line has been silent for the idle limit.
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
    // Counts the stopped runs.
    std::uint64_t runGeneration_ = 0;
    std::string installedReadScript_;
};

} // namespace tastra::service
