// SPDX-License-Identifier: GPL-3.0-or-later
// The script interpreter: one step per RunStep tick. A step that needs the keypad's answer stops
// RunStep; the poller or the queue sender starts it again when the answer is in or the wait is
// over. The end of a script sends the reset sequence, then the result writer runs on the next
// tick and the completion reply follows one tick later.
#include "Messages.h"
#include "ServiceCore.h"

#include <KeypadProtocol.h>
#include <Protocol.h>
#include <ScriptReplay.h>
#include <ScriptRules.h>

#include <optional>
#include <string>

namespace tastra::service {

namespace {

std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

void ServiceCore::StartGeneralRead(std::int32_t expectedBytes) {
    auto& s = state_;
    s.DataText += "\r\nSetGen";
    s.ReceivedBytes = 0;
    s.ExpectedBytes = expectedBytes;
    s.IdleLimit = 4;
    SendCommandByte(protocol::kCmdReadGen);
    s.GenCaptureActive = true;
    world_.Timers.Disable(TimerId::RunStep);
    BeginWait();
}

void ServiceCore::StepInterpreter() {
    StepOnce();
    RunQuickSteps();
}

void ServiceCore::RunQuickSteps() {
    // Enough for every run of steps that do not wait (a key's next index and its read, a script's
    // plain words, the results and the completion); the timer goes on with any beyond.
    constexpr int kQuickStepsAtOnce = 16;
    if (quickStepping_)
        return;
    quickStepping_ = true;
    for (int i = 0; i < kQuickStepsAtOnce; ++i) {
        const auto& s = state_;
        if (!s.QuickRead || !world_.Timers.IsEnabled(TimerId::RunStep) || s.WaitTicks > 0 ||
            s.PortBusyMask != 0)
            break;
        StepOnce();
    }
    quickStepping_ = false;
}

void ServiceCore::StepOnce() {
    auto& s = state_;
    if (s.WaitTicks > 0) {
        --s.WaitTicks;
        return;
    }
    // Another handler, suspended lower on this thread, holds the port: try on the next tick.
    if (!TakePort(kQueueBit))
        return;
    if (s.GetAllActive) {
        GetAllStep();
        ReleasePort();
        return;
    }
    if (s.EndState == 0 && s.LoadFailed && s.ScriptActive) {
        // The keypad stopped taking the data: nothing more is sent into it, and the run ends
        // as the end of the script would, its result telling the failure.
        EndRun();
        ReleasePort();
        return;
    }
    if (s.EndState == 0) {
        const std::uint64_t generation = runGeneration_;
        const std::string word = reader_.NextWord();
        if (RunStoppedSince(generation)) {
            ReleasePort();
            return;
        }
        console_.ScriptWords += " " + word;
        if (s.StatusLogActive)
            s.StatusText += "\r\n" + word;
        if (Dispatch(word)) {
            ReleasePort();
            return;
        }
    }
    FinalPhase();
    ReleasePort();
}

void ServiceCore::BeginWait() {
    state_.WaitActive = true;
    state_.IdlePolls = 0;
}

void ServiceCore::ArmWait(std::int32_t idleLimit, std::int32_t expected) {
    BeginWait();
    state_.IdleLimit = idleLimit;
    state_.ExpectedBytes = expected;
}

bool ServiceCore::Dispatch(const std::string& word) {
    auto& s = state_;
    auto stop = [this] { world_.Timers.Disable(TimerId::RunStep); };

    switch (protocol::ClassifyWord(word)) {
    case protocol::ScriptWord::Ps2:
        // The port is always PS/2 here: UsbMode is never set.
        reader_.AcceptWord();
        return false;
    case protocol::ScriptWord::Usb:
        // Data of a USB keypad: refused without end processing.
        reader_.AcceptWord();
        stop();
        world_.Replies.BroadcastReply(protocol::kFinished, protocol::kRunRefusedUsbData);
        return true;
    case protocol::ScriptWord::SendBytes:
        // Not accepted: the final phase's value read skips the "S" and sends the value after it.
        s.ReceivedBytes = 0;
        s.SendBytesMode = true;
        return false;
    case protocol::ScriptWord::Receive:
    case protocol::ScriptWord::Test:
    case protocol::ScriptWord::Wait: {
        const char first = word.front();
        const std::optional<std::int32_t> n = protocol::WordNumber(word);
        reader_.AcceptWord();
        if (!n || (first == 'T' && *n > protocol::kMaxTestValues)) {
            RefuseCommand(word);
            return true;
        }
        if (first == 'R') {
            // ReceivedBytes counts on from the "S" that came before.
            BeginWait();
            s.IdleLimit = 50;
            s.ExpectedBytes = *n;
            s.SendBytesMode = false;
            stop();
            return true;
        }
        if (first == 'T') {
            s.TestByteCount = *n;
            for (std::int32_t i = 0; i < *n; ++i)
                s.TestBytes[static_cast<std::size_t>(i)] = LowByte(reader_.NextValue());
            s.TestCompareActive = true;
            return true;
        }
        // The skipping starts with the next tick; this one still runs its final phase.
        s.WaitTicks = *n;
        return false;
    }
    case protocol::ScriptWord::StartDev:
        s.ResumeAfterQueue = true;
        stop();
        // The interpreter holds the port for this tick.
        LoadStartSequence();
        reader_.AcceptWord();
        return false;
    case protocol::ScriptWord::ClearBuffer:
        // Whatever the keypad still sends is dropped once the line has been quiet for two polls.
        reader_.AcceptWord();
        ArmWait(2, 10000);
        s.ReceivedBytes = 0;
        stop();
        return false;
    case protocol::ScriptWord::SetLayer: {
        reader_.AcceptWord();
        ArmWait(2, 1);
        s.ReceivedBytes = 0;
        const std::int32_t v = reader_.NextValue();
        SendCommandByte(v == 1 ? protocol::kCmdSetLayer1 : protocol::kCmdSetLayer2);
        stop();
        return false;
    }
    case protocol::ScriptWord::SetGen:
        s.ReceivedBytes = 0;
        s.SetGenPending = true;
        reader_.AcceptWord();
        return false;
    case protocol::ScriptWord::SetKey:
        s.ReceivedBytes = 0;
        s.SetKeyPending = true;
        reader_.AcceptWord();
        return false;
    case protocol::ScriptWord::GetGen:
        // The complete record resumes the run, and so does silence: a keypad that is not there
        // must not hold the run, and the port in programming state, for ever.
        StartGeneralRead(8);
        reader_.AcceptWord();
        return false;
    case protocol::ScriptWord::GetKey: {
        s.ReceivedBytes = 0;
        s.ExpectedBytes = 1000;
        s.IdleLimit = 15;
        reader_.AcceptWord();
        const std::uint8_t read[2] = {protocol::kCmdReadKey, LowByte(reader_.NextValue())};
        LoadPlainQueue(read);
        s.KeyCaptureActive = true;
        stop();
        s.ResumeAfterQueue = true;
        BeginWait();
        return false;
    }
    case protocol::ScriptWord::GetAll:
        // The first step accepts the word.
        StartGetAll(255, 66);
        return true;
    case protocol::ScriptWord::GetAlla: {
        reader_.AcceptWord();
        const std::int32_t firstIndex = reader_.NextValue();
        const std::int32_t keyLimit = reader_.NextValue();
        StartGetAll(LowByte(firstIndex), keyLimit);
        return true;
    }
    case protocol::ScriptWord::End:
        EndRun();
        return true;
    case protocol::ScriptWord::Other:
        break;
    }
    reader_.AcceptWord();
    return false;
}

void ServiceCore::EndRun() {
    auto& s = state_;
    world_.Timers.Disable(TimerId::RunStep);
    // The reset sequence and the results need no quick polls; the steps still follow at once.
    if (s.QuickRead)
        SetPollPace(false);
    s.QuickListening = false;
    s.ScriptActive = false;
    reader_.Close();
    s.EndState = 1;
    // The tick after the reset sequence writes the results.
    s.ResumeAfterQueue = true;
    LoadResetSequence();
    console_.CompareProgress = "End 0";
}

// A word that cannot be carried out ends the run as "End" would, after telling the user, so a
// faulty script never repeats a word, takes the port for good or overruns a buffer.
void ServiceCore::RefuseCommand(const std::string& word) {
    Show((std::string(kTextBadScriptCommand) + word).c_str());
    EndRun();
}

void ServiceCore::FinalPhase() {
    auto& s = state_;
    if (s.EndState == 1) {
        s.EndState = 2;
        WriteResults();
        return;
    }
    if (s.EndState == 2) {
        // The clients read the result files only after this reply, one tick after the writing.
        s.EndState = 0;
        s.QuickRead = false;
        world_.Timers.Disable(TimerId::RunStep);
        world_.Replies.BroadcastReply(protocol::kFinished, 0);
        return;
    }
    if (s.SetGenPending)
        SendGenLoad();
    if (s.SetKeyPending && SendKeyLoad())
        return;
    if (s.SendBytesMode) {
        const std::int32_t v = reader_.NextValue();
        if (v != protocol::ScriptReader::kNoValue)
            SendCommandByte(LowByte(v));
    }
}

void ServiceCore::SendGenLoad() {
    auto& s = state_;
    const protocol::GenRecordValues gen = protocol::ReadGenRecord(reader_);
    // RevH, RevL and the end byte of a data-file line are skipped as words on later ticks.
    SendFrame(protocol::BuildGenLoadFrame(gen.FlagG, gen.Delay, gen.Model, gen.DownId));
    s.IdleLimit = 20;
    world_.Timers.Disable(TimerId::RunStep);
    BeginWait();
    s.ExpectedBytes = 12;
    s.LoadWaitActive = true;
    s.SetGenPending = false;
}

// True when the key record was refused and the run ended.
bool ServiceCore::SendKeyLoad() {
    auto& s = state_;
    const protocol::KeyRecordValues key = protocol::ReadKeyRecord(reader_);
    if (key.TooLong) {
        s.SetKeyPending = false;
        RefuseCommand("SetKey");
        return true;
    }
    s.ExpectedBytes = key.MakeH == protocol::kNoMacro ? 6 : 2 * (key.MacroCount + 7);
    // The end byte of a data-file line is skipped as a word on the next tick.
    SendFrame(protocol::BuildKeyLoadFrame(key.Key, key.FlagK, key.MakeH, key.MakeL, key.Break,
                                          key.Macro));
    s.IdleLimit = 20;
    world_.Timers.Disable(TimerId::RunStep);
    BeginWait();
    s.LoadWaitActive = true;
    s.SetKeyPending = false;
    return false;
}

} // namespace tastra::service
