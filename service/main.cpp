// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink, the device service: a hidden program that alone talks to the keypad port. Clients
// find its station window "Padlink" and drive it with the control message.
#include "CfgTSfrm.h"
#include "SuiteVersion.h"

#include <Folders.h>
#include <Notifier.h>
#include <Places.h>
#include <PortSetting.h>
#include <Protocol.h>
#include <SignalCloser.h>
#include <Station.h>
#include <Translations.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "Usage: Padlink [--console]\n"
    "The device service of the Tastra suite: the hidden program that alone talks to the keypad\n"
    "port. Mirrorpad, Factorypad and tastra start it and close it; nobody needs to start it by\n"
    "hand.\n"
    "\n"
    "Options:\n"
    "  --console   show the form as the diagnostic console\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n";

// Help and version are answered before anything else, display or station: they only print.
std::optional<int> AnswerInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (argument == "--version") {
            std::printf("Padlink %s\n%s\n", tastra::tools::kSuiteVersion,
                        tastra::tools::kLicenceLines);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tastra;
    if (const std::optional<int> answered = AnswerInformationOption(argc, argv))
        return *answered;
    // The environment is read here, once. Padlink serves the port, station and working folder it
    // selects, by the rule its clients follow (a client that starts it for another port puts
    // that port's places into these variables).
    const places::PortEnvironment environment = places::ReadPortEnvironment();
    const auto uiLog = ui::UiLogFile(std::getenv("TASTRA_UI_LOG"));
    // The service never shows a window of its own; without any display (a headless session) it
    // must still start, so it runs on the offscreen platform there, where its message boxes go
    // to standard error instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The receive poller wakes the service twenty times a second, also at rest. Qt's own event
    // loop costs less a wake-up than the GLib one, and nothing in the service needs GLib's.
    if (!std::getenv("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");

    QApplication app(argc, argv);
    // Nothing is shown in normal operation, so no closed window may end the program; only the
    // form's close. The one option shows the form as the diagnostic console.
    QApplication::setQuitOnLastWindowClosed(false);
    bool showConsole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--console") {
            std::fprintf(stderr,
                         "Padlink: Unknown option '%s'.\nTry 'Padlink --help' for more "
                         "information.\n",
                         argv[i]);
            return 2;
        }
        showConsole = true;
    }

    std::error_code unknown;
    const std::string programFolder =
        folders::ProgramFolderOf(std::filesystem::read_symlink("/proc/self/exe", unknown));
    const places::EnvironmentPlaces served(environment, programFolder);
    ui::InstallTranslations(programFolder);
    std::optional<station::Station> station;
    try {
        station.emplace(served.StationFolder());
    } catch (const station::StationError& e) {
        std::fprintf(stderr, "Padlink: %s\n", e.what());
        return 1;
    }

    // Chosen from the platform the application really runs on: nobody could answer a box on
    // one without a display.
    ui::Notifier notifier(
        ui::ChooseNotifierMode(QGuiApplication::platformName().toStdString(), uiLog.has_value()),
        uiLog, "Padlink");
    // The result files go to the working folder, the one the clients chose from the same
    // settings; the clients start Padlink there, so its scripts are found there by bare name.
    std::string workingFolder;
    try {
        workingFolder = served.WorkingFolder();
    } catch (const folders::WorkingFolderError& e) {
        notifier.MessageBox(std::string_view("Padlink"), std::string_view(e.what()));
        return 1;
    }
    // The service runs in its working folder, whatever folder it was started in, so that its
    // clients can tell which working folder a running Padlink serves.
    if (::chdir(workingFolder.c_str()) != 0) {
        notifier.MessageBox(std::string_view("Padlink"), "Cannot enter the working folder " +
                                                             workingFolder + ": " +
                                                             std::strerror(errno));
        return 1;
    }
    portgate::SteadyClock clock;
    const auto port =
        portgate::MakePortDriver(served.Port(), clock, portgate::ReasonWriter("Padlink", uiLog));

    std::string windowId;
    service::TForm1 form(*port, *station, notifier, workingFolder, [&] {
        // Clients must no longer find the service once it has closed.
        station->DestroyWindow(windowId);
        QCoreApplication::quit();
    });

    form.Core().SetInstalledReadScript(
        folders::CompanionPath(programFolder, protocol::kReadScriptFile));

    // A logout or shutdown closes the form as a client's close message does, so the port is
    // handed back and the station entry goes; a box still open takes its default answer, so that
    // the handler waiting on it lets the close sequence through.
    ui::SignalCloser termination([&] {
        notifier.EndInteraction();
        form.close();
    });

    QSocketNotifier incoming(station->EventFd(), QSocketNotifier::Read);
    QObject::connect(&incoming, &QSocketNotifier::activated, [&] { station->ServePending(0); });

    try {
        windowId = station->CreateWindow(
            protocol::kServiceTitle, [&](station::MessageId msg, station::WParam w,
                                         station::LParam l) { return form.WindowProc(msg, w, l); });
    } catch (const station::StationError& e) {
        std::fprintf(stderr, "Padlink: %s\n", e.what());
        return 1;
    }
    if (showConsole)
        form.show();
    return app.exec();
}
