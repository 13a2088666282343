// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramStart.h"

#include "SuiteVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tastra::copy {

namespace {

// The options that the toolkit takes out of the arguments itself once the application exists
// (a session manager restarts a program with -session, for example). Each takes a value.
constexpr const char* kToolkitValueOptions[] = {"platform",
                                                "platformpluginpath",
                                                "platformtheme",
                                                "plugin",
                                                "qwindowgeometry",
                                                "qwindowicon",
                                                "qwindowtitle",
                                                "display",
                                                "geometry",
                                                "style",
                                                "stylesheet",
                                                "session",
                                                "title"};
constexpr const char* kToolkitFlagOptions[] = {"reverse", "nograb", "dograb", "sync"};

const char* programName_ = "";
QtMessageHandler previousHandler_ = nullptr;

void PrintNeedsDisplay(const char* why) {
    std::fprintf(stderr,
                 "%s: cannot show its windows: %s. It needs a graphical display (X11 or "
                 "Wayland); the command-line program tastra does the same jobs without one.\n",
                 programName_, why);
}

// The toolkit ends the program with a fatal message when no platform plugin can be started (a
// display that cannot be opened): that becomes the suite's own line and status 1.
void FatalToExit(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (previousHandler_)
            previousHandler_(type, context, message);
        return;
    }
    // The toolkit's own words would advise reinstalling; the display is what failed.
    std::string why = "the display could not be opened";
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            why += std::string(" (") + name + "=" + value + ")";
    PrintNeedsDisplay(why.c_str());
    std::_Exit(1);
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

std::optional<int> ParseProgramOptions(int argc, char** argv, const char* programName,
                                       const char* description, ProgramArguments arguments,
                                       ProgramOptions& options) {
    // The parser needs an application object for the program's name; one without a platform
    // needs no display.
    QCoreApplication probe(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(programName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(tools::kSuiteVersion));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    // The toolkit's options are written with one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption inWorkingFolder(
        "in-working-folder",
        "Run in the working folder, whose Macros folder gets the installed sample data files on "
        "first use.");
    const bool takesWorkingFolderOption = arguments == ProgramArguments::WorkingFolderOption;
    if (takesWorkingFolderOption)
        parser.addOption(inWorkingFolder);
    const bool takesFile = arguments == ProgramArguments::DataFile;
    if (takesFile)
        parser.addPositionalArgument("file",
                                     "A data file (.TSP) to open as the source, as File > "
                                     "Open Source File does.",
                                     "[file]");
    for (const char* name : kToolkitValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kToolkitFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    const auto refuse = [&](const QString& error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName,
                     qPrintable(error), programName);
        return 2;
    };
    if (!parser.parse(probe.arguments()))
        return refuse(parser.errorText());
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (parser.isSet("version")) {
        std::printf("%s %s\n%s\n", programName, tools::kSuiteVersion, tools::kLicenceLines);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > (takesFile ? 1 : 0))
        return refuse("Unexpected argument '" + positional.constLast() + "'.");
    if (!positional.isEmpty())
        options.File = QFile::encodeName(positional.constFirst()).toStdString();
    options.InWorkingFolder = takesWorkingFolderOption && parser.isSet(inWorkingFolder);
    return std::nullopt;
}

void RequireDisplay(const char* programName) {
    programName_ = programName;
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        PrintNeedsDisplay("no display is set (DISPLAY and WAYLAND_DISPLAY are empty)");
        std::exit(1);
    }
    previousHandler_ = qInstallMessageHandler(FatalToExit);
}

std::string DesktopEntryName(const char* programName) {
    return std::string("org.tastra.") + programName;
}

void SetDesktopIdentity(const char* programName) {
    // The icon's sizes are built into the program (copy/CMakeLists.txt); each file gives one.
    QIcon icon;
    for (const QFileInfo& size : QDir(QStringLiteral(":/icon")).entryInfoList(QDir::Files))
        icon.addFile(size.filePath());
    QGuiApplication::setWindowIcon(icon);
    // X11 takes the class of the windows from the application's name.
    QCoreApplication::setApplicationName(QString::fromUtf8(programName));
    QGuiApplication::setDesktopFileName(QString::fromStdString(DesktopEntryName(programName)));
}

} // namespace tastra::copy
