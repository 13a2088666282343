// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalCloser.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tastra::ui {

namespace {

// The write end of the installed closer's pipe, -1 when none is installed.
std::atomic<int> signalPipe{-1};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = signalPipe.load();
    // A full pipe already holds a signal that will close the program.
    if (fd >= 0)
        (void)!::write(fd, &number, 1);
    errno = saved;
}

} // namespace

SignalCloser::SignalCloser(std::function<void()> close) : close_(std::move(close)) {
    if (signalPipe.load() >= 0)
        throw std::logic_error("a SignalCloser is already installed");
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "signal pipe");
    signalPipe.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls under way go on; the close runs when the event loop gets the pipe's byte.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGHUP, &action, &previousHup_);
}

SignalCloser::~SignalCloser() {
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGHUP, &previousHup_, nullptr);
    signalPipe.store(-1);
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void SignalCloser::Drain() {
    unsigned char number = 0;
    while (::read(pipe_[0], &number, 1) == 1) {
        if (received_ != 0)
            continue;
        // Set first: the close may run event loops of its own, which come back here.
        received_ = number;
        close_();
    }
}

} // namespace tastra::ui
