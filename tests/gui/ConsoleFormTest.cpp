// SPDX-License-Identifier: GPL-3.0-or-later
// Padlink's form shown as the diagnostic console: what a technician's clicks and typing send,
// and what the boxes show.
#include <ConsoleRig.h>
#include <PadlinkHarness.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

using tastra::harness::ConsoleRig;
using tastra::harness::CoreSeam;
namespace service = tastra::service;
using Texts = std::vector<std::string>;

class ConsoleFormTest : public QObject {
    Q_OBJECT

private:
    // Operations sent by the form, fetches left out.
    static Texts Sends(const ConsoleRig& rig) { return rig.port.SentTexts(); }

    // Replaces the box's text as a user does: select all, delete, type.
    static void Type(QLineEdit* box, const QString& text) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }

private slots:
    void init() {
        rig = std::make_unique<ConsoleRig>();
        rig->form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig->form));
        rig->form.btnLoadVxd->click();
    }
    void cleanup() { rig.reset(); }

    void formCaptionAndControls() {
        QCOMPARE(rig->form.windowTitle(), QStringLiteral("Configure Tastra "));
        QCOMPARE(rig->form.size(), QSize(596, 468));
        QCOMPARE(rig->form.Button13->text(), QStringLiteral("LoadKey(BC)"));
        QCOMPARE(rig->form.Label4->text(), QStringLiteral("R:"));
        QCOMPARE(rig->form.Edit8->text(), QStringLiteral("0"));
        QCOMPARE(rig->form.Edit23->text(), QStringLiteral("OK"));
    }

    void rowPickerCountsOneToSevenThenZero() {
        QStringList shown;
        for (int i = 0; i < 8; ++i) {
            QTest::mousePress(rig->form.Label4, Qt::LeftButton);
            QTest::mouseRelease(rig->form.Label4, Qt::LeftButton);
            shown << rig->form.Edit9->text();
        }
        QCOMPARE(shown, QStringList({"1", "2", "3", "4", "5", "6", "7", "0"}));
    }

    void readKeyClampsAndShowsTheRecord() {
        Type(rig->form.Edit8, "20");
        Type(rig->form.Edit9, "9");
        rig->form.Button12->click();
        QCOMPARE(rig->form.Edit8->text(), QStringLiteral("15"));
        QCOMPARE(rig->form.Edit9->text(), QStringLiteral("7"));
        QTRY_COMPARE(Sends(*rig).size(), std::size_t(2));
        QCOMPARE(Sends(*rig), (Texts{"byte b9", "byte 7f"}));

        rig->port.Deliver({0xB9, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x1C, 0xB5});
        QTRY_COMPARE(rig->form.Edit13->text(), QStringLiteral("b5"));
        QCOMPARE(rig->form.Edit12->text(), QStringLiteral("7f"));
        QCOMPARE(rig->form.Edit10->text(), QStringLiteral(" 00 00 01 00 1c"));
        QCOMPARE(rig->form.edSize->text(), QStringLiteral("1"));
        QCOMPARE(rig->form.Memo1->toPlainText(), QStringLiteral("b9 7f 00 00 01 00 1c b5 "));
    }

    void loadKeySendsWhatWasTyped() {
        Type(rig->form.Edit8, "2");
        Type(rig->form.Edit9, "3");
        Type(rig->form.Edit10, "  00 00  02 01  1c 32  f0 ");
        rig->form.Button13->click();
        QCOMPARE(Sends(*rig), Texts{"frame bc 13 00 00 02 01 1c 32 f0 b5"});
        QVERIFY(rig->Logged().empty());
    }

    void badInputShowsItsMessageAndSendsNothing() {
        Type(rig->form.Edit11, "10 zz");
        rig->form.Button11->click();
        Type(rig->form.Edit10, "1 2 3g");
        rig->form.Button13->click();
        Type(rig->form.Edit9, "");
        Type(rig->form.Edit10, "01");
        rig->form.Button13->click();
        QCOMPARE(rig->Logged(),
                 (std::vector<std::string>{
                     "box|Download|bad data|OK", "box|Download|bad data |OK",
                     "box|Padlink|Key column and row must be whole numbers: ''|OK"}));
        QVERIFY(!rig->form.Timer3.isActive());
        QVERIFY(Sends(*rig).empty());
        QCOMPARE(rig->form.Core().State().PortBusyMask, 0u);
    }

    // StartDev takes the port like the other buttons: it waits while another handler holds it
    // (here LoadKey, suspended in its message box), and gives up with the warning beep when the
    // holder never lets go.
    void startDevWaitsForThePort() {
        auto& state = CoreSeam(rig->form.Core()).State();
        state.PortBusyMask = service::kLoadKeyBit;
        QTest::mouseClick(rig->form.Button5, Qt::LeftButton);
        QVERIFY(!rig->form.Timer3.isActive());
        QVERIFY(!state.DeviceStarted);
        state.PortBusyMask = 0;
        QTRY_VERIFY(state.DeviceStarted);
        QTRY_COMPARE(Sends(*rig).size(), std::size_t(7));
        QCOMPARE(Sends(*rig).front(), std::string("claim"));

        state.PortBusyMask = service::kLoadKeyBit;
        QTest::mouseClick(rig->form.Button14, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig->Logged(), std::vector<std::string>{"beep"}, 10000);
        QVERIFY(!rig->form.Timer3.isActive());
        QVERIFY(state.DeviceStarted);
        state.PortBusyMask = 0;
    }

    // LoadGen pressed while StartDev's sequence goes out is loaded after it, and its bytes go
    // out as typed, each as a byte.
    void loadGenWaitsForTheStartSequence() {
        QTest::mouseClick(rig->form.Button5, Qt::LeftButton);
        Type(rig->form.Edit11, "10 20");
        QTest::mouseClick(rig->form.Button11, Qt::LeftButton);
        QTRY_COMPARE(Sends(*rig).size(), std::size_t(10));
        QCOMPARE(Sends(*rig), (Texts{"claim", "controller 07", "byte ff", "byte b1", "byte b2",
                                     "byte b3", "byte b4", "byte ba", "byte 10", "byte 20"}));
        QVERIFY(rig->Logged().empty());
    }

    // A button that finds the port taken sends once the holder lets go.
    void commandWaitsForThePort() {
        CoreSeam(rig->form.Core()).State().PortBusyMask = 0x1;
        rig->form.Button8->click();
        QVERIFY(Sends(*rig).empty());
        CoreSeam(rig->form.Core()).State().PortBusyMask = 0;
        QTRY_COMPARE(Sends(*rig).size(), std::size_t(1));
        QCOMPARE(Sends(*rig)[0], std::string("byte b6"));
    }

private:
    std::unique_ptr<ConsoleRig> rig;
};

QTEST_MAIN(ConsoleFormTest)
#include "ConsoleFormTest.moc"
