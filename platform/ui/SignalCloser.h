// SPDX-License-Identifier: GPL-3.0-or-later
// Ends a program the way its own window's close ends it when the session ends: SIGTERM (logout,
// shutdown, kill) and SIGHUP (the terminal went away) run the program's close on its event loop,
// so that what the close does (handing the port back, telling the service, leaving the station)
// still happens. The signal handler only writes the signal's number to a pipe; the close runs
// from the event loop, wherever it is running, a message box's or a nested wait's included.
//
// Only the first signal closes. The handlers stay installed, so a further signal while that close
// is under way changes nothing: the close is never cut short half-way.
#pragma once

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

namespace tastra::ui {

class SignalCloser final : public QObject {
public:
    // Installs the handlers; `close` runs on the first signal. One instance at a time (the
    // handlers are the process's): a second one throws std::logic_error.
    explicit SignalCloser(std::function<void()> close);
    // Puts the handlers back as they were.
    ~SignalCloser() override;
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

    // The signal that started the close, 0 while none has come.
    int Received() const { return received_; }

private:
    void Drain();

    std::function<void()> close_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
    int received_ = 0;
};

} // namespace tastra::ui
