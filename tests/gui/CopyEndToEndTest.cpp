// Mirrorpad's windows end to end: the real Padlink, started by the link from a program folder of
// its own, on a private station and a simulated port. The demo keypad is read through the
// windows and written into the blank keypad, whose programming must then equal the demo's.
#include "../unit/FakeLinkEnvironment.h"

#include <CopyFrm.h>
#include <KeypadImage.h>
#include <Notifier.h>
#include <PortFolder.h>
#include <ProgressFrm.h>
#include <QtLinkEnvironment.h>
#include <ServiceLink.h>
#include <Station.h>

#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tastra;
using link::testing::ReadWhole;
using link::testing::TempFolder;

class CopyEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void readDemoWriteBlank();
};

void CopyEndToEndTest::readDemoWriteBlank() {
    TempFolder dir;
    const auto programs = dir.Path / "bin";
    std::filesystem::create_directory(programs);
    std::filesystem::copy_file(PADLINK_PATH, programs / "Padlink");
    std::filesystem::copy_file(READ_SCRIPT_PATH, programs / "ReadTS.txt");
    const auto log = dir.Path / "ui.log";
    // Padlink inherits these when the link starts it.
    ::setenv("TASTRA_STATION", (dir.Path / "station").c_str(), 1);
    ::setenv("TASTRA_PORT", (dir.Path / "port").c_str(), 1);
    ::setenv("TASTRA_UI_LOG", log.c_str(), 1);

    portgate::PortFolder port(dir.Path / "port");
    port.EnsureReady();
    QCOMPARE(port.Plugged(), std::optional<std::string>("demo"));

    station::Station station(dir.Path / "station");
    ui::Notifier notifier(log);
    copy::QtLinkEnvironment env(station, (programs / "Mirrorpad").string(), notifier);
    link::ServiceLink link(env);
    copy::LinkAdapter<link::ServiceLink> adapter(link);
    copy::TFrmCopy frm(adapter, notifier, env.ProgramFile());
    auto* dlg = new copy::TFrmProgress(frm, &frm, notifier);
    frm.SetProgressForm(dlg);
    const std::string windowId = station.CreateWindow(
        frm.windowTitle().toStdString(), [&](station::MessageId msg, station::WParam w,
                                             station::LParam l) { return frm.WndProc(msg, w, l); });
    QSocketNotifier incoming(station.EventFd(), QSocketNotifier::Read);
    connect(&incoming, &QSocketNotifier::activated, [&] { station.ServePending(0); });
    frm.show();

    // Padlink is asked to close however the test ends: it was started in its own session and
    // would outlive the test, holding the test's output open.
    struct CloseAtEnd {
        link::ServiceLink& Link;
        station::Station& Station;
        ~CloseAtEnd() {
            Link.CloseService();
            for (int i = 0; i < 100 && Station.FindWindow("Padlink"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } closeAtEnd{link, station};

    // The link's waits run the event loop, so the dialog is pressed once it has been shown.
    QTimer press;
    press.setInterval(20);
    connect(&press, &QTimer::timeout, dlg, [&] {
        if (dlg->isVisible()) {
            press.stop();
            dlg->CmdBegin->click();
        }
    });
    const auto pressBeginWhenShown = [&] { press.start(); };

    pressBeginWhenShown();
    frm.CmdReadClick();
    QCOMPARE(frm.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QVERIFY2(frm.LblData->text().startsWith("Loaded at "), qPrintable(frm.LblData->text()));
    QVERIFY(frm.CmdWrite->isEnabled());

    port.Plug("blank");
    pressBeginWhenShown();
    frm.CmdWriteClick();
    QCOMPARE(ReadWhole(log), std::string());

    const portgate::KeypadImage demo = portgate::LoadImage(port.ImagePath("demo"));
    const portgate::KeypadImage blank = portgate::LoadImage(port.ImagePath("blank"));
    QVERIFY(!demo.layers[0].empty());
    QVERIFY(blank.layers[0] == demo.layers[0]);
    QVERIFY(blank.layers[1] == demo.layers[1]);
    QCOMPARE(blank.delay, demo.delay);
    QCOMPARE(blank.downId, demo.downId);
    // Keyboard Protect was off: the protection bits are cleared, the other flags copied.
    QCOMPARE(int(blank.flags), demo.flags & 0x9F);

    // Closing the window closes Padlink.
    frm.close();
    for (int i = 0; i < 100 && station.FindWindow("Padlink"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!station.FindWindow("Padlink"));
    station.DestroyWindow(windowId);
    QCOMPARE(press.isActive(), false);
}

QTEST_MAIN(CopyEndToEndTest)
#include "CopyEndToEndTest.moc"
