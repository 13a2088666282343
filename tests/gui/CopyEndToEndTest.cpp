// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad's windows end to end: the real Padlink, started by the link from a program folder of
// its own, on a private station and a simulated port. A programmed footpedal is read through
// the windows and written into a blank one, whose programming must then equal the source's.
#include <LiveRig.h>

#include <CopyFrm.h>
#include <KeypadImage.h>
#include <PortFolder.h>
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
    // The smallest keypad whose copy still shows every kind of record: a key with a macro, one
    // with a longer macro, one with a layer-2 record, one without macro, and FlagG with the
    // protection bits set; the records are the demo keypad's.
    const portgate::KeypadImage demo = portgate::LoadImage(port.ImagePath("demo"));
    portgate::KeypadImage source = portgate::BlankImage(1);
    source.flags = 0x6a;
    for (const std::uint8_t index : {0x01, 0x08, 0x09, 0x0a}) {
        source.layers[0][index] = demo.layers[0].at(index);
        if (demo.layers[1].count(index))
            source.layers[1][index] = demo.layers[1].at(index);
    }
    QVERIFY(!source.layers[1].empty());
    portgate::SaveImage(port.ImagePath("source"), source);
    portgate::SaveImage(port.ImagePath("target"), portgate::BlankImage(1));
    port.Plug("source");
    const auto pressBeginWhenShown = [&] { rig.PressBeginWhenShown(); };

    pressBeginWhenShown();
    frm.CmdReadClick();
    QCOMPARE(frm.LblDevice->text(), QString("footpedal, rev 01.0A"));
    QVERIFY2(frm.LblData->text().startsWith("Loaded at "), qPrintable(frm.LblData->text()));
    QVERIFY(frm.CmdWrite->isEnabled());

    port.Plug("target");
    pressBeginWhenShown();
    frm.CmdWriteClick();
    QCOMPARE(ReadWhole(log), std::string());

    const portgate::KeypadImage blank = portgate::LoadImage(port.ImagePath("target"));
    QVERIFY(!source.layers[0].empty());
    QVERIFY(blank.layers[0] == source.layers[0]);
    QVERIFY(blank.layers[1] == source.layers[1]);
    QCOMPARE(blank.delay, source.delay);
    QCOMPARE(blank.downId, source.downId);
    // Keyboard Protect was off: the protection bits are cleared, the other flags copied.
    QCOMPARE(int(blank.flags), source.flags & 0x9F);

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
