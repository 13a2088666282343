// SPDX-License-Identifier: GPL-3.0-or-later
// Factorypad's windows end to end: the real Padlink, started by the factory link from a program
// folder of its own, on a private station and a simulated port. A factory data file whose
// protection bits are set is opened and written into the blank keypad, which must then hold the
// file's programming with those bits as they stand.
#include <LiveRig.h>

#include <InitFrm.h>
#include <KeypadImage.h>

#include <QLabel>
#include <QRadioButton>
#include <QTest>

using namespace tastra;
using link::testing::ReadWhole;
using link::testing::WriteWhole;

class FactoryEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void openFactoryFileWriteBlank();
};

void FactoryEndToEndTest::openFactoryFileWriteBlank() {
    copy::testing::LiveRig<factory::TFrmCopy> rig("Factorypad", link::kFactoryFlavour);
    auto& port = rig.port;
    auto& station = rig.station;
    auto& frm = rig.frm;
    auto& notifier = rig.notifier;
    const auto& log = rig.log;
    // The sample file of the demo keypad, with keyboard protection switched on in FlagG.
    std::string data = ReadWhole(MACRO_FILE);
    const auto at = data.find("SetGen 00");
    QVERIFY(at != std::string::npos);
    data.replace(at, 9, "SetGen 60");
    std::filesystem::create_directories(rig.programs / "Macros");
    const auto factoryFile = rig.programs / "Macros" / "protected-58.TSP";
    WriteWhole(factoryFile, data);
    port.Plug("blank");

    notifier.QueueFile(factoryFile.string());
    frm.CmdFileClick();
    QVERIFY(frm.rbLocked->isChecked());
    QCOMPARE(frm.LblDevice->text(), QString("58-keys, rev 01.0A"));

    rig.PressBeginWhenShown();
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
    rig.WaitForPadlinkGone();
    QVERIFY(!station.FindWindow("Padlink"));
    station.DestroyWindow(rig.windowId);
}

QTEST_MAIN(FactoryEndToEndTest)
#include "FactoryEndToEndTest.moc"
