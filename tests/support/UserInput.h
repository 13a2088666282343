// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests do as a user would: keys go to the widget that has the focus, and the
// real non-native file dialogs and boxes are answered when they show up.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

namespace tastra::testing {

// Waits until `window` is the active window, the one that takes the keys. (QWindow counts a
// dialog as active already while its parent still has the focus.)
inline bool WaitActive(QWidget& window) {
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; });
}

// A key pressed and released where the user's key would go: the focus widget of the active
// window. False when no widget has the focus, so the key would reach nothing.
inline bool PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return false;
    QTest::keyClick(focused, key, modifiers);
    return true;
}

// Calls `act` with the first file dialog that shows up, then lets the dialog's own exec go on.
// `act` must end the dialog.
inline void WhenFileDialogShows(std::function<void(QFileDialog&)> act) {
    QTimer::singleShot(0, [act] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                return act(*dialog);
        QFAIL("no file dialog was shown");
    });
}

// Types `name` into a shown file dialog's file name field and presses Enter there.
inline void TypeFileName(QFileDialog& dialog, const QString& name) {
    QVERIFY(WaitActive(dialog));
    QWidget* field = QApplication::focusWidget();
    QVERIFY(field && dialog.isAncestorOf(field));
    QTest::keyClicks(field, name);
    QTest::keyClick(field, Qt::Key_Return);
}

// Works in `folder` as the current folder while it lives, as a program started there does.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

// Counts the message boxes shown while it lives and answers each with its escape button, so
// that a box nobody expected fails the test instead of blocking it.
class BoxWatch {
public:
    BoxWatch() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++Shown;
                Texts << box->text();
                box->done(QMessageBox::No);
            }
        });
        timer_.start();
    }
    int Shown = 0;
    QStringList Texts;

private:
    QTimer timer_;
};

} // namespace tastra::testing
