// Factorypad's windows end to end: the real Padlink, started by the factory link from a program
// folder of its own, on a private station and a simulated port. A factory data file whose
// protection bits are set is opened and written into the blank keypad, which must then hold the
// file's programming with those bits as they stand.
#include "../unit/FakeLinkEnvironment.h"

#include <CopyLink.h>
#include <InitFrm.h>
#include <KeypadImage.h>
#include <Notifier.h>
#include <PortFolder.h>
#include <ProgressFrm.h>
#include <QtLinkEnvironment.h>
#include <ServiceLink.h>
#include <Station.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tastra;
using link::testing::ReadWhole;
using link::testing::TempFolder;
using link::testing::WriteWhole;

class FactoryEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void openFactoryFileWriteBlank();
};

void FactoryEndToEndTest::openFactoryFileWriteBlank() {
    TempFolder dir;
    const auto programs = dir.Path / "bin";
    std::filesystem::create_directories(programs / "Macros");
    std::filesystem::copy_file(PADLINK_PATH, programs / "Padlink");
    std::filesystem::copy_file(READ_SCRIPT_PATH, programs / "ReadTS.txt");
    // The sample file of the demo keypad, with keyboard protection switched on in FlagG.
    std::string data = ReadWhole(MACRO_FILE);
    const auto at = data.find("SetGen 00");
    QVERIFY(at != std::string::npos);
    data.replace(at, 9, "SetGen 60");
    const auto factoryFile = programs / "Macros" / "protected-58.TSP";
    WriteWhole(factoryFile, data);

    const auto log = dir.Path / "ui.log";
    // Padlink inherits these when the link starts it.
    ::setenv("TASTRA_STATION", (dir.Path / "station").c_str(), 1);
    ::setenv("TASTRA_PORT", (dir.Path / "port").c_str(), 1);
    ::setenv("TASTRA_UI_LOG", log.c_str(), 1);

    portgate::PortFolder port(dir.Path / "port");
    port.EnsureReady();
    port.Plug("blank");

    station::Station station(dir.Path / "station");
    ui::Notifier notifier(log);
    copy::QtLinkEnvironment env(station, (programs / "Factorypad").string(), notifier);
    link::ServiceLink link(env);
    copy::LinkAdapter<link::ServiceLink> adapter(link);
    factory::TFrmCopy frm(adapter, notifier, env.ProgramFile());
    auto* dlg = new copy::TFrmProgress(frm, &frm, notifier);
    frm.SetProgressForm(dlg);
    const std::string windowId = station.CreateWindow(
        frm.windowTitle().toStdString(), [&](station::MessageId msg, station::WParam w,
                                             station::LParam l) { return frm.WndProc(msg, w, l); });
    QSocketNotifier incoming(station.EventFd(), QSocketNotifier::Read);
    connect(&incoming, &QSocketNotifier::activated, [&] { station.ServePending(0); });
    frm.show();

    // Padlink is asked to close however the test ends.
    struct CloseAtEnd {
        link::ServiceLink& Link;
        station::Station& Station;
        ~CloseAtEnd() {
            Link.CloseService();
            for (int i = 0; i < 100 && Station.FindWindow("Padlink"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } closeAtEnd{link, station};

    notifier.QueueFile(factoryFile.string());
    frm.CmdFileClick();
    QVERIFY(frm.rbLocked->isChecked());
    QCOMPARE(frm.LblDevice->text(), QString("58-keys, rev 01.0A"));

    QTimer press;
    press.setInterval(20);
    connect(&press, &QTimer::timeout, dlg, [&] {
        if (dlg->isVisible()) {
            press.stop();
            dlg->CmdBegin->click();
        }
    });
    press.start();
    frm.CmdWriteClick();
    QCOMPARE(ReadWhole(log), "dialog|Select a keyboard data file|" + factoryFile.string() + "\n");

    const portgate::KeypadImage demo = portgate::LoadImage(port.ImagePath("demo"));
    const portgate::KeypadImage blank = portgate::LoadImage(port.ImagePath("blank"));
    QVERIFY(!demo.layers[0].empty());
    QVERIFY(blank.layers[0] == demo.layers[0]);
    QVERIFY(blank.layers[1] == demo.layers[1]);
    // No protection step: the bits went out as the file holds them.
    QCOMPARE(int(blank.flags), 0x60);
    QVERIFY(frm.CmdWrite->isEnabled());

    frm.close();
    for (int i = 0; i < 100 && station.FindWindow("Padlink"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!station.FindWindow("Padlink"));
    station.DestroyWindow(windowId);
}

QTEST_MAIN(FactoryEndToEndTest)
#include "FactoryEndToEndTest.moc"
