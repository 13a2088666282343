// The receive poller: every Timer2 tick drains what the driver holds, one fetch per byte, and
// feeds each byte to the count, the status log, the comparison, the key and general captures
// and the byte trace. It also ends the interpreter's reply waits.
#include "Messages.h"
#include "ServiceCore.h"

#include <ByteText.h>
#include <KeypadProtocol.h>
#include <Protocol.h>

#include <string>

namespace tastra::service {

namespace {

constexpr std::size_t kTraceLimit = 190; // trace longer than this is cut before the next append
constexpr std::size_t kTraceKeep = 180;

std::uint32_t Word(const std::array<std::uint8_t, portgate::kOutBufferSize>& out, int index) {
    const std::size_t at = static_cast<std::size_t>(index) * 4;
    return std::uint32_t(out[at]) | std::uint32_t(out[at + 1]) << 8 |
           std::uint32_t(out[at + 2]) << 16 | std::uint32_t(out[at + 3]) << 24;
}

} // namespace

void ServiceCore::Timer2Timer() {
    if (!DriverOpen())
        return;
    // Never wait for the port: the driver keeps the bytes until the next tick.
    if (!TakePort(kPollerBit))
        return;
    auto& s = state_;
    bool resume = false;
    for (int i = 0;; ++i) {
        static constexpr std::uint8_t kFetch[5] = {portgate::kFetchByte, 0, 0, 0, 0};
        const bool ok = Request(kFetch, sizeof kFetch);
        s.ByteAvailable = static_cast<std::uint8_t>(Word(s.DriverOutBuffer, 1) & 0xFF);
        if (!ok) {
            // Stays off until the next LoadVxd. The run cannot go on without the keypad's
            // answers: it is abandoned as a close abandons it, with no result, so that the next
            // driver load does not resume it. Its client hears of it at once, before the box
            // (which may stay up for minutes), so that the completion belongs to the request
            // it answers and never passes for the answer to a later one. The poller keeps its
            // port bit during the box, so the interpreter and the queue sender skip their ticks
            // meanwhile.
            world_.Timers.Disable(TimerId::Timer2);
            s.ByteAvailable = 0;
            const bool awaited = s.ScriptActive || s.EndState != 0;
            StopRun();
            if (awaited)
                world_.Replies.BroadcastReply(protocol::kFinished, protocol::kRunPortLost);
            Show(kTextFetchFailed);
        }
        const bool delivered = s.ByteAvailable != 0;
        if (s.WaitActive && !delivered && i == 0)
            ++s.IdlePolls;
        else
            s.IdlePolls = 0;
        if (s.WaitActive && (s.IdlePolls >= s.IdleLimit ||
                             (s.ReceivedBytes == s.ExpectedBytes && s.IdlePolls >= 2)))
            EndWait(resume);
        if (!delivered)
            break;
        ProcessByte(static_cast<std::uint8_t>(Word(s.DriverOutBuffer, 0) & 0xFF), resume);
    }
    ReleasePort();
    if (resume)
        world_.Timers.Enable(TimerId::Timer1);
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
        s.DataText += "\r\n;Error reading key";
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

    auto& trace = console_.Memo1;
    if (trace.size() > kTraceLimit)
        trace.erase(0, trace.size() - kTraceKeep);
    trace += protocol::ShortForm(value) + " ";
}

void ServiceCore::CompareByte(std::uint8_t value) {
    auto& s = state_;
    if (!s.TestComparePrev) {
        s.TestPos = 0;
        console_.Edit18 = "A" + std::to_string(s.TestByteCount);
    }
    if (s.TestPos < s.TestByteCount) {
        console_.Edit18 += ".";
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
        console_.Edit18 += "E";
        s.TestCompareActive = false;
        s.TestByteCount = 0;
    }
}

void ServiceCore::CaptureKeyByte(std::uint8_t value, bool& resume) {
    auto& s = state_;
    auto& c = console_;
    if (!s.KeyCapturePrev) {
        s.KeyLineText = "\r\nSetKey";
        s.KeyByteCount = 0;
        c.Edit10.clear();
        c.Edit12.clear();
        c.Edit13.clear();
    }
    if (s.KeyByteCount < kKeyByteCountLimit)
        ++s.KeyByteCount;
    const std::int32_t k = s.KeyByteCount;
    // The record's end is judged with the count as it stood before this byte.
    const std::int32_t macroLength = s.MacroLength;
    const std::string shortForm = protocol::ShortForm(value);
    const std::string byteText = protocol::ByteText(value);

    if (k == 2)
        c.Edit12 = shortForm;
    if (k > 2 && k < macroLength + 7)
        c.Edit10 += byteText;
    if (k > 6 && k == macroLength + 7)
        c.Edit13 = shortForm;
    if (k == 3)
        c.edFlagK = protocol::LongForm(value);
    if (k == 4)
        c.edMakeH = protocol::LongForm(value);
    if (k == 5)
        c.edMakeL = protocol::LongForm(value);
    if (k == 6)
        c.edBreak = protocol::LongForm(value);
    if (k == 7)
        c.edSize = std::to_string(macroLength);

    if (k == 3) {
        s.KeyFlagByte = value;
        // A layer-1 record with bit 3 set announces a layer-2 record of the same key.
        s.CurrentLayer = ((value & protocol::kKeyHasLayer2) && s.CurrentLayer == 1 &&
                          value != protocol::kKeyUnprogrammed)
                             ? 2
                             : 1;
    }
    if (k >= 2)
        s.KeyLineText += byteText;
    c.Edit21 = s.DataText;

    if (k == 1 && value == protocol::kCmdReadKey) {
        // The echo of the read command: the key index sent next continues this record.
        if (s.ScriptActive && !s.ResumeAfterQueue)
            resume = true;
        s.WaitActive = false;
    }
    if (k > 6 && k >= macroLength + 7) {
        s.KeyCaptureActive = false;
        s.DataText += s.KeyLineText;
        if (s.ScriptActive)
            resume = true;
        s.WaitActive = false;
    }
    if (k == 4 && value == protocol::kNoMacro) {
        // A key without macro: the record ends here.
        s.KeyCaptureActive = false;
        if (s.ScriptActive)
            resume = true;
        s.WaitActive = false;
        if (s.KeyFlagByte != protocol::kKeyUnprogrammed)
            s.DataText += s.KeyLineText;
    }

    if (k == 4)
        s.MacroLength = value;
    if (k == 5)
        s.MacroLength = ((s.MacroLength * 256) & 0xFF00) | value;
    if (k == 6)
        s.MacroLength += value;
}

void ServiceCore::CaptureGenByte(std::uint8_t value, bool& resume) {
    auto& s = state_;
    auto& c = console_;
    if (!s.GenCapturePrev) {
        s.GenByteCount = 0;
        c.Edit11.clear();
    }
    const std::int32_t g = s.GenByteCount;
    const std::string byteText = protocol::ByteText(value);
    if (g > 0)
        c.Edit11 += byteText;
    switch (g) {
    case 1:
        c.edFlagG = protocol::LongForm(value);
        break;
    case 2:
        c.edDelay = protocol::LongForm(value);
        break;
    case 3:
        c.edModel = protocol::LongForm(value);
        s.ModelByte = value;
        break;
    case 4:
        c.edID = protocol::LongForm(value);
        break;
    case 5:
        c.edRevH = protocol::LongForm(value);
        break;
    case 6:
        c.edRevL = protocol::LongForm(value);
        break;
    default:
        break;
    }
    // The answer byte to the read command is not stored; bytes 1 to 7 follow "SetGen".
    if (g > 0)
        s.DataText += byteText;
    c.Edit21 = s.DataText;
    if (g >= 7) {
        s.GenCaptureActive = false;
        if (s.ScriptActive)
            resume = true;
        s.WaitActive = false;
    }
    ++s.GenByteCount;
}

} // namespace tastra::service
