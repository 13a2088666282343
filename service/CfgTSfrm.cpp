#include "CfgTSfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>

#include <exception>

namespace tastra::service {

TForm1::TForm1(portgate::PortDriver& driver, station::Station& station, ui::Notifier& notifier,
               std::string exeFolder, std::function<void()> onClosed)
    : station_(station), notifier_(notifier), onClosed_(std::move(onClosed)),
      core_(ServiceWorld{driver, *this, *this, *this, *this}, std::move(exeFolder)) {
    const std::pair<QTimer*, TimerId> timers[] = {
        {&Timer1, TimerId::Timer1}, {&Timer2, TimerId::Timer2}, {&Timer3, TimerId::Timer3}};
    for (auto [timer, id] : timers) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(TimerIntervalMs(id));
    }
    connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([this] { core_.Timer1Timer(); }); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Guarded([this] { core_.Timer2Timer(); }); });
    connect(&Timer3, &QTimer::timeout, this, [this] { Guarded([this] { core_.Timer3Timer(); }); });
    // The poller runs from the start; it does nothing until the driver is open.
    Timer2.start();
}

void TForm1::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        notifier_.MessageBox(std::string_view("Padlink"), std::string_view(e.what()));
    }
}

station::LResult TForm1::WindowProc(station::MessageId msg, station::WParam wParam,
                                    station::LParam) {
    if (msg == core_.State().ControlMessage)
        Guarded([&] { core_.HandleRequest(wParam); });
    else if (msg == station::kCloseMessage)
        close();
    return 0;
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool allowed = false;
    Guarded([&] { allowed = core_.FormCloseQuery(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    Guarded([&] { core_.FormClose(); });
    event->accept();
    if (onClosed_)
        onClosed_();
}

void TForm1::BroadcastReply(std::uint32_t code, std::int64_t value) {
    station_.BroadcastMessage(core_.State().ControlMessage, code, value);
}

void TForm1::ShowMessage(std::string_view caption, std::string_view text) {
    notifier_.MessageBox(caption, text);
}

void TForm1::Beep() {
    notifier_.Beep();
}

QTimer& TForm1::TimerOf(TimerId timer) {
    switch (timer) {
    case TimerId::Timer1:
        return Timer1;
    case TimerId::Timer2:
        return Timer2;
    case TimerId::Timer3:
        break;
    }
    return Timer3;
}

void TForm1::Enable(TimerId timer) {
    QTimer& t = TimerOf(timer);
    if (!t.isActive())
        t.start();
}

void TForm1::Disable(TimerId timer) {
    TimerOf(timer).stop();
}

bool TForm1::IsEnabled(TimerId timer) const {
    switch (timer) {
    case TimerId::Timer1:
        return Timer1.isActive();
    case TimerId::Timer2:
        return Timer2.isActive();
    case TimerId::Timer3:
        break;
    }
    return Timer3.isActive();
}

void TForm1::CloseForm() {
    close();
}

void TForm1::ShowBusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

} // namespace tastra::service
