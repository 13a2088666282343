// SPDX-License-Identifier: GPL-3.0-or-later
// A program's windows against the real Padlink: a program folder of its own (Padlink and the
// read script copied in), a private station and simulated port, the link started from there,
// the main window with its dialog on the station, and Padlink asked to close however the test
// ends (it runs in its own session and would outlive the test, holding its output open).
#pragma once

#include <FakeLinkEnvironment.h>

#include <Notifier.h>
#include <PortFolder.h>
#include <ProgressFrm.h>
#include <QtLinkEnvironment.h>
#include <ServiceLink.h>
#include <Station.h>

#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tastra::copy::testing {

// `Form` is the program's main window class; `program` the program file's name, `flavour` the
// program's flavour of the link.
template <class Form> class LiveRig {
public:
    explicit LiveRig(const char* program, const link::LinkFlavour& flavour = link::kCopyFlavour)
        : programs(MakeProgramFolder(dir)), log(ExportEnvironment(dir)), port(dir.Path() / "port"),
          station(dir.Path() / "station"), notifier(ui::NotifierMode::LogOnly, log),
          env(station, (programs / program).string()), link(env, flavour),
          frm(link, notifier, env.ProgramFile()),
          dlg(new TFrmProgress(frm.Commands, &frm, notifier)),
          incoming(station.EventFd(), QSocketNotifier::Read) {
        port.EnsureReady();
        frm.SetProgressForm(dlg);
        windowId =
            station.CreateWindow(frm.windowTitle().toStdString(),
                                 [this](station::MessageId msg, station::WParam w,
                                        station::LParam l) { return frm.WndProc(msg, w, l); });
        QObject::connect(&incoming, &QSocketNotifier::activated,
                         [this] { station.ServePending(0); });
        // The link's waits run the event loop, so the dialog is pressed once it has been shown.
        press.setInterval(20);
        QObject::connect(&press, &QTimer::timeout, dlg, [this] {
            if (dlg->isVisible()) {
                press.stop();
                dlg->CmdBegin->click();
            }
        });
        frm.show();
    }
    ~LiveRig() {
        link.CloseService();
        WaitForPadlinkGone();
    }
    LiveRig(const LiveRig&) = delete;
    LiveRig& operator=(const LiveRig&) = delete;

    void PressBeginWhenShown() { press.start(); }
    void WaitForPadlinkGone() {
        for (int i = 0; i < 100 && station.FindWindow("Padlink"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    link::testing::TempFolder dir;
    const std::filesystem::path programs;
    const std::filesystem::path log;
    portgate::PortFolder port;
    station::Station station;
    ui::Notifier notifier;
    QtLinkEnvironment env;
    link::ServiceLink link;
    Form frm;
    TFrmProgress* dlg; // owned by frm
    std::string windowId;
    QSocketNotifier incoming;
    QTimer press;

private:
    static std::filesystem::path MakeProgramFolder(const link::testing::TempFolder& dir) {
        const auto programs = dir.Path() / "bin";
        std::filesystem::create_directory(programs);
        std::filesystem::copy_file(PADLINK_PATH, programs / "Padlink");
        std::filesystem::copy_file(READ_SCRIPT_PATH, programs / "ReadTS.txt");
        return programs;
    }
    // Padlink inherits these when the link starts it. Returns the UI log's path.
    static std::filesystem::path ExportEnvironment(const link::testing::TempFolder& dir) {
        const auto log = dir.Path() / "ui.log";
        ::setenv("TASTRA_STATION", (dir.Path() / "station").c_str(), 1);
        ::setenv("TASTRA_PORT", (dir.Path() / "port").c_str(), 1);
        ::setenv("TASTRA_UI_LOG", log.c_str(), 1);
        return log;
    }
};

} // namespace tastra::copy::testing
