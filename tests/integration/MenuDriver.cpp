// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into an installed copy program with LD_PRELOAD by the installation test, which cannot
// reach the windows of a program in another process otherwise. Once the main window shows, it
// takes the steps named in TASTRA_TEST_DRIVE (separated by commas) one after another, as a user
// at the menus would: a menu command's object name triggers that command, "pwd" prints the
// program's current folder to standard error, "fields" prints the Source Data and Device Type
// fields to standard error, "shot" saves a picture of the main window to the
// file TASTRA_TEST_SHOT names, "close" closes the main window.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kStepMs = 100;

QWidget* MainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QAction*>(QStringLiteral("mnuExit")))
            return top;
    return nullptr;
}

void StartDriving() {
    const QStringList steps =
        qEnvironmentVariable("TASTRA_TEST_DRIVE").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (steps.isEmpty())
        return;
    auto* timer = new QTimer(qApp);
    // A command's own waits serve the event loop: no step may start inside the one before.
    QObject::connect(timer, &QTimer::timeout, [timer, steps, next = 0, busy = false]() mutable {
        QWidget* window = MainWindow();
        // Nor while the program is busy with a command of its own (a file it was started with).
        if (busy || !window || QApplication::overrideCursor())
            return;
        if (next == steps.size()) {
            timer->stop();
            return;
        }
        busy = true;
        const QString step = steps[next++];
        if (step == QLatin1String("pwd")) {
            std::fprintf(stderr, "drive: cwd %s\n", qPrintable(QDir::currentPath()));
        } else if (step == QLatin1String("fields")) {
            for (const char* name : {"LblData", "LblDevice"})
                if (auto* field = window->findChild<QLabel*>(QLatin1String(name)))
                    std::fprintf(stderr, "drive: %s [%s]\n", name, qPrintable(field->text()));
        } else if (step == QLatin1String("shot")) {
            if (!window->grab().save(qEnvironmentVariable("TASTRA_TEST_SHOT")))
                std::fprintf(stderr, "drive: cannot save the picture\n");
        } else if (step == QLatin1String("close")) {
            window->close();
        } else if (auto* action = window->findChild<QAction*>(step)) {
            action->trigger();
        } else {
            std::fprintf(stderr, "drive: no command %s\n", qPrintable(step));
        }
        busy = false;
    });
    timer->start(kStepMs);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriving)
