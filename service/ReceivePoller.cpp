// SPDX-License-Identifier: GPL-3.0-or-later
// The receive poller: every tick drains what the driver holds, one fetch per byte, and
// feeds each byte to the count, the status log, the comparison, the key and general captures
// and the byte trace. It also ends the interpreter's reply waits.
#include "Messages.h"
#include "ServiceCore.h"

#include <ByteText.h>
#include <KeypadProtocol.h>
#include <Protocol.h>
#include <RecordAssembly.h>

#include <string>

namespace tastra::service {

namespace {

constexpr std::size_t kTraceLimit = 190; // trace longer than this is cut before the next append
constexpr std::size_t kTraceKeep = 180;

} // namespace

void ServiceCore::PollReceive() {
    if (!DriverOpen())
        return;
    // Never wait for the port: the driver keeps the bytes until the next tick.
    if (!TakePort(kPollerBit))
        return;
    auto& s = state_;
    bool resume = false;
    quickBrokeInPoll_ = false;
    // A quick read polls more often; its idle limits keep their time.
    const std::int32_t pollsPerPoll = s.QuickRead ? kQuickPollsPerPoll : 1;
    if (s.ResetAnswerPolls > 0)
        --s.ResetAnswerPolls;
    for (int i = 0;; ++i) {
        const portgate::FetchResult fetched = world_.Driver.Fetch(s.DriverHandle);
        if (fetched.Failed) {
            // Stays off until the next LoadVxd. The run cannot go on without the keypad's
            // answers: it is abandoned as a close abandons it, with no result and no completion
            // (a completion would pass for a run that succeeded), so that the next driver load
            // does not resume it. Its client hears of the loss at once, before the box (which
            // may stay up for minutes), so that the notice belongs to the request it answers.
            // The poller keeps its port bit during the box, so the interpreter and the queue
            // sender skip their ticks meanwhile.
            world_.Timers.Disable(TimerId::ReceivePoll);
            const bool awaited = s.ScriptActive || s.EndState != 0;
            StopRun();
            if (awaited)
                world_.Replies.BroadcastReply(protocol::kPortLost, 0);
            Show(kTextFetchFailed);
        }
        const bool delivered = !fetched.Failed && fetched.Byte.has_value();
        if (s.WaitActive && !delivered && i == 0)
            ++s.IdlePolls;
        else
            s.IdlePolls = 0;
        // A quick read takes an answer of known length as whole once it has all come.
        if (s.WaitActive &&
            (s.IdlePolls >= s.IdleLimit * pollsPerPoll ||
             (s.ReceivedBytes == s.ExpectedBytes && (s.QuickRead || s.IdlePolls >= 2))))
            EndWait(resume);
        if (!delivered)
            break;
        ProcessByte(*fetched.Byte, resume);
    }
    ReleasePort();
    if (resume && !quickBrokeInPoll_) {
        world_.Timers.Enable(TimerId::RunStep);
        RunQuickSteps();
    }
}

// A wait ended by silence or by the expected count; a capture still running has failed.
void ServiceCore::EndWait(bool& resume) {
    auto& s = state_;
    if (s.ScriptActive && !s.ResumeAfterQueue)
        resume = true;
    s.WaitActive = false;
    if (s.LoadWaitActive && s.ReceivedBytes < s.ExpectedBytes)
        s.LoadFailed = true;
    s.LoadWaitActive = false;
    if (s.KeyCaptureActive) {
        s.KeyReadFailed = true;
        s.DataText += std::string("\r\n") + protocol::kUnreadKeyMark;
        // In a full read the clients are told which key the mark stands for (on the layer that
        // the SetLayer line before it selected), so that they can say which keys are missing;
        // the data file keeps the mark as it is.
        if (s.GetAllActive)
            unreadMarks_.push_back(
                {s.DataText.size(), s.GetAllKeyIndex | (s.GetAllLayerSent == 2 ? 2 : 1) << 8});
        s.KeyCaptureActive = false;
        s.KeyCapturePrev = false;
    }
    if (s.StatusLogActive)
        s.StatusText += "\r\n timeout";
    if (s.GenCaptureActive) {
        s.GenReadFailed = true;
        s.GenCaptureActive = false;
        s.GenCapturePrev = false;
    }
}

void ServiceCore::ProcessByte(std::uint8_t value, bool& resume) {
    auto& s = state_;
    // A 0xAA that nothing asked for: a keypad plugged in has passed its self-test. While a run
    // listens, the byte may be its data, and a reset's answer is no announcement.
    if (value == protocol::kAnswerSelfTestPassed) {
        if (s.ResetAnswerPolls > 0)
            s.ResetAnswerPolls = 0;
        else if (!s.ScriptActive && !s.WaitActive && !s.KeyCaptureActive && !s.GenCaptureActive)
            ++s.Announcements;
    }
    // In a quick read the next request follows a complete record at once: a byte that still comes
    // is the keypad's own, not the start of the next answer, and the read cannot tell where it
    // belongs.
    if (s.QuickListening && !s.WaitActive && !s.KeyCaptureActive && !s.GenCaptureActive)
        BreakQuickRead();
    ++s.ReceivedBytes;
    if (s.StatusLogActive)
        s.StatusText += protocol::ByteText(value);

    if (s.TestCompareActive)
        CompareByte(value);
    s.TestComparePrev = s.TestCompareActive;

    if (s.KeyCaptureActive)
        CaptureKeyByte(value, resume);
    s.KeyCapturePrev = s.KeyCaptureActive;

    if (s.GenCaptureActive)
        CaptureGenByte(value, resume);
    s.GenCapturePrev = s.GenCaptureActive;

    auto& trace = console_.ByteTrace;
    if (trace.size() > kTraceLimit)
        trace.erase(0, trace.size() - kTraceKeep);
    trace += protocol::ShortForm(value) + " ";
}

void ServiceCore::BreakQuickRead() {
    auto& s = state_;
    quickBroken_ = getAllSteps_ > 0 ? s.GetAllKeyIndex | (s.GetAllLayerSent == 2 ? 2 : 1) << 8 : 0;
    quickBrokeInPoll_ = true;
    s.QuickListening = false;
    s.GetAllActive = false;
    s.WaitActive = false;
    s.KeyCaptureActive = false;
    s.KeyCapturePrev = false;
    s.GenCaptureActive = false;
    s.GenCapturePrev = false;
    // Nothing of this read is kept: its client reads again at the keypad's pace.
    s.WriteDataFile = false;
    EndRun();
}

void ServiceCore::CompareByte(std::uint8_t value) {
    auto& s = state_;
    if (!s.TestComparePrev) {
        s.TestPos = 0;
        console_.CompareProgress = "A" + std::to_string(s.TestByteCount);
    }
    if (s.TestPos < s.TestByteCount) {
        console_.CompareProgress += ".";
        s.TestCaptured = true;
        s.TestText += protocol::ByteText(value);
        // A count beyond the expected bytes' buffer has nothing to match: a difference.
        const bool inBuffer = s.TestPos < static_cast<std::int32_t>(s.TestBytes.size());
        if (!inBuffer || s.TestBytes[static_cast<std::size_t>(s.TestPos)] != value) {
            s.TestFailed = true;
            s.TestText += "*";
        }
        ++s.TestPos;
    }
    if (s.TestPos == s.TestByteCount) {
        console_.CompareProgress += "E";
        s.TestCompareActive = false;
        s.TestByteCount = 0;
    }
}

void ServiceCore::CaptureKeyByte(std::uint8_t value, bool& resume) {
    auto& s = state_;
    auto& c = console_;
    if (!s.KeyCapturePrev) {
        s.KeyRecord.Begin();
        c.KeyBytes.clear();
        c.KeyIndex.clear();
        c.KeyEndByte.clear();
    }
    const protocol::KeyRecordByte byte = s.KeyRecord.Take(value);
    // A quick read asks for the next key as soon as the last record is complete, so a record
    // must start with the echo of its read command and the key asked for: anything else is a
    // byte left over from before.
    if (s.QuickListening && s.GetAllActive &&
        ((byte.Position == 1 && !byte.Echo) || (byte.Position == 2 && value != s.GetAllKeyIndex))) {
        BreakQuickRead();
        return;
    }
    switch (byte.Position) {
    case 2:
        c.KeyIndex = protocol::ShortForm(value);
        break;
    case 3:
        c.KeyFlags = protocol::LongForm(value);
        // A layer-1 record whose flags announce it has a layer-2 record of the same key.
        s.CurrentLayer = protocol::AnnouncesLayer2(value) && s.CurrentLayer == 1 ? 2 : 1;
        break;
    case 4:
        c.KeyMakeHigh = protocol::LongForm(value);
        break;
    case 5:
        c.KeyMakeLow = protocol::LongForm(value);
        break;
    case 6:
        c.KeyBreak = protocol::LongForm(value);
        break;
    case 7:
        c.KeyMacroSize = std::to_string(s.KeyRecord.MacroLength());
        break;
    default:
        break;
    }
    if (byte.InBody)
        c.KeyBytes += protocol::ByteText(value);
    if (byte.IsEnd)
        c.KeyEndByte = protocol::ShortForm(value);
    c.DataText = s.DataText;

    if (byte.Echo) {
        if (s.ScriptActive && !s.ResumeAfterQueue)
            resume = true;
        s.WaitActive = false;
    }
    if (byte.Complete) {
        s.KeyCaptureActive = false;
        if (byte.Stored)
            s.DataText += s.KeyRecord.Line();
        if (s.ScriptActive)
            resume = true;
        s.WaitActive = false;
    }
}

void ServiceCore::CaptureGenByte(std::uint8_t value, bool& resume) {
    auto& s = state_;
    auto& c = console_;
    if (!s.GenCapturePrev) {
        s.GenRecord.Begin();
        c.GeneralBytes.clear();
    }
    const protocol::GeneralRecordByte byte = s.GenRecord.Take(value);
    switch (byte.Position) {
    case 1:
        c.GeneralFlags = protocol::LongForm(value);
        break;
    case 2:
        c.GeneralDelay = protocol::LongForm(value);
        break;
    case 3:
        c.GeneralModel = protocol::LongForm(value);
        s.ModelByte = value;
        break;
    case 4:
        c.GeneralId = protocol::LongForm(value);
        break;
    case 5:
        c.GeneralRevisionHigh = protocol::LongForm(value);
        break;
    case 6:
        c.GeneralRevisionLow = protocol::LongForm(value);
        break;
    default:
        break;
    }
    // The answer byte to the read command is not stored; the record's bytes follow "SetGen".
    c.GeneralBytes += byte.Text;
    s.DataText += byte.Text;
    c.DataText = s.DataText;
    if (byte.Complete) {
        s.GenCaptureActive = false;
        if (s.ScriptActive)
            resume = true;
        s.WaitActive = false;
    }
}

} // namespace tastra::service
