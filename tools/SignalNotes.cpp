// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalNotes.h"

namespace tastra::tools {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

void NoteSignal(int signal) {
    if (caughtSignal == 0)
        caughtSignal = signal;
}

} // namespace

int CaughtSignal() {
    return caughtSignal;
}

SignalNotes::SignalNotes() {
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &before_[i]);
        // A signal the command was started to ignore (an interrupt for a job a script put in the
        // background) stays ignored.
        if (before_[i].sa_handler == SIG_IGN)
            ::sigaction(kSignals[i], &before_[i], nullptr);
    }
}

SignalNotes::~SignalNotes() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &before_[i], nullptr);
}

} // namespace tastra::tools
