// SPDX-License-Identifier: GPL-3.0-or-later
// The start of both copy programs: the application, the main window and then the dialog (which
// keeps a reference to the main window), the station window through which Padlink's replies
// reach the link, and the message loop. Mirrorpad and Factorypad differ in the link's flavour,
// the main window's design and the application title only.
#pragma once

#include "CopyFrm.h"
#include "GuardedApplication.h"
#include "ProgramStart.h"
#include "ProgressFrm.h"
#include "QtLinkEnvironment.h"

#include <Folders.h>
#include <Notifier.h>
#include <Places.h>
#include <ServiceLink.h>
#include <SignalCloser.h>
#include <Station.h>
#include <SystemEnvironment.h>
#include <Translations.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tastra::copy {

// What a logout or shutdown does to a copy program: the windows close as the user would close
// them, and the main window's close closes the service. Open boxes take their default answer and
// the dialog closes, so that no nested loop waits for a user who is gone.
inline void EndSession(ui::Notifier& notifier) {
    notifier.EndInteraction();
    QApplication::closeAllWindows();
}

// `Window` is the program's main window, constructed from the link, the notifier and the program
// file; `flavour` the program's flavour of the link. `programName` names the program on its
// standard error lines. `arguments`: what the program takes. Factorypad's --in-working-folder,
// given by its desktop entry, makes the folder of the operators' Macros folder (see
// folders::OperatorMacros) the current folder, the Macros folder getting the installed sample
// data files on first use, so that the open dialog (which starts in Macros below the current
// folder) shows them. Mirrorpad's data file is opened once the window shows, as File > Open
// Source File opens a chosen one.
template <class Window>
int RunCopyProgram(int argc, char** argv, const char* programName, const char* applicationTitle,
                   const link::LinkFlavour& flavour,
                   ProgramArguments arguments = ProgramArguments::None) {
    ProgramOptions options;
    if (const std::optional<int> end =
            ParseProgramOptions(argc, argv, programName, applicationTitle, arguments, options))
        return *end;
    // Named from where the program was started, before anything changes the current folder.
    if (options.File)
        options.File = std::filesystem::absolute(*options.File).lexically_normal().string();
    RequireDisplay(programName);

    // The environment is read here, once: the station and working folder are chosen by the rule
    // Padlink and tastra follow.
    const auto uiLog = ui::UiLogFile(std::getenv("TASTRA_UI_LOG"));
    const std::string programFile = link::RunningProgramFile();
    const std::string programFolder = folders::ProgramFolderOf(programFile);
    const places::EnvironmentPlaces served(places::ReadPortEnvironment(), programFolder);

    GuardedApplication app(argc, argv, QString::fromUtf8(applicationTitle));
    // Before any window or box exists: each takes its texts when it is made.
    ui::InstallTranslations(programFolder);
    // Chosen from the platform the application really runs on: nobody could answer a box on one
    // without a display.
    ui::Notifier notifier(
        ui::ChooseNotifierMode(QGuiApplication::platformName().toStdString(), uiLog.has_value()),
        uiLog, programName);
    app.ShowErrorsWith(notifier);
    // The application's title (the task bar text) captions the boxes given no caption; the
    // application's name stays the program's, which the desktop knows its windows by.
    notifier.SetApplicationTitle(QString::fromUtf8(applicationTitle));
    SetDesktopIdentity(programName);
    // Installed before the station window exists, so that no signal can end the program with its
    // entry left behind, and kept until the program's own teardown is done: a second signal
    // while the windows, the link and the station close must not cut that short.
    ui::SignalCloser termination([&] { EndSession(notifier); });

    // No job may start on working files that cannot be kept: the program ends after the box.
    std::string workingFolder;
    try {
        workingFolder = served.WorkingFolder();
    } catch (const folders::WorkingFolderError& e) {
        notifier.MessageBox(std::string_view(applicationTitle), std::string_view(e.what()));
        return 1;
    }
    if (options.InWorkingFolder) {
        const folders::MacrosPlaces macros = served.OperatorMacros(workingFolder);
        if (const std::string fault = folders::ProvideMacros(macros, programFolder); !fault.empty())
            notifier.MessageBox(std::string_view(applicationTitle), std::string_view(fault));
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::path(macros.Folder).parent_path(), ignored);
    }

    try {
        station::Station station(served.StationFolder());
        QtLinkEnvironment environment(station, programFile);
        environment.SetWorkingFolder(workingFolder);
        link::ServiceLink link(environment, flavour);

        // The dialog keeps a reference to the main window, so the main window comes first.
        Window frmCopy(link, notifier, environment.ProgramFile());
        auto* frmProgress = new TFrmProgress(frmCopy.Commands, &frmCopy, notifier);
        frmCopy.SetProgressForm(frmProgress);

        const std::string windowId =
            station.CreateWindow(frmCopy.windowTitle().toStdString(),
                                 [&](station::MessageId msg, station::WParam w, station::LParam l) {
                                     return frmCopy.WndProc(msg, w, l);
                                 });
        QSocketNotifier incoming(station.EventFd(), QSocketNotifier::Read);
        QObject::connect(&incoming, &QSocketNotifier::activated, [&] { station.ServePending(0); });

        frmCopy.show();
        // Opened from the event loop, as the menu item would be: the window and its station
        // entry exist, and a box about the file has the window to stand on.
        if (options.File)
            QTimer::singleShot(0, &frmCopy, [&frmCopy, &options] {
                frmCopy.Commands.OpenGivenSourceFile(*options.File);
            });
        const int result = app.exec();
        station.DestroyWindow(windowId);
        return result;
    } catch (const std::exception& e) {
        // What the event loop did not handle itself ends the program after one box.
        notifier.MessageBox(QString::fromUtf8(applicationTitle), QString::fromUtf8(e.what()));
        return 0;
    }
}

} // namespace tastra::copy
