// SPDX-License-Identifier: GPL-3.0-or-later
// The application object of the copy programs: an exception that escapes an event handler is
// shown in a box and the program goes on, instead of ending it.
#pragma once

#include <Notifier.h>

#include <QApplication>

#include <cstdio>
#include <exception>
#include <utility>

namespace tastra::copy {

class GuardedApplication final : public QApplication {
public:
    // `title`: the application's title, the caption of its boxes.
    GuardedApplication(int& argc, char** argv, QString title)
        : QApplication(argc, argv), title_(std::move(title)) {}

    // The notifier exists only once the application does: its mode depends on the platform.
    void ShowErrorsWith(ui::Notifier& notifier) { notifier_ = &notifier; }

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Show(QString::fromUtf8(e.what()));
        } catch (...) {
            Show(QStringLiteral("Unknown error"));
        }
        return false;
    }

private:
    void Show(const QString& text) {
        if (notifier_)
            notifier_->MessageBox(title_, text);
        else
            std::fprintf(stderr, "%s: %s\n", qPrintable(title_), qPrintable(text));
    }

    QString title_;
    ui::Notifier* notifier_ = nullptr;
};

} // namespace tastra::copy
