// SPDX-License-Identifier: GPL-3.0-or-later
// The termination signals of a client command. A command is stopped by an interrupt, a
// termination, a hang-up or a reader of its output that has gone; while it runs, those signals are
// noted instead of ending it at once, so that it can stop its job and close the Padlink it started.
#pragma once

#include <csignal>
#include <cstddef>
#include <iterator>

namespace tastra::tools {

// The termination signal that arrived while SignalNotes were taken, 0 for none. The handler only
// notes it; the link's waits look at it between their sleeps.
int CaughtSignal();

// Notes the termination signals for as long as it lives, then gives them back their handlers.
class SignalNotes {
public:
    SignalNotes();
    ~SignalNotes();
    SignalNotes(const SignalNotes&) = delete;
    SignalNotes& operator=(const SignalNotes&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction before_[std::size(kSignals)]{};
};

// Thrown out of a wait of the link when a signal stops the command.
struct Stopped {
    int signal;
};

} // namespace tastra::tools
