// Mirrorpad, the copy program: one main window (TFrmCopy) and its dialog (TFrmProgress) on the
// station, with the service link that finds or starts Padlink.
#include "CopyFrm.h"
#include "GuardedApplication.h"
#include "ProgressFrm.h"
#include "QtLinkEnvironment.h"

#include <Notifier.h>
#include <ServiceLink.h>
#include <Station.h>

#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    using namespace tastra;
    // The environment is read here, once.
    const char* stationEnv = std::getenv("TASTRA_STATION");
    const char* runtimeDirEnv = std::getenv("XDG_RUNTIME_DIR");
    const auto uiLog = ui::UiLogFile(std::getenv("TASTRA_UI_LOG"));

    ui::Notifier notifier(uiLog);
    copy::GuardedApplication app(argc, argv, notifier);
    // The task bar text of this program.
    QCoreApplication::setApplicationName(QStringLiteral("PS/2 Tastra Copy"));

    try {
        station::Station station(station::DefaultFolder(stationEnv, runtimeDirEnv));
        copy::QtLinkEnvironment environment(station, link::RunningProgramFile(), notifier);
        link::ServiceLink link(environment);

        // The dialog keeps a reference to the main window, so the main window comes first.
        copy::TFrmCopy frmCopy(link, notifier, environment.ProgramFile());
        auto* frmProgress = new copy::TFrmProgress(frmCopy, &frmCopy, notifier);
        frmCopy.SetProgressForm(frmProgress);

        // The station window through which Padlink's replies reach the link.
        const std::string windowId =
            station.CreateWindow(frmCopy.windowTitle().toStdString(),
                                 [&](station::MessageId msg, station::WParam w, station::LParam l) {
                                     return frmCopy.WndProc(msg, w, l);
                                 });
        QSocketNotifier incoming(station.EventFd(), QSocketNotifier::Read);
        QObject::connect(&incoming, &QSocketNotifier::activated, [&] { station.ServePending(0); });

        frmCopy.show();
        const int result = app.exec();
        station.DestroyWindow(windowId);
        return result;
    } catch (const std::exception& e) {
        // What the event loop did not handle itself ends the program after one box.
        notifier.MessageBox(QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
        return 0;
    }
}
