// SPDX-License-Identifier: GPL-3.0-or-later
// The full read (GetAll, GetAlla): the general record, then every key in ascending index, on
// layer 1 and, when its flags announce one, again on layer 2. One step per interpreter tick;
// each step waits for the keypad, and the poller resumes the interpreter.
#include "ServiceCore.h"

#include <KeypadModels.h>
#include <KeypadProtocol.h>
#include <Protocol.h>

namespace tastra::service {

namespace {

enum GetAllStepId : std::int32_t {
    kReadGeneral = 0,
    kNextKey = 1,
    kRequestKey = 2,
    kSendKeyNumber = 3,
    kPickKeyCount = 11,
};

} // namespace

void ServiceCore::StartGetAll(std::int32_t firstIndex, std::int32_t keyLimit) {
    auto& s = state_;
    s.GetAllActive = true;
    s.GetAllKeyIndex = static_cast<std::uint8_t>(firstIndex);
    s.GetAllKeyLimit = keyLimit;
    s.CurrentLayer = 1;
    s.GetAllState = kReadGeneral;
    s.QuickListening = s.QuickRead;
    getAllSteps_ = 0;
    layer2Attempts_ = 0;
    GetAllStep();
}

void ServiceCore::GetAllStep() {
    auto& s = state_;
    auto stop = [this] { world_.Timers.Disable(TimerId::RunStep); };
    switch (s.GetAllState) {
    case kReadGeneral:
        s.GetAllState = kPickKeyCount;
        StartGeneralRead(50);
        // After GetAlla this puts the reader back behind the word: its two values come up as
        // words after the read and are skipped.
        reader_.AcceptWord();
        return;
    case kPickKeyCount:
        s.GetAllState = kNextKey;
        s.GetAllKeyLimit = protocol::KeyLimitForModel(s.ModelByte).value_or(s.GetAllKeyLimit);
        GetAllNextKey();
        return;
    case kNextKey:
        GetAllNextKey();
        return;
    case kRequestKey:
        if (s.CurrentLayer == 2) {
            // What a missed attempt adds is taken back when the key is asked again.
            ++layer2Attempts_;
            layer2Mark_ = {s.DataText.size(), s.KeyReadFailed};
        }
        // The keypad echoes 0xB9 at once; the capture stays open for the record.
        s.ReceivedBytes = 0;
        s.ExpectedBytes = 1;
        s.IdleLimit = 4;
        SendCommandByte(protocol::kCmdReadKey);
        s.KeyCaptureActive = true;
        stop();
        BeginWait();
        s.GetAllState = kSendKeyNumber;
        return;
    case kSendKeyNumber:
        s.ReceivedBytes = 0;
        s.ExpectedBytes = 10000;
        s.IdleLimit = 4;
        SendCommandByte(s.GetAllKeyIndex);
        s.KeyCaptureActive = true;
        stop();
        BeginWait();
        s.GetAllState = kNextKey;
        return;
    default:
        s.GetAllActive = false; // a step that does not exist ends the read
        return;
    }
}

void ServiceCore::GetAllNextKey() {
    auto& s = state_;
    // A layer-2 read whose record never came leaves layer 2 selected: the key is asked again, a
    // bounded number of times, and only the last miss stays in the data as a failed key read.
    if (s.CurrentLayer == 2 && layer2Attempts_ > 0) {
        if (layer2Attempts_ < kLayer2ReadAttempts) {
            s.DataText.resize(layer2Mark_.DataTextSize);
            s.KeyReadFailed = layer2Mark_.KeyReadFailed;
            std::erase_if(unreadMarks_, [&](const UnreadMark& mark) {
                return mark.DataTextEnd > layer2Mark_.DataTextSize;
            });
        } else {
            s.CurrentLayer = 1;
        }
    }
    if (s.CurrentLayer == 1) {
        ++s.GetAllKeyIndex;
        ++getAllSteps_;
        layer2Attempts_ = 0;
    }
    const std::int32_t index = s.GetAllKeyIndex;
    const std::int32_t percent = s.GetAllKeyLimit != 0 ? index * 100 / s.GetAllKeyLimit : 100;
    const std::uint64_t generation = runGeneration_;
    world_.Replies.BroadcastReply(protocol::kProgress, percent);
    if (RunStoppedSince(generation))
        return;
    // A limit the 8-bit index never meets would go round the keys for ever.
    if (index == s.GetAllKeyLimit || getAllSteps_ > kGetAllMaxSteps) {
        s.GetAllActive = false;
        return;
    }
    if (s.CurrentLayer == s.GetAllLayerSent) {
        s.GetAllState = kRequestKey;
        return;
    }
    ArmWait(2, 1);
    s.ReceivedBytes = 0;
    if (s.CurrentLayer == 1) {
        SendCommandByte(protocol::kCmdSetLayer1);
        s.DataText += "\r\nSetLayer 01";
    } else {
        SendCommandByte(protocol::kCmdSetLayer2);
        s.DataText += "\r\nSetLayer 02";
    }
    world_.Timers.Disable(TimerId::RunStep);
    s.GetAllLayerSent = s.CurrentLayer;
    s.GetAllState = kRequestKey;
}

} // namespace tastra::service
