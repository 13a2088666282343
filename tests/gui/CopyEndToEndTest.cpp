// Mirrorpad's windows end to end: the real Padlink, started by the link from a program folder of
// its own, on a private station and a simulated port. The demo keypad is read through the
// windows and written into the blank keypad, whose programming must then equal the demo's.
#include <LiveRig.h>

#include <CopyFrm.h>
#include <KeypadImage.h>
#include <ProgramMain.h>
#include <SignalCloser.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace tastra;
using link::testing::ReadWhole;

class CopyEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void readDemoWriteBlank();
    void terminationSignalWhileTheDialogWaitsClosesEverything();
};

void CopyEndToEndTest::readDemoWriteBlank() {
    copy::testing::LiveRig<copy::TFrmCopy> rig("Mirrorpad");
    auto& port = rig.port;
    auto& station = rig.station;
    auto& frm = rig.frm;
    const auto& log = rig.log;
    QCOMPARE(port.Plugged(), std::optional<std::string>("demo"));
    const auto pressBeginWhenShown = [&] { rig.PressBeginWhenShown(); };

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
    rig.WaitForPadlinkGone();
    QVERIFY(!station.FindWindow("Padlink"));
    station.DestroyWindow(rig.windowId);
    QCOMPARE(rig.press.isActive(), false);
}

// A logout while the dialog waits for the user (its own event loop running under the main
// window's handler): the dialog and the main window close, and so does Padlink.
void CopyEndToEndTest::terminationSignalWhileTheDialogWaitsClosesEverything() {
    copy::testing::LiveRig<copy::TFrmCopy> rig("Mirrorpad");
    ui::SignalCloser termination([&] { copy::EndSession(rig.notifier); });
    QTimer raiser;
    raiser.setInterval(20);
    QObject::connect(&raiser, &QTimer::timeout, [&] {
        if (rig.dlg->isVisible()) {
            raiser.stop();
            ::raise(SIGTERM);
        }
    });
    raiser.start();
    rig.frm.CmdReadClick(); // identifies the keypad, then waits in the dialog
    QCOMPARE(termination.Received(), SIGTERM);
    QVERIFY(!rig.dlg->isVisible());
    QVERIFY(!rig.frm.isVisible());
    rig.WaitForPadlinkGone();
    QVERIFY(!rig.station.FindWindow("Padlink"));
    QVERIFY2(rig.frm.LblDevice->text() == "58-keys, rev 01.0A", "Padlink had been bound");
}

QTEST_MAIN(CopyEndToEndTest)
#include "CopyEndToEndTest.moc"
