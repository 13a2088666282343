// Mirrorpad's read through the serio backend: a footpedal with a few of the demo keypad's keys
// (the smallest keypad, a read of a few seconds) served on a pseudo-terminal by
// `tastra keypad serve`, the real Padlink started by the windows' link with
// TASTRA_PORT=serio:<terminal>, the Read button pressed as a user presses it.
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

using namespace tastra;
using link::testing::ReadWhole;

class CopySerioEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void readDemoThroughATerminal();
};

void CopySerioEndToEndTest::readDemoThroughATerminal() {
    copy::testing::LiveRig<copy::TFrmCopy> rig("Mirrorpad");
    const portgate::KeypadImage full = portgate::LoadImage(rig.port.ImagePath("demo"));
    portgate::KeypadImage pedal = portgate::BlankImage(1);
    for (const std::uint8_t index : {0x01, 0x08, 0x09, 0x0a}) {
        pedal.layers[0][index] = full.layers[0].at(index);
        if (full.layers[1].count(index))
            pedal.layers[1][index] = full.layers[1].at(index);
    }
    portgate::SaveImage(rig.port.ImagePath("pedal"), pedal);
    harness::ServedKeypad demo(TASTRA_PATH, rig.port.Path(), "pedal");
    // Padlink is started on the first command and takes the port from this setting.
    ::setenv("TASTRA_PORT", ("serio:" + demo.Path()).c_str(), 1);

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
