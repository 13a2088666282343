// The application object of the copy programs: an exception that escapes an event handler is
// shown in a box and the program goes on, instead of ending it.
#pragma once

#include <Notifier.h>

#include <QApplication>

#include <exception>

namespace tastra::copy {

class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv, ui::Notifier& notifier)
        : QApplication(argc, argv), notifier_(notifier) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            notifier_.MessageBox(applicationName(), QString::fromUtf8(e.what()));
        } catch (...) {
            notifier_.MessageBox(applicationName(), QStringLiteral("Unknown error"));
        }
        return false;
    }

private:
    ui::Notifier& notifier_;
};

} // namespace tastra::copy
