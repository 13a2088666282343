// Mirrorpad's read through the serio backend: the demo keypad served on a pseudo-terminal by
// `tastra keypad serve`, the real Padlink started by the windows' link with
// TASTRA_PORT=serio:<terminal>, the Read button pressed as a user presses it.
#include <LiveRig.h>
#include <ServedKeypad.h>

#include <CopyFrm.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadModel.h>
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
    harness::ServedKeypad demo(TASTRA_PATH, rig.port.Path(), "demo");
    // Padlink is started on the first command and takes the port from this setting.
    ::setenv("TASTRA_PORT", ("serio:" + demo.Path()).c_str(), 1);

    rig.PressBeginWhenShown();
    QTest::mouseClick(rig.frm.CmdRead, Qt::LeftButton);
    QCOMPARE(rig.frm.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QVERIFY2(rig.frm.LblData->text().startsWith("Loaded at "), qPrintable(rig.frm.LblData->text()));
    QCOMPARE(ReadWhole(rig.log), std::string());

    portgate::KeypadImage image = portgate::LoadImage(rig.port.ImagePath("demo"));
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
