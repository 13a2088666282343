// SPDX-License-Identifier: GPL-3.0-or-later
// The result writer: reports a run's failures, then replaces the result files in the program
// folder. Each file is written to a temporary file beside it and renamed over the old one, so a
// client always finds either the previous file or the whole new one.
#include "Messages.h"
#include "ServiceCore.h"

#include <AtomicFile.h>
#include <Protocol.h>

#include <filesystem>
#include <utility>

namespace tastra::service {

namespace {

// The working folder is the user's own; the results are read by the user's own programs.
constexpr mode_t kResultFileMode = 0600;

} // namespace

bool ServiceCore::WriteResultFile(const char* name, const std::string& text) {
    return files::WriteFileAtomically(state_.ExeFolder + name, text, kResultFileMode) == 0;
}

void ServiceCore::WriteResults() {
    auto& s = state_;
    // Each mark left in the data names its key, in the data's order, before the run's check and
    // completion, so that a client has them all when it learns that the run has ended.
    for (const UnreadMark& mark : std::exchange(unreadMarks_, {}))
        world_.Replies.BroadcastReply(protocol::kKeyUnread, mark.Key);
    if (const std::optional<std::int64_t> broken = std::exchange(quickBroken_, std::nullopt))
        world_.Replies.BroadcastReply(protocol::kQuickReadBroken, *broken);
    if (s.KeyReadFailed) {
        Show(kTextKeyReadFailed);
        s.KeyReadFailed = false;
    }
    if (s.GenReadFailed) {
        Show(kTextGenReadFailed);
        s.GenReadFailed = false;
    }
    // A keypad that did not take every record fails the run's check as a failed comparison
    // does: the keypad does not hold what was sent.
    const bool loadFailed = std::exchange(s.LoadFailed, false);
    if (loadFailed)
        Show(kTextLoadFailed);
    if (s.TestFailed) {
        Show(kTextTestFailed);
        world_.Replies.BroadcastReply(protocol::kCompare, 1);
        s.TestFailed = false;
    } else {
        world_.Replies.BroadcastReply(protocol::kCompare, loadFailed ? 1 : 0);
    }
    if (s.TestCaptured) {
        WriteResultFile(protocol::kTestFile, s.TestText);
        s.TestCaptured = false;
    }
    // Stale data must not pass for a successful read.
    if (s.WriteDataFile && !WriteResultFile(protocol::kDataFile, s.DataText))
        Show(kTextDataFileFailed);
    if (s.StatusLogActive) {
        // A status file that was not there to be replaced is announced as it always was.
        std::error_code error;
        if (!std::filesystem::exists(s.ExeFolder + protocol::kStatusFile, error))
            world_.Notifier.Beep();
        if (!WriteResultFile(protocol::kStatusFile, s.StatusText))
            world_.Notifier.Beep();
    }
}

} // namespace tastra::service
