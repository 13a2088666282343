// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad's read through the real-keypad backends: a footpedal with a few of the demo keypad's
// keys (the smallest keypad, a read of a few seconds) served on a pseudo-terminal by
// `tastra keypad serve` (TASTRA_PORT=serio:<terminal>), or behind the bridge's firmware on a
// simulated board by `tastra bridge simulate` (TASTRA_PORT=serial:<terminal>), the real Padlink
// started by the windows' link, the Read button pressed as a user presses it.
#include <LiveRig.h>
#include <ServedKeypad.h>

#include <CopyFrm.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SimulatedPort.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

using namespace tastra;
using link::testing::ReadWhole;

class CopySerioEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void readDemoThroughATerminal_data();
    void readDemoThroughATerminal();
};

void CopySerioEndToEndTest::readDemoThroughATerminal_data() {
    QTest::addColumn<QString>("serve"); // the tastra command that serves the keypad
    QTest::addColumn<QString>("port");  // TASTRA_PORT without the terminal's path
    QTest::newRow("serio") << "keypad serve"
                           << "serio:";
#ifdef TASTRA_BRIDGE_SIMULATED
    QTest::newRow("bridge") << "bridge simulate"
                            << "serial:";
#endif
}

void CopySerioEndToEndTest::readDemoThroughATerminal() {
    QFETCH(QString, serve);
    QFETCH(QString, port);
    copy::testing::LiveRig<copy::TFrmCopy> rig("Mirrorpad");
    const portgate::KeypadImage full = portgate::LoadImage(rig.port.ImagePath("demo"));
    portgate::KeypadImage pedal = portgate::BlankImage(1);
    for (const std::uint8_t index : {0x01, 0x08, 0x09, 0x0a}) {
        pedal.layers[0][index] = full.layers[0].at(index);
        if (full.layers[1].count(index))
            pedal.layers[1][index] = full.layers[1].at(index);
    }
    portgate::SaveImage(rig.port.ImagePath("pedal"), pedal);
    std::vector<std::string> command;
    for (const QString& word : serve.split(' '))
        command.push_back(word.toStdString());
    command.push_back("pedal");
    harness::ServedKeypad demo(TASTRA_PATH, rig.port.Path(), command);
    // Padlink is started on the first command and takes the port from this setting.
    ::setenv("TASTRA_PORT", (port.toStdString() + demo.Path()).c_str(), 1);

    rig.PressBeginWhenShown();
    QTest::mouseClick(rig.frm.CmdRead, Qt::LeftButton);
    QCOMPARE(rig.frm.LblDevice->text(), QString("footpedal, rev 01.0A"));
    QVERIFY2(rig.frm.LblData->text().startsWith("Loaded at "), qPrintable(rig.frm.LblData->text()));
    QCOMPARE(ReadWhole(rig.log), std::string());

    portgate::KeypadImage image = portgate::LoadImage(rig.port.ImagePath("pedal"));
    portgate::KeypadModel keypad(image);
    std::string expected = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";
    for (const std::string& line : portgate::FullReadLines(keypad))
        expected += "\r\n" + line;
    QCOMPARE(ReadWhole(rig.programs / protocol::kDataFile), expected);
    // The simulated port would have recorded the controller command byte there.
    QVERIFY(!std::filesystem::exists(rig.port.Path() / portgate::kControllerFile));
}

QTEST_MAIN(CopySerioEndToEndTest)
#include "CopySerioEndToEndTest.moc"
