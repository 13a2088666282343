// SPDX-License-Identifier: GPL-3.0-or-later
// Factorypad's main window where it differs from Mirrorpad's: its design, the visible lock that
// is the operator's way back and forth, the hidden compare, and a write that sends the data file
// unchanged. Everything it shares with Mirrorpad is tested by CopyWindowTest. The write runs on
// Padlink's real core (FactoryCoreRig); the design and the lock need no service and use the
// played one.
#include <CopyRig.h>
#include <UserInput.h>

#include <InitFrm.h>
#include <KeypadImage.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

using namespace tastra;
using namespace tastra::copy;
using namespace tastra::copy::testing;
using FactoryRig = WindowRig<factory::TFrmCopy, link::kFactoryFlavour>;
using FactoryCoreRig = CoreWindowRig<factory::TFrmCopy, link::kFactoryFlavour>;
using Lines = std::vector<std::string>;

namespace {

const std::string kCaption = "Factory Tastra Setup for PS/2";
const std::string kUnlockQuestion =
    "box|" + kCaption +
    "|Warning: selecting unlock will allow you to re-read\\na source (a TSP file or Tastra), and "
    "change data\\npreviously loaded for writing to Tastra. Unlock?|";

QStringList Captions(const QMenu* menu) {
    QStringList captions;
    for (const QAction* action : menu->actions())
        captions << action->text();
    return captions;
}

bool WriteOffered(const factory::TFrmCopy& f) {
    return f.CmdWrite->isEnabled() && f.mnuWriteTastra->isEnabled();
}

} // namespace

class FactoryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void design();
    void aboutText();
    void lockBeforeAnyOpenCannotBeClicked();
    void lockAfterAFailedOpenEnablesWrite();
    void noToUnlockKeepsDataAndWrite();
    void writeSendsTheDataFileUnchanged();
    void openDialogStartsInMacros();
};

void FactoryWindowTest::design() {
    FactoryRig rig;
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.windowTitle().toStdString(), kCaption);

    for (QWidget* shown :
         std::initializer_list<QWidget*>{f.LblLocked, f.rbLocked, f.LblUnlocked, f.rbUnlocked})
        QVERIFY2(shown->isVisible(), qPrintable(shown->objectName()));
    QVERIFY(!f.LblLocked->isEnabled());
    QVERIFY(!f.rbLocked->isEnabled());
    QVERIFY(f.rbUnlocked->isEnabled());
    QVERIFY(f.rbUnlocked->isChecked());
    QVERIFY(!f.LblMode->isVisible());
    QCOMPARE(f.LblMode->geometry().topLeft(), QPoint(80, 256));
    QCOMPARE(f.CmdWrite->geometry(), QRect(80, 200, 121, 41));
    QCOMPARE(f.CmdCompare->geometry().topLeft(), QPoint(280, 200));
    // The commands of the copy program that the factory floor does not have.
    QVERIFY(!f.mnuSaveFile && !f.mnuNewSource && !f.mnuOptions && !f.mnuKeyboardProtect);
    QStringList menus;
    for (const QAction* menu : f.menuBar()->actions())
        menus << menu->text();
    QCOMPARE(menus, QStringList({"&File", "&Read/Write", "&Help"}));
    QCOMPARE(Captions(f.mnuFile), QStringList({"&Open Source File", "E&xit"}));
    QCOMPARE(Captions(f.mnuReadWrite),
             QStringList({"Read &Source Tastra", "Write &Destination Tastra", "&Compare Tastra"}));
    QCOMPARE(Captions(f.mnuHelp), QStringList({"&Instructions", "&About"}));
    QVERIFY(!f.mnuWriteTastra->isEnabled());

    // Compare stays hidden, also once the lock has opened it; its item is enabled in the design.
    QVERIFY(f.MenuItemEnabled(f.mnuCompareTastra));
    for (bool locked : {false, true}) {
        f.SetEnableDataTransfer(locked);
        QVERIFY(!f.CmdCompare->isVisible());
        QVERIFY(!f.mnuCompareTastra->isVisible());
    }
}

void FactoryWindowTest::aboutText() {
    TempFolder programs;
    const auto program = programs.Path() / "Factorypad";
    std::filesystem::copy_file(FACTORYPAD_PATH, program);
    FactoryRig rig(program.string());
    rig.frm.mnuAbout->trigger();
    const Lines log = rig.Log();
    QCOMPARE(log.size(), std::size_t{1});
    const std::string head = "box|About|" + kCaption + "\\n\\n(" + program.string() +
                             ")\\n\\nVersion: 1.0.0.0\\n\\nDate: Mar 13 2001\\n\\nTech Support:";
    QVERIFY2(log[0].rfind(head, 0) == 0, log[0].c_str());
}

void FactoryWindowTest::lockBeforeAnyOpenCannotBeClicked() {
    FactoryRig rig;
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QTest::mouseClick(f.rbLocked, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!f.rbLocked->isChecked());
    QVERIFY(f.rbUnlocked->isChecked());
    QVERIFY(!WriteOffered(f));
    QVERIFY(rig.Log().empty());
}

void FactoryWindowTest::lockAfterAFailedOpenEnablesWrite() {
    FactoryRig rig;
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    rig.notifier.QueueFile(std::nullopt);
    f.CmdFileClick();
    QCOMPARE(rig.Log(), (Lines{"dialog|Select a keyboard data file|Cancel", "beep"}));
    QVERIFY(f.LblLocked->isEnabled());
    QVERIFY(f.rbLocked->isEnabled());
    QVERIFY(!WriteOffered(f));

    QTest::mouseClick(f.rbLocked, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(f.rbLocked->isChecked());
    QVERIFY(!f.rbUnlocked->isChecked());
    QVERIFY(WriteOffered(f));
    QVERIFY(!f.CmdFile->isEnabled());
    QCOMPARE(f.LblData->text(), QString());
    // Locking asks nothing and loads nothing.
    QCOMPARE(rig.Log().size(), std::size_t{2});
}

void FactoryWindowTest::noToUnlockKeepsDataAndWrite() {
    FactoryRig rig;
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const std::string data = DataFileFor(4, "\r\nSetKey 09 00 00 02 00 1c 32 b5");
    WriteWhole(rig.File("factory.TSP"), data);
    rig.notifier.QueueFile(rig.File("factory.TSP").string());
    f.CmdFileClick();
    QVERIFY(f.rbLocked->isChecked());
    QVERIFY(WriteOffered(f));
    rig.ClearLog();

    rig.notifier.QueueAnswer(false);
    QTest::mouseClick(f.rbUnlocked, Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(rig.Log(), Lines{kUnlockQuestion + "No"});
    // The locked button is clicked again once the handler has returned.
    QTRY_VERIFY(f.rbLocked->isChecked());
    QVERIFY(WriteOffered(f));
    QCOMPARE(f.LblData->text().toStdString(), rig.File("factory.TSP").string());
    QCOMPARE(f.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), data);
}

// On the real core: the file goes into each keypad as it is.
void FactoryWindowTest::writeSendsTheDataFileUnchanged() {
    FactoryCoreRig rig;
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // A factory file with both protection bits set in FlagG: they reach the keypad as they are.
    std::string data = DataFileFor(4, "\r\nSetKey 00 00 00 01 02 1c f0 1c b5");
    const auto at = data.find("SetGen 0a");
    data.replace(at, 9, "SetGen 6a");
    WriteWhole(rig.File("factory.TSP"), data);
    rig.notifier.QueueFile(rig.File("factory.TSP").string());
    f.CmdFileClick();
    rig.ClearLog();

    // One keypad after another, as on the factory floor.
    for (const char* keypad : {"blank", "demo"}) {
        rig.env.Plug(keypad);
        const auto shown = rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
        f.CmdWriteClick();
        FactoryCoreRig::Settle();
        QVERIFY(*shown);
        const portgate::KeypadImage written = rig.env.Keypad(keypad);
        QCOMPARE(written.flags, std::uint8_t{0x6a});
        QCOMPARE(written.layers[0].size(), std::size_t{1});
        QCOMPARE(written.layers[0].begin()->first, std::uint8_t{0});
        QVERIFY(written.layers[1].empty());
    }
    // No protect question and no failure box.
    QCOMPARE(rig.Log(), Lines{});
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), data);
    QVERIFY(WriteOffered(f));
}

// The operator presses Enter on Open Source File: the real dialog opens in Macros below the
// current folder, showing all files while it offers the data file filter too, with the arrow
// cursor although binding left the hourglass.
void FactoryWindowTest::openDialogStartsInMacros() {
    FactoryRig rig({}, ui::NotifierMode::Windows);
    factory::TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(tastra::testing::WaitActive(f));
    std::filesystem::create_directory(rig.File("Macros"));
    const std::string data = DataFileFor(4, "\r\nSetKey 09 00 00 02 00 1c 32 b5");
    WriteWhole(rig.dir.Path() / "Macros" / "office.TSP", data);
    WriteWhole(rig.dir.Path() / "Macros" / "notes", "not a data file");
    const tastra::testing::InFolder inFolder(rig.dir.Path());
    tastra::testing::BoxWatch boxes;

    bool busy = true;
    QString folder;
    QStringList filters;
    QString selected;
    tastra::testing::WhenFileDialogShows([&](QFileDialog& dialog) {
        busy = QApplication::overrideCursor() != nullptr;
        folder = dialog.directory().absolutePath();
        filters = dialog.nameFilters();
        selected = dialog.selectedNameFilter();
        tastra::testing::TypeFileName(dialog, "office.TSP");
        if (dialog.isVisible())
            dialog.reject();
    });
    f.CmdFile->setFocus();
    QVERIFY(tastra::testing::PressKey(Qt::Key_Return));
    QVERIFY(!busy);
    QCOMPARE(folder.toStdString(), (rig.dir.Path() / "Macros").string());
    QCOMPARE(filters, (QStringList{"Tastra keyboard files (*.TSP)", "All files (*)"}));
    QCOMPARE(selected, QString("All files (*)"));
    QCOMPARE(boxes.Texts, QStringList());
    QVERIFY(WriteOffered(f));
    QCOMPARE(f.LblData->text().toStdString(), (rig.dir.Path() / "Macros" / "office.TSP").string());
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), data);
}

QTEST_MAIN(FactoryWindowTest)
#include "FactoryWindowTest.moc"
