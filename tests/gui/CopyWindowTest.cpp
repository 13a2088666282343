// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad's main window and its dialog driven through their controls, against the link in
// virtual time: the read, write and compare on Padlink's real core and the simulated keypad
// (CopyCoreRig), the rest on a played service (CopyRig) where a test needs a reply the core
// cannot be made to give (a driver that does not load, a read that never completes, a keypad of
// an unnamed model, a completion at a chosen moment). What the user would have seen is read from
// the UI log.
#include <CopyRig.h>
#include <LinkSeam.h>
#include <UserInput.h>

#include <CopyRules.h>
#include <FormStyle.h>
#include <KeypadImage.h>
#include <PortFolder.h>
#include <Protocol.h>
#include <SupportContact.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

using namespace tastra;
using namespace tastra::copy;
using namespace tastra::copy::testing;
using tastra::link::testing::LinkSeam;
using tastra::testing::BoxWatch;
using tastra::testing::PressKey;
using tastra::testing::TypeFileName;
using tastra::testing::WaitActive;
using tastra::testing::WhenFileDialogShows;

namespace {

const std::string kCaption = "Tastra Copy Program for PS/2";
const std::string kUnlockQuestion =
    "box|" + kCaption +
    "|Warning: selecting unlock will allow you to re-read\\na source (a TSP file or Tastra), and "
    "change data\\npreviously loaded for writing to Tastra. Unlock?|";
const std::string kNewSourceQuestion =
    "box|" + kCaption +
    "|Warning: selecting Read New Source will allow you to re-read\\na source (a TSP file or "
    "Tastra), and change data\\npreviously loaded for writing to Tastra. Continue?|";
const std::string kOtherModel =
    "box|" + kCaption +
    "|Cannot overwrite existing macro, new macro is for another Tastra keyboard type|OK";

using Lines = std::vector<std::string>;

QString Text(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return {};
}

// The controls whose enabled state the lock switches: first those of the unlocked state.
struct LockView {
    std::vector<bool> Unlocked; // CmdRead, CmdFile, mnuOpenFile, mnuReadTastra
    std::vector<bool> Locked;   // labels, CmdWrite, CmdCompare, and their menu items
};

LockView ViewOf(const TFrmCopy& f) {
    return {{f.CmdRead->isEnabled(), f.CmdFile->isEnabled(), f.mnuOpenFile->isEnabled(),
             f.mnuReadTastra->isEnabled()},
            {f.LblDataPresent->isEnabled(), f.LblDeviceType->isEnabled(), f.LblData->isEnabled(),
             f.LblDevice->isEnabled(), f.CmdWrite->isEnabled(), f.CmdCompare->isEnabled(),
             f.mnuWriteTastra->isEnabled(), f.MenuItemEnabled(f.mnuCompareTastra),
             f.mnuSaveFile->isEnabled(), f.mnuNewSource->isEnabled()}};
}

bool IsLocked(const TFrmCopy& f) {
    const LockView view = ViewOf(f);
    const bool allLocked =
        std::all_of(view.Locked.begin(), view.Locked.end(), [](bool b) { return b; }) &&
        std::none_of(view.Unlocked.begin(), view.Unlocked.end(), [](bool b) { return b; });
    const bool allUnlocked =
        std::none_of(view.Locked.begin(), view.Locked.end(), [](bool b) { return b; }) &&
        std::all_of(view.Unlocked.begin(), view.Unlocked.end(), [](bool b) { return b; });
    if (!allLocked && !allUnlocked)
        qWarning("the window is neither locked nor unlocked");
    return allLocked;
}

// Whatever a scripted dialog step did, the dialog is ended once it has returned, so that a
// failed check cannot leave the test waiting in the dialog's loop.
struct EndsDialog {
    TFrmProgress& Dialog;
    ~EndsDialog() {
        if (Dialog.isVisible() && !Dialog.JobRunning())
            Dialog.done(TFrmProgress::mrCancel);
    }
};

// The dialog's control that has the focus (the device field's edit part counts as the field).
QWidget* FocusedControl(const TFrmProgress& d) {
    QWidget* focused = QApplication::focusWidget();
    return focused == d.CboDevicesFound->lineEdit() ? d.CboDevicesFound : focused;
}

// The window system's close box on a window.
void ClickCloseBox(QWidget& window) {
    QCloseEvent close;
    QApplication::sendEvent(window.windowHandle(), &close);
}

int RequestsOf(const CopyRig& rig, link::WParam request) {
    return static_cast<int>(std::count(rig.env.Requests.begin(), rig.env.Requests.end(), request));
}

// What Read Source Tastra showed: whether the dialog came up, its device field, and how it ended
// after a click on Begin.
struct ReadRun {
    bool Shown = false;
    QString ComboText;
    int Result = -1;
};

// Counts how often the dialog is shown; a second showing is ended at once, so that a test that
// expects one does not wait on it.
class ShowCounter final : public QObject {
public:
    ShowCounter(QDialog* dialog, int& count) : dialog_(dialog), count_(count) {
        dialog->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && ++count_ > 1)
            QTimer::singleShot(0, dialog_, [d = dialog_] { d->done(0); });
        return false;
    }

private:
    QDialog* dialog_;
    int& count_;
};

template <class Rig> ReadRun RunRead(Rig& rig) {
    ReadRun run;
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        run.ComboText = d.CboDevicesFound->currentText();
        QTest::mouseClick(d.CmdBegin, Qt::LeftButton);
        run.Result = d.result();
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    run.Shown = *shown;
    return run;
}

// Write Destination Tastra, started in its dialog with Enter; whether the dialog came up.
template <class Rig> bool RunWrite(Rig& rig) {
    const auto shown = rig.OnDialog([](TFrmProgress& d) {
        QCOMPARE(d.windowTitle(), QString("Write Tastra"));
        QTest::keyClick(d.CboDevicesFound, Qt::Key_Return);
    });
    rig.frm.CmdWriteClick();
    rig.Settle();
    return *shown;
}

// What the hidden Compare showed with two keypads under test: the Results field before the first
// Begin and after each, whether the dialog stayed open for the second, and how many lines the UI
// log had when it was closed with Esc.
struct CompareRun {
    bool Shown = false;
    QString Caption;
    QStringList Results;
    bool StayedOpen = false;
    int LogLines = -1;
};

// Fires the hidden Compare and presses Begin twice, `attach(0)` and `attach(1)` putting the next
// keypad under test in place first.
template <class Rig> CompareRun RunCompare(Rig& rig, const std::function<void(int)>& attach) {
    CompareRun run;
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        run.Caption = d.windowTitle();
        run.Results << d.TxtResults->text();
        attach(0);
        d.CmdBegin->click();
        run.Results << d.TxtResults->text();
        attach(1);
        run.StayedOpen = d.isVisible();
        d.CmdBegin->click();
        run.Results << d.TxtResults->text();
        run.LogLines = static_cast<int>(rig.Log().size());
        QTest::keyClick(d.CboDevicesFound, Qt::Key_Escape);
    });
    rig.frm.CmdCompareClick();
    rig.Settle();
    run.Shown = *shown;
    return run;
}

// Reads keypad `keypad` as the source through the dialog.
void ReadSourceKeypad(CopyRig& rig, int keypad) {
    rig.env.Plugged = keypad;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
}

} // namespace

class CopyWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initialControls_data();
    void initialControls();
    void menusAndTabOrder();
    void lockStates();
    void questions_data();
    void questions();
    void readSource_data();
    void readSource();
    void readSourceFromTheKeypad();
    void readThatMissedAKeyNamesIt();
    void aPadlinkThatWentIsStartedAgain();
    void aCommandStartedWhileAnotherWaitsIsIgnored();
    void openSourceFile_data();
    void openSourceFile();
    void openGivenSourceFile_data();
    void openGivenSourceFile();
    void saveSourceFile();
    void bindFailure_data();
    void bindFailure();
    void writeDestination_data();
    void writeDestination();
    void writeDestinationIntoTheKeypad_data();
    void writeDestinationIntoTheKeypad();
    void writeKeepsProtectionChoice();
    void writeRefusalSaysWhy();
    void compare_data();
    void compare();
    void compareKeypads_data();
    void compareKeypads();
    void compareRestoreFailureUnlocks();
    void dialogLayout_data();
    void dialogLayout();
    void comboKeys_data();
    void comboKeys();
    void dialogTabKeys();
    void dialogButtonKeys_data();
    void dialogButtonKeys();
    void dialogFocusStartsInTheDeviceField();
    void dialogStaysUpWhileTheJobRuns_data();
    void dialogStaysUpWhileTheJobRuns();
    void compareWithoutACopyKeepsTheSource_data();
    void compareWithoutACopyKeepsTheSource();
    void enterClicksTheFocusedButton_data();
    void enterClicksTheFocusedButton();
    void fileDialogsAsTheUserMeetsThem();
    void aboutText_data();
    void aboutText();
    void instructions();
    void windowProcedureAndProgress();
    void exitClosesService();
    void designFontIsReal();
};

// --- The window as created -------------------------------------------------------------------

void CopyWindowTest::initialControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hidden");
    // Labels that size themselves may grow beyond their design size; fixed ones may not.
    QTest::addColumn<bool>("fixed");
    const auto row = [](const char* name, const char* caption, QRect place, bool enabled,
                        bool hidden, bool fixed) {
        QTest::newRow(name) << QString(name) << QString(caption) << place << enabled << hidden
                            << fixed;
    };
    row("LblSource", "Source", {8, 16, 34, 13}, true, false, false);
    row("CmdRead", "Read &Source Tastra", {80, 32, 121, 41}, true, false, true);
    row("LblOr", "Or", {224, 48, 11, 13}, true, false, false);
    row("CmdFile", "O&pen Source File", {272, 32, 121, 41}, true, false, true);
    row("Line1", "", {8, 88, 497, 2}, true, false, true);
    row("LblDataPresent", "Source Data", {56, 96, 60, 13}, false, false, false);
    row("LblData", "No Data", {136, 96, 201, 17}, false, false, true);
    row("LblLocked", "Source Locked", {352, 96, 77, 17}, false, true, true);
    row("rbLocked", "", {432, 96, 17, 17}, false, true, true);
    row("LblUnlocked", "Unlocked", {352, 112, 77, 17}, true, true, true);
    row("rbUnlocked", "", {432, 112, 17, 17}, true, true, true);
    row("LblDeviceType", "Device Type", {56, 128, 61, 13}, false, false, false);
    row("LblDevice", "", {136, 128, 201, 17}, false, false, true);
    row("Shape1", "", {8, 159, 497, 2}, true, false, true);
    row("LblDestination", "Destination", {8, 176, 53, 13}, true, false, false);
    row("CmdWrite", "&Write Destination Tastra", {180, 200, 121, 41}, false, false, true);
    row("CmdCompare", "&Compare", {280, 200, 113, 41}, false, true, true);
    row("LblMode", "Keyboard Protect Off", {184, 256, 121, 13}, true, false, true);
}

void CopyWindowTest::initialControls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    QFETCH(bool, enabled);
    QFETCH(bool, hidden);
    QFETCH(bool, fixed);
    CopyRig rig;
    auto* control = rig.frm.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(Text(control), caption);
    QCOMPARE(control->isEnabled(), enabled);
    QCOMPARE(control->isHidden(), hidden);
    if (fixed) {
        QCOMPARE(control->geometry(), place);
    } else {
        QCOMPARE(control->pos(), place.topLeft());
        // The text fits: a label is at least as wide and high as its text needs.
        QVERIFY(control->width() >= control->sizeHint().width());
        QVERIFY(control->height() >= control->sizeHint().height());
    }
}

void CopyWindowTest::menusAndTabOrder() {
    CopyRig rig;
    TFrmCopy& f = rig.frm;
    QCOMPARE(f.windowTitle(), QString::fromStdString(kCaption));
    f.show();
    QCOMPARE(f.frameGeometry(), QRect(192, 106, 523, 391));
    QCOMPARE(f.palette().color(QPalette::Window), QColor(0xE0E0E0));
    QCOMPARE(f.InterfaceKind, std::string("PS/2"));
    QVERIFY(f.rbUnlocked->isChecked());
    QVERIFY(!f.rbLocked->isChecked());
    // Checking rbUnlocked while the window was being built asked nothing.
    QCOMPARE(rig.Log(), Lines{});
    QCOMPARE(f.rbUnlocked->toolTip(), f.LblUnlocked->toolTip());
    QVERIFY(f.LblUnlocked->toolTip().startsWith("Warning: selecting unlock will allow you"));
    QVERIFY(f.LblSource->toolTip().isEmpty());

    struct Item {
        QMenu* menu;
        QString title;
        QStringList captions;
    };
    for (const Item& item :
         {Item{f.mnuFile, "&File", {"&Open Source File", "&Save Source File", "E&xit"}},
          Item{f.mnuReadWrite,
               "&Read/Write",
               {"Read &Source Tastra", "Read &New Source", "Write &Destination Tastra",
                "&Compare Tastra"}},
          Item{f.mnuOptions, "&Options", {"Keyboard &Protect"}},
          Item{f.mnuHelp, "&Help", {"&Instructions", "&About"}}}) {
        QCOMPARE(item.menu->title(), item.title);
        QStringList captions;
        for (QAction* action : item.menu->actions())
            captions << action->text();
        QCOMPARE(captions, item.captions);
    }
    QVERIFY(!f.mnuCompareTastra->isVisible());
    QVERIFY(!f.mnuKeyboardProtect->isChecked());
    for (QAction* always : {f.mnuExit, f.mnuKeyboardProtect, f.mnuInstructions, f.mnuAbout})
        QVERIFY(always->isEnabled());

    const QList<QWidget*> order{f.CmdRead,    f.CmdFile,  f.rbLocked,
                                f.rbUnlocked, f.CmdWrite, f.CmdCompare};
    QList<QWidget*> chain;
    QWidget* w = f.CmdRead;
    do {
        if (order.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != f.CmdRead);
    QCOMPARE(chain, order);
}

// --- The lock --------------------------------------------------------------------------------

void CopyWindowTest::lockStates() {
    CopyRig rig;
    TFrmCopy& f = rig.frm;
    QVERIFY(!IsLocked(f));
    f.SetEnableDataTransfer(true);
    QVERIFY(IsLocked(f));
    QVERIFY(f.rbLocked->isChecked());
    QVERIFY(!f.rbUnlocked->isChecked());
    // Hidden controls stay hidden while they are enabled.
    QVERIFY(f.CmdCompare->isEnabled() && f.CmdCompare->isHidden());
    QVERIFY(!f.mnuCompareTastra->isVisible());
    f.SetEnableDataTransfer(false);
    QVERIFY(!IsLocked(f));
    // Unlocking leaves both radio buttons unchecked.
    QVERIFY(!f.rbLocked->isChecked());
    QVERIFY(!f.rbUnlocked->isChecked());
    // A button fires its menu item, which does nothing while disabled: no bind, no request.
    f.CmdWriteClick();
    QVERIFY(!f.BindAttempted);
    QVERIFY(rig.env.Requests.empty());
}

void CopyWindowTest::questions_data() {
    QTest::addColumn<bool>("newSource"); // Read New Source, else the unlock radio button
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("lockedAfter");
    QTest::newRow("unlock, Yes") << false << true << false;
    QTest::newRow("unlock, No: locked again") << false << false << true;
    QTest::newRow("new source, Yes") << true << true << false;
    QTest::newRow("new source, No: unchanged") << true << false << true;
}

void CopyWindowTest::questions() {
    QFETCH(bool, newSource);
    QFETCH(bool, yes);
    QFETCH(bool, lockedAfter);
    CopyRig rig;
    TFrmCopy& f = rig.frm;
    f.show();
    f.LblData->setText("Loaded at 10:11:12 16/12/2026");
    f.SetEnableDataTransfer(true);
    rig.notifier.QueueAnswer(yes);
    if (newSource)
        f.mnuNewSource->trigger();
    else
        f.rbUnlocked->click();
    QCOMPARE(rig.Log(),
             Lines{(newSource ? kNewSourceQuestion : kUnlockQuestion) + (yes ? "Yes" : "No")});
    // The locked button is clicked again only after the handler has returned.
    QCoreApplication::processEvents();
    QCOMPARE(IsLocked(f), lockedAfter);
    QCOMPARE(f.rbLocked->isChecked(), lockedAfter);
    QCOMPARE(f.LblData->text(), QString("Loaded at 10:11:12 16/12/2026"));
}

// --- Read Source -----------------------------------------------------------------------------

void CopyWindowTest::readSource_data() {
    QTest::addColumn<bool>("driver");
    QTest::addColumn<int>("plugged");
    QTest::addColumn<bool>("readAnswers");
    QTest::addColumn<bool>("dialogShown");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("driver does not load")
        << false << 0 << true << false << ""
        << "No Data" << false
        << QStringList{QString::fromStdString("box|" + kCaption + "|Device Not Found|OK")};
    // The read completes without data: nothing is loaded, nothing can be written.
    QTest::newRow("no keypad answers: the dialog opens, the read fails")
        << true << -1 << true << true << "Cannot identify Tastra"
        << "" << false << QStringList{};
    QTest::newRow("read runs out") << true << 0 << false << true << "58-keys, rev 01.0A"
                                   << "" << false << QStringList{};
}

void CopyWindowTest::readSource() {
    QFETCH(bool, driver);
    QFETCH(int, plugged);
    QFETCH(bool, readAnswers);
    QFETCH(bool, dialogShown);
    QFETCH(QString, device);
    QFETCH(QString, data);
    QFETCH(bool, locked);
    QFETCH(QStringList, log);
    CopyRig rig;
    rig.env.DriverAnswers = driver;
    rig.env.Plugged = plugged;
    rig.env.ReadAnswers = readAnswers;
    rig.frm.show();
    const ReadRun run = RunRead(rig);
    QCOMPARE(run.Shown, dialogShown);
    QVERIFY(rig.frm.BindAttempted);
    QCOMPARE(rig.frm.LblDevice->text(), device);
    QCOMPARE(rig.frm.LblData->text(), data);
    QCOMPARE(IsLocked(rig.frm), locked);
    Lines expected;
    for (const QString& line : log)
        expected.push_back(line.toStdString());
    QCOMPARE(rig.Log(), expected);
    if (dialogShown) {
        QCOMPARE(run.ComboText, device);
        QCOMPARE(run.Result, int(TFrmProgress::mrOk));
        QVERIFY(rig.dlg->CmdCancel->isEnabled());
    } else {
        QCOMPARE(rig.frm.IdentityText, std::string());
        QVERIFY(!ui::BusyCursorShown());
    }
}

// The program binds once, but the Padlink it bound to may go (another program closed it, or
// it ended): the next command finds or starts one again and loads the driver anew.
void CopyWindowTest::aPadlinkThatWentIsStartedAgain() {
    CopyRig rig;
    rig.frm.show();
    QVERIFY(RunRead(rig).Shown);
    QVERIFY(rig.env.Started.empty());
    rig.env.ServiceRunning = false;
    rig.env.WindowAppearsAtMs = 500;
    rig.env.Requests.clear();
    QVERIFY(RunWrite(rig));
    QCOMPARE(rig.env.Started.size(), std::size_t{1});
    QCOMPARE(RequestsOf(rig, 2), 1);
    QCOMPARE(RequestsOf(rig, 4), 1);
}

// The read itself, on the real core: the demo keypad's identity in both windows, its data
// loaded and the window locked onto it.
void CopyWindowTest::readSourceFromTheKeypad() {
    CopyCoreRig rig;
    rig.frm.show();
    const ReadRun run = RunRead(rig);
    const QString device = "58-keys, rev 01.0A";
    QCOMPARE(run.Shown, true);
    QVERIFY(rig.frm.BindAttempted);
    QCOMPARE(rig.frm.LblDevice->text(), device);
    QCOMPARE(rig.frm.LblData->text(), QString("Loaded at 10:11:12 16/12/2026"));
    QCOMPARE(IsLocked(rig.frm), true);
    QCOMPARE(rig.Log(), Lines{});
    QCOMPARE(run.ComboText, device);
    QCOMPARE(run.Result, int(TFrmProgress::mrOk));
    QVERIFY(rig.dlg->CmdCancel->isEnabled());
    QVERIFY(ReadWhole(rig.File("CfgTSbb.txt")).find("SetKey") != std::string::npos);
}

// A source keypad with a key that does not answer: the read fails, nothing is loaded, and the
// box names the key, where the window once only came back without data.
void CopyWindowTest::readThatMissedAKeyNamesIt() {
    CopyCoreRig rig;
    rig.frm.show();
    portgate::KeypadImage demo = rig.env.Keypad("demo");
    demo.faults[portgate::FaultKind::kDeadKey] = 9;
    rig.env.AddKeypad("dead", demo);
    rig.env.Plug("dead");
    const ReadRun run = RunRead(rig);
    QCOMPARE(run.Result, int(TFrmProgress::mrOk));
    QCOMPARE(IsLocked(rig.frm), false);
    QCOMPARE(rig.Log(), (Lines{"beep", "box|" + kCaption +
                                           "|Incomplete read: 1 key could not be read: key 9 "
                                           "(column 1, row 1), layer 1|OK"}));
}

// While a command waits for Padlink the window's events go on, so the user can click again (a
// double click, Enter pressed twice): that second command must not run inside the first.
void CopyWindowTest::aCommandStartedWhileAnotherWaitsIsIgnored() {
    CopyCoreRig rig;
    rig.frm.show();
    int dialogsShown = 0;
    ShowCounter counter(rig.dlg, dialogsShown);
    bool clickedAgain = false;
    rig.env.BeforeRequest = [&](link::WParam) {
        if (clickedAgain)
            return;
        clickedAgain = true;
        QTest::mouseClick(rig.frm.CmdRead, Qt::LeftButton);
        QTest::mouseClick(rig.frm.CmdFile, Qt::LeftButton);
    };
    const ReadRun run = RunRead(rig);
    QVERIFY(clickedAgain);
    QCOMPARE(dialogsShown, 1);
    QCOMPARE(run.ComboText, QString("58-keys, rev 01.0A"));
    QCOMPARE(rig.frm.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QCOMPARE(IsLocked(rig.frm), true);
    QCOMPARE(rig.Log(), Lines{});
}

// --- Open and Save ---------------------------------------------------------------------------

void CopyWindowTest::openSourceFile_data() {
    QTest::addColumn<QString>("content"); // empty: the dialog is cancelled
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("beep");
    QTest::newRow("valid file") << QString::fromStdString(DataFileFor(4, ""))
                                << "58-keys, rev 01.0A" << true << false;
    QTest::newRow("no valid general line") << "PS2\r\nSetGen 0a 05\r\n"
                                           << "" << true << false;
    QTest::newRow("cancelled") << ""
                               << "" << false << true;
}

void CopyWindowTest::openSourceFile() {
    QFETCH(QString, content);
    QFETCH(QString, device);
    QFETCH(bool, locked);
    QFETCH(bool, beep);
    CopyRig rig;
    const auto chosen = rig.File("keys.TSP");
    if (content.isEmpty()) {
        rig.notifier.QueueFile(std::nullopt);
    } else {
        WriteWhole(chosen, content.toStdString());
        rig.notifier.QueueFile(chosen.string());
    }
    rig.frm.CmdFileClick();
    QVERIFY(rig.frm.BindAttempted);
    QCOMPARE(IsLocked(rig.frm), locked);
    QCOMPARE(rig.frm.LblDevice->text(), device);
    QCOMPARE(rig.frm.LblData->text(),
             content.isEmpty() ? QString() : QString::fromStdString(chosen.string()));
    Lines expected{"dialog|Select a keyboard data file|" +
                   (content.isEmpty() ? std::string("Cancel") : chosen.string())};
    if (beep)
        expected.push_back("beep");
    QCOMPARE(rig.Log(), expected);
    QVERIFY(!ui::BusyCursorShown());
    if (!content.isEmpty())
        QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), content.toStdString());

    // A second open shows the link's last failure as the hint of "Source".
    rig.frm.SetEnableDataTransfer(false);
    LinkSeam::SetLastFailure(rig.link, "Error opening file. Code: 2");
    rig.notifier.QueueFile((rig.dir.Path() / "missing.TSP").string());
    rig.frm.mnuOpenFile->trigger();
    QCOMPARE(rig.frm.LblSource->toolTip(), QString("Error opening file. Code: 2"));
    QVERIFY(!IsLocked(rig.frm));

    if (locked && device.isEmpty()) {
        // Data without a valid general line can be written into no keypad.
        rig.frm.SetEnableDataTransfer(true);
        rig.ClearLog();
        const auto shown = rig.OnDialog([](TFrmProgress& d) { d.CmdCancelClick(); });
        rig.frm.CmdWriteClick();
        rig.Settle();
        QVERIFY(!*shown);
        QCOMPARE(rig.Log(), (Lines{"beep", kOtherModel}));
    }
}

// Mirrorpad started with a data file (a .TSP file opened from the desktop) opens it as File >
// Open Source File does, with no dialog; a file that cannot be opened is reported in a box that
// says why, and the window goes on as before.
void CopyWindowTest::openGivenSourceFile_data() {
    QTest::addColumn<QString>("content"); // empty: no such file
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("box"); // the reason the box gives, after the file's name
    QTest::newRow("valid file") << QString::fromStdString(DataFileFor(4, ""))
                                << "58-keys, rev 01.0A"
                                << "";
    QTest::newRow("missing file") << ""
                                  << ""
                                  << ": Error opening file. Code: 2 (No such file or directory)";
    // Written into a keypad, it would be replayed otherwise than it shows.
    QTest::newRow("a stray carriage return") << "PS2\r\nSetGen 0a 05 04 00 01 0a b8\rSetKey 09\r\n"
                                             << ""
                                             << ": Error opening file. %1: line 2 holds";
}

void CopyWindowTest::openGivenSourceFile() {
    QFETCH(QString, content);
    QFETCH(QString, device);
    QFETCH(QString, box);
    CopyRig rig;
    const std::string given = rig.File("given.TSP").string();
    if (!content.isEmpty())
        WriteWhole(given, content.toStdString());
    rig.frm.show();
    rig.frm.Commands.OpenGivenSourceFile(given);
    rig.Settle();
    QVERIFY(rig.frm.BindAttempted);
    QCOMPARE(rig.frm.LblDevice->text(), device);
    QCOMPARE(IsLocked(rig.frm), box.isEmpty());
    QCOMPARE(rig.frm.CmdWrite->isEnabled(), box.isEmpty());
    if (box.isEmpty()) {
        QCOMPARE(rig.frm.LblData->text(), QString::fromStdString(given));
        QCOMPARE(rig.Log(), Lines{});
        QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), content.toStdString());
        return;
    }
    QCOMPARE(rig.frm.LblData->text(), QString());
    const Lines log = rig.Log();
    QCOMPARE(log.size(), std::size_t{2});
    QCOMPARE(log[0], std::string("beep"));
    const std::string start = "box|" + kCaption + "|Cannot open " + given +
                              box.arg(QString::fromStdString(given)).toStdString();
    QVERIFY2(log[1].starts_with(start) && log[1].ends_with("|OK"), log[1].c_str());

    // The window is usable: a file chosen through the menu opens.
    rig.ClearLog();
    WriteWhole(rig.File("keys.TSP"), DataFileFor(4, ""));
    rig.notifier.QueueFile(rig.File("keys.TSP").string());
    rig.frm.mnuOpenFile->trigger();
    QCOMPARE(rig.frm.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QVERIFY(IsLocked(rig.frm));
    QCOMPARE(rig.Log(),
             (Lines{"dialog|Select a keyboard data file|" + rig.File("keys.TSP").string()}));
}

void CopyWindowTest::saveSourceFile() {
    CopyRig rig;
    WriteWhole(rig.File("keys.TSP"), DataFileFor(4, ""));
    rig.notifier.QueueFile(rig.File("keys.TSP").string());
    rig.frm.CmdFileClick();
    QVERIFY(rig.frm.mnuSaveFile->isEnabled());
    rig.ClearLog();

    rig.notifier.QueueFile(std::nullopt);
    rig.frm.mnuSaveFile->trigger();
    QCOMPARE(rig.Log(), (Lines{"dialog|Save keyboard data as....|Cancel", "beep"}));

    rig.ClearLog();
    rig.notifier.QueueFile(rig.File("copy").string());
    rig.frm.mnuSaveFile->trigger();
    QCOMPARE(rig.Log(), (Lines{"dialog|Save keyboard data as....|" + rig.File("copy").string()}));
    QCOMPARE(ReadWhole(rig.File("copy.TSP")), DataFileFor(4, ""));
}

void CopyWindowTest::bindFailure_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("log");
    const QString bindBox = QString::fromStdString(
        "box|" + kCaption + "|Cannot find file Padlink[Interface Initialization]|OK");
    const QString noDevice = QString::fromStdString("box|" + kCaption + "|Device Not Found|OK");
    QTest::newRow("Read reports only the driver") << "read" << QStringList{noDevice};
    QTest::newRow("Compare reports the binding, then the driver")
        << "compare" << QStringList{bindBox, noDevice};
    QTest::newRow("Open reports the binding and goes on")
        << "open" << QStringList{bindBox, "dialog|Select a keyboard data file|Cancel", "beep"};
}

void CopyWindowTest::bindFailure() {
    QFETCH(QString, command);
    QFETCH(QStringList, log);
    CopyRig rig;
    std::filesystem::remove(rig.File("Padlink"));
    rig.frm.show();
    rig.frm.SetEnableDataTransfer(command == "compare");
    if (command == "read")
        rig.frm.CmdReadClick();
    else if (command == "compare")
        rig.frm.CmdCompareClick();
    else
        rig.frm.CmdFileClick();
    rig.Settle();
    Lines expected;
    for (const QString& line : log)
        expected.push_back(line.toStdString());
    QCOMPARE(rig.Log(), expected);
    QVERIFY(rig.frm.BindAttempted);
    QVERIFY(!ui::BusyCursorShown());
}

// --- Write Destination -----------------------------------------------------------------------

void CopyWindowTest::writeDestination_data() {
    QTest::addColumn<int>("source");      // keypad read as the source
    QTest::addColumn<int>("destination"); // keypad attached for the write
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("device"); // Device Type afterwards
    QTest::newRow("unnamed model is refused") << 0 << 3 << false << "58-keys, rev 01.0A";
    QTest::newRow("unnamed into unnamed") << 3 << 3 << true << ", rev 01.0A";
    QTest::newRow("no keypad attached") << 0 << -1 << false << "58-keys, rev 01.0A";
}

void CopyWindowTest::writeDestination() {
    QFETCH(int, source);
    QFETCH(int, destination);
    QFETCH(bool, written);
    QFETCH(QString, device);
    CopyRig rig;
    rig.frm.show();
    rig.env.Plugged = source;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
    QVERIFY(IsLocked(rig.frm));
    const std::string sourceData = rig.env.Keypads[source].Data;
    const std::string before = destination >= 0 ? rig.env.Keypads[destination].Data : "";
    rig.ClearLog();

    rig.env.Plugged = destination;
    QCOMPARE(RunWrite(rig), written);
    QCOMPARE(rig.frm.LblDevice->text(), device);
    QVERIFY(IsLocked(rig.frm));
    if (written) {
        QCOMPARE(rig.Log(), Lines{});
        // Written as read, with the protection bits cleared (in upper-case digits).
        std::string expected = sourceData;
        expected.replace(expected.find("SetGen 0a"), 9, "SetGen 0A");
        QCOMPARE(rig.env.Keypads[destination].Data, expected);
    } else if (destination >= 0) {
        QCOMPARE(rig.env.Keypads[destination].Data, before);
        QCOMPARE(rig.Log(), (Lines{"beep", kOtherModel}));
    } else {
        QCOMPARE(rig.Log(), Lines{"box|" + kCaption + "|Device Not Found|OK"});
    }
}

void CopyWindowTest::writeDestinationIntoTheKeypad_data() {
    QTest::addColumn<int>("model"); // of the blank keypad attached for the write
    QTest::addColumn<bool>("written");
    QTest::newRow("same model") << 4 << true;
    QTest::newRow("another model") << 2 << false;
}

// The demo keypad read as the source and written into a blank one on the real core: the blank
// keypad ends up programmed as the demo keypad, with the protection bits cleared.
void CopyWindowTest::writeDestinationIntoTheKeypad() {
    QFETCH(int, model);
    QFETCH(bool, written);
    CopyCoreRig rig;
    rig.frm.show();
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
    QVERIFY(IsLocked(rig.frm));
    rig.env.AddKeypad("target", portgate::BlankImage(static_cast<std::uint8_t>(model)));
    const portgate::KeypadImage before = rig.env.Keypad("target");
    rig.ClearLog();

    rig.env.Plug("target");
    QCOMPARE(RunWrite(rig), written);
    QCOMPARE(rig.frm.LblDevice->text(), QString("58-keys, rev 01.0A"));
    QVERIFY(IsLocked(rig.frm));
    const portgate::KeypadImage after = rig.env.Keypad("target");
    if (written) {
        QCOMPARE(rig.Log(), Lines{});
        portgate::KeypadImage expected = rig.env.Keypad("demo");
        expected.flags &= ~0x60;
        QCOMPARE(after.flags, expected.flags);
        QVERIFY(after.layers[0] == expected.layers[0] && after.layers[1] == expected.layers[1]);
        QVERIFY(!after.layers[0].empty());
    } else {
        QVERIFY(after == before);
        QCOMPARE(rig.Log(), (Lines{"beep", kOtherModel}));
    }
}

void CopyWindowTest::writeKeepsProtectionChoice() {
    CopyRig rig;
    rig.frm.show();
    WriteWhole(rig.File("keys.TSP"), DataFileFor(4, ""));
    rig.notifier.QueueFile(rig.File("keys.TSP").string());
    rig.frm.CmdFileClick();
    rig.frm.mnuKeyboardProtect->trigger();
    QCOMPARE(rig.frm.LblMode->text(), QString("Keyboard Protect On"));
    rig.env.Plugged = 1;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdWriteClick();
    rig.Settle();
    // The protection bits (0x60) are set in the general record that was written.
    QVERIFY(rig.env.Keypads[1].Data.find("SetGen 6A 05 04") != std::string::npos);

    rig.frm.mnuKeyboardProtect->trigger();
    QCOMPARE(rig.frm.LblMode->text(), QString("Keyboard Protect Off"));
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdWriteClick();
    rig.Settle();
    QVERIFY(rig.env.Keypads[1].Data.find("SetGen 0A 05 04") != std::string::npos);

    // A write the keypad never confirms is reported as no device.
    rig.ClearLog();
    rig.env.OnRequest = [&](link::WParam request) {
        if (request == 5)
            rig.env.ReplyAt(rig.env.NowMs + 400, 10, 0, [&] {
                WriteWhole(rig.File("CfgTSsc.txt"), "\r\nGetGen b8 0a 05 04 00 01 0a b8");
            });
    };
    int result = -1;
    rig.OnDialog([&](TFrmProgress& d) {
        d.CmdBegin->click();
        result = d.result();
    });
    rig.frm.CmdWriteClick();
    rig.Settle();
    QCOMPARE(result, int(TFrmProgress::mrOk));
    QCOMPARE(rig.Log(), (Lines{"beep", "box|" + kCaption + "|No Device Found|OK"}));
}

// A write refused before anything was sent names why in its box, where every refusal once said
// "No Device Found": the data file's line that Padlink would stop at, or a working data file
// that another program replaced. The keypad is not touched.
void CopyWindowTest::writeRefusalSaysWhy() {
    struct Case {
        const char* name;
        std::string source;                  // the data file opened as the source
        std::function<void(CopyRig&)> spoil; // what happens between the open and the write
        std::string box;
    };
    const auto nothing = [](CopyRig&) {};
    const std::vector<Case> cases = {
        {"a line Padlink would stop at",
         DataFileFor(4, "\r\nSetKey 0a 00 00 05 00 01 b5\r\nSetKey 0b 00 b9"), nothing,
         "Line 7: SetKey runs into \"SetKey\": a value is missing or is not a hexadecimal number"},
        {"the working data file replaced by another program", DataFileFor(4, ""),
         [](CopyRig& rig) {
             WriteWhole(rig.File(protocol::kDataFile),
                        DataFileFor(4, "\r\nSetKey 09 00 00 02 00 1c 32 b5"));
         },
         link::kDataChangedText},
    };
    for (const Case& c : cases) {
        CopyRig rig;
        rig.frm.show();
        WriteWhole(rig.File("keys.TSP"), c.source);
        rig.notifier.QueueFile(rig.File("keys.TSP").string());
        rig.frm.CmdFileClick();
        c.spoil(rig);
        rig.env.Plugged = 1;
        const std::string before = rig.env.Keypads[1].Data;
        rig.ClearLog();
        rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
        rig.frm.CmdWriteClick();
        rig.Settle();
        QVERIFY2(rig.env.Keypads[1].Data == before, c.name);
        const Lines log = rig.Log();
        QVERIFY2((log == Lines{"beep", "box|" + kCaption + "|" + c.box + "|OK"}),
                 (std::string(c.name) + ": " + (log.empty() ? "" : log.back())).c_str());
    }
}

// --- Compare ---------------------------------------------------------------------------------

void CopyWindowTest::compare_data() {
    QTest::addColumn<int>("first");  // keypad compared first
    QTest::addColumn<int>("second"); // keypad compared next; -1: its read fails
    QTest::addColumn<QString>("firstResult");
    QTest::addColumn<QString>("secondResult");
    QTest::addColumn<int>("secondBeeps");
    QTest::newRow("failed second comparison keeps Pass") << 0 << -1 << "Pass"
                                                         << "Pass" << 1;
    QTest::newRow("failed second comparison keeps Fail") << 1 << -1 << "Fail"
                                                         << "Fail" << 1;
}

void CopyWindowTest::compare() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, firstResult);
    QFETCH(QString, secondResult);
    QFETCH(int, secondBeeps);
    CopyRig rig;
    rig.frm.show();
    rig.env.Plugged = 0;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
    const std::string source = ReadWhole(rig.File("CfgTSbb.txt"));
    rig.ClearLog();

    // Compare is hidden in this program but works when fired.
    QVERIFY(!rig.frm.CmdCompare->isVisible());
    const CompareRun run = RunCompare(rig, [&](int press) {
        rig.env.Plugged = press == 0 ? first : second;
        rig.env.ReadAnswers = press == 0 || second >= 0;
    });
    QVERIFY(run.Shown);
    QCOMPARE(run.Caption, QString("Compare Tastra"));
    QVERIFY(run.StayedOpen);
    QCOMPARE(run.Results, (QStringList{"", firstResult, secondResult}));
    QCOMPARE(run.LogLines, secondBeeps);
    QCOMPARE(rig.dlg->result(), int(TFrmProgress::mrCancel));
    // The source is back in the working data file, and the window still holds it.
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), source);
    QVERIFY(IsLocked(rig.frm));
    // Compare after a read does not identify the keypad again.
    QCOMPARE(std::count(rig.env.Requests.begin(), rig.env.Requests.end(), 5u), 1);
}

void CopyWindowTest::compareKeypads_data() {
    QTest::addColumn<QString>("first"); // keypad compared first
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("firstResult");
    QTest::addColumn<QString>("secondResult");
    QTest::newRow("pass, then fail") << "copy"
                                     << "blank"
                                     << "Pass"
                                     << "Fail";
    QTest::newRow("fail, then pass") << "blank"
                                     << "copy"
                                     << "Fail"
                                     << "Pass";
}

// Keypads under test against the demo keypad read as the source, on the real core: one
// programmed as the source passes, a blank one fails, and the source is back afterwards.
void CopyWindowTest::compareKeypads() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, firstResult);
    QFETCH(QString, secondResult);
    CopyCoreRig rig;
    rig.frm.show();
    rig.env.AddKeypad("copy", rig.env.Keypad("demo"));
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
    const std::string source = ReadWhole(rig.File("CfgTSbb.txt"));
    rig.ClearLog();

    QVERIFY(!rig.frm.CmdCompare->isVisible());
    const CompareRun run = RunCompare(
        rig, [&](int press) { rig.env.Plug((press == 0 ? first : second).toStdString()); });
    QVERIFY(run.Shown);
    QCOMPARE(run.Caption, QString("Compare Tastra"));
    QVERIFY(run.StayedOpen);
    QCOMPARE(run.Results, (QStringList{"", firstResult, secondResult}));
    QCOMPARE(run.LogLines, 0);
    QCOMPARE(rig.dlg->result(), int(TFrmProgress::mrCancel));
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), source);
    QVERIFY(IsLocked(rig.frm));
    QCOMPARE(std::count(rig.env.Requests.begin(), rig.env.Requests.end(), 5u), 1);
}

void CopyWindowTest::compareRestoreFailureUnlocks() {
    CopyRig rig;
    rig.frm.show();
    rig.env.Plugged = 0;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    rig.Settle();
    rig.ClearLog();
    rig.OnDialog([&](TFrmProgress& d) {
        rig.env.Plugged = 2;
        // The comparison copy is lost while the keypad under test is read.
        rig.env.BeforeReadDone = [&] {
            std::filesystem::remove(rig.File("cfgTScmp.txt"));
            std::filesystem::create_directory(rig.File("cfgTScmp.txt"));
        };
        d.CmdBegin->click();
        d.CmdCancel->click();
    });
    rig.frm.CmdCompareClick();
    rig.Settle();
    const Lines log = rig.Log();
    QVERIFY(!log.empty());
    QVERIFY(log.back().rfind("box|" + kCaption + "|The source data could not be put back", 0) == 0);
    // The working data file holds the compared keypad: no write may send it as the source.
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), rig.env.Keypads[2].Data);
    QVERIFY(!IsLocked(rig.frm));
    QVERIFY(!rig.frm.mnuWriteTastra->isEnabled());
}

void CopyWindowTest::compareWithoutACopyKeepsTheSource_data() {
    QTest::addColumn<bool>("comparePressed");
    QTest::newRow("closed without comparing") << false;
    QTest::newRow("Compare pressed, then closed") << true;
}

// When the source could not be set aside, the dialog's Compare reads no keypad (it cannot
// compare anyway): the source stays in the working data file and the window stays locked.
void CopyWindowTest::compareWithoutACopyKeepsTheSource() {
    QFETCH(bool, comparePressed);
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    ReadSourceKeypad(rig, 0);
    const std::string source = ReadWhole(rig.File("CfgTSbb.txt"));
    // The comparison copy cannot be written.
    std::filesystem::create_directory(rig.File("cfgTScmp.txt"));
    rig.env.Plugged = 2;
    rig.env.Requests.clear();
    rig.ClearLog();
    QString result;
    rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        if (comparePressed)
            QVERIFY(PressKey(Qt::Key_Return));
        result = d.TxtResults->text();
        QVERIFY(PressKey(Qt::Key_Escape));
    });
    rig.frm.CmdCompareClick();
    rig.Settle();
    QCOMPARE(RequestsOf(rig, 3), 0);
    QCOMPARE(result, QString());
    QCOMPARE(ReadWhole(rig.File("CfgTSbb.txt")), source);
    QVERIFY(IsLocked(rig.frm));
    // The failed copy beeps, and so does a Compare that cannot run; nothing says the source
    // was lost.
    const Lines log = rig.Log();
    QCOMPARE(std::count(log.begin(), log.end(), std::string("beep")), comparePressed ? 2 : 1);
    for (const std::string& line : log)
        QVERIFY2(line.find("could not be put back") == std::string::npos, line.c_str());
}

// --- The dialog ------------------------------------------------------------------------------

void CopyWindowTest::dialogLayout_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("results");
    QTest::newRow("none") << 0 << "Tastra ????"
                          << "????" << 248 << true;
    QTest::newRow("read") << 1 << "Read Tastra"
                          << "&Read" << 225 << false;
    QTest::newRow("compare") << 2 << "Compare Tastra"
                             << "Compare" << 248 << true;
    QTest::newRow("write") << 3 << "Write Tastra"
                           << "&Write" << 225 << false;
}

void CopyWindowTest::dialogLayout() {
    QFETCH(int, mode);
    QFETCH(QString, caption);
    QFETCH(QString, begin);
    QFETCH(int, height);
    QFETCH(bool, results);
    CopyRig rig;
    rig.frm.show();
    rig.frm.IdentityText = "20-keys, rev 01.02";
    TFrmProgress& d = *rig.dlg;
    d.ProgressBar->setValue(70);
    d.DialogMode = static_cast<std::uint8_t>(mode);
    d.show();
    QCOMPARE(d.windowTitle(), caption);
    QCOMPARE(d.CmdBegin->text(), begin);
    QCOMPARE(d.frameGeometry().height(), height);
    QCOMPARE(d.frameGeometry().width(), 384);
    QCOMPARE(d.TxtResults->isVisible(), results);
    QCOMPARE(d.LblResults->isVisible(), results);
    QCOMPARE(d.LblDevicesFound->text(), QString("PS/2 Tastra Devices found:"));
    QCOMPARE(d.CboDevicesFound->currentText(), QString("20-keys, rev 01.02"));
    QCOMPARE(d.ProgressBar->value(), 0);
    // Centred on the main window for the height the dialog had before this show.
    QCOMPARE(d.pos(), QPoint(192 + (523 - 384) / 2, 106 + (391 - 248) / 2));
    QVERIFY(rig.link.Status().ProgressEnabled);
    if (mode == 0) {
        d.CmdBeginClick();
        QVERIFY(d.isVisible());
        QVERIFY(d.CmdCancel->isEnabled());
        QVERIFY(rig.env.Requests.empty());
    }
    d.hide();
    QVERIFY(!rig.link.Status().ProgressEnabled);
    // Each show takes the identity afresh.
    rig.frm.IdentityText = "58-keys, rev 01.0A";
    d.show();
    QCOMPARE(d.CboDevicesFound->currentText(), QString("58-keys, rev 01.0A"));
    d.hide();
}

void CopyWindowTest::comboKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("readRuns");
    QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << 0 << true << 2 << false;
    QTest::newRow("Enter begins") << int(Qt::Key_Return) << 0 << true << 1 << true;
    QTest::newRow("keypad Enter begins") << int(Qt::Key_Enter) << 0 << true << 1 << true;
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << false << -1 << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << false << -1 << false;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << false << -1 << false;
    QTest::newRow("Left") << int(Qt::Key_Left) << 0 << false << -1 << false;
    QTest::newRow("Alt+letter") << int(Qt::Key_X) << int(Qt::AltModifier) << false << -1 << false;
}

void CopyWindowTest::comboKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);
    QFETCH(int, result);
    QFETCH(bool, readRuns);
    CopyRig rig;
    rig.frm.show();
    rig.env.Plugged = 0;
    bool stillOpen = false;
    QString text;
    int cursor = -1;
    rig.OnDialog([&](TFrmProgress& d) {
        QLineEdit* edit = d.CboDevicesFound->lineEdit();
        edit->setFocus();
        edit->setCursorPosition(3);
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        stillOpen = d.isVisible();
        text = d.CboDevicesFound->currentText();
        cursor = edit->cursorPosition();
        if (stillOpen)
            d.CmdCancel->click();
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    QCOMPARE(stillOpen, !closes);
    QCOMPARE(text, QString("58-keys, rev 01.0A"));
    if (!closes) {
        QCOMPARE(cursor, 3);
    } else {
        QCOMPARE(rig.dlg->result(), result);
    }
    const bool read = std::count(rig.env.Requests.begin(), rig.env.Requests.end(), 3u) > 0;
    QCOMPARE(read, readRuns);
    QCOMPARE(IsLocked(rig.frm), readRuns);
}

// Tab and Shift+Tab go round the device field and the two buttons; the progress bar and the
// read-only results take no focus.
void CopyWindowTest::dialogTabKeys() {
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    QList<QWidget*> visited;
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        visited << FocusedControl(d);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(PressKey(Qt::Key_Tab));
            visited << FocusedControl(d);
        }
        for (int i = 0; i < 3; ++i) {
            QVERIFY(PressKey(Qt::Key_Tab, Qt::ShiftModifier));
            visited << FocusedControl(d);
        }
        QVERIFY(PressKey(Qt::Key_Backtab, Qt::ShiftModifier));
        visited << FocusedControl(d);
        QVERIFY(PressKey(Qt::Key_Escape));
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    QVERIFY(*shown);
    TFrmProgress& d = *rig.dlg;
    QCOMPARE(visited,
             (QList<QWidget*>{d.CboDevicesFound, d.CmdBegin, d.CmdCancel, d.CboDevicesFound,
                              d.CmdCancel, d.CmdBegin, d.CboDevicesFound, d.CmdCancel}));
    QCOMPARE(d.result(), int(TFrmProgress::mrCancel));
    QCOMPARE(RequestsOf(rig, 3), 0);
}

void CopyWindowTest::dialogButtonKeys_data() {
    QTest::addColumn<int>("tabs"); // from the device field: 1 Begin, 2 Cancel
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("job");
    QTest::newRow("Enter on Begin begins") << 1 << int(Qt::Key_Return) << true;
    QTest::newRow("Space on Begin begins") << 1 << int(Qt::Key_Space) << true;
    QTest::newRow("Esc on Begin cancels") << 1 << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter on Cancel cancels") << 2 << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter on Cancel cancels") << 2 << int(Qt::Key_Enter) << false;
    QTest::newRow("Space on Cancel cancels") << 2 << int(Qt::Key_Space) << false;
}

void CopyWindowTest::dialogButtonKeys() {
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(bool, job);
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    rig.env.Plugged = 0;
    QWidget* pressedOn = nullptr;
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        for (int i = 0; i < tabs; ++i)
            QVERIFY(PressKey(Qt::Key_Tab));
        pressedOn = FocusedControl(d);
        QVERIFY(PressKey(Qt::Key(key)));
        QVERIFY(!d.isVisible());
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    QVERIFY(*shown);
    QCOMPARE(pressedOn, tabs == 1 ? static_cast<QWidget*>(rig.dlg->CmdBegin) : rig.dlg->CmdCancel);
    QCOMPARE(rig.dlg->result(), int(job ? TFrmProgress::mrOk : TFrmProgress::mrCancel));
    QCOMPARE(RequestsOf(rig, 3), job ? 1 : 0);
    QCOMPARE(IsLocked(rig.frm), job);
}

// The focus a show ended with is not where the next one starts: after Cancel by mouse, the next
// dialog starts in the device field with Begin as its default button, and Enter on Cancel still
// cancels.
void CopyWindowTest::dialogFocusStartsInTheDeviceField() {
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    QWidget* focusAtClick = nullptr;
    rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        QTest::mousePress(d.CmdCancel, Qt::LeftButton);
        focusAtClick = QApplication::focusWidget();
        QTest::mouseRelease(d.CmdCancel, Qt::LeftButton);
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    QCOMPARE(focusAtClick, static_cast<QWidget*>(rig.dlg->CmdCancel));
    QCOMPARE(rig.dlg->result(), int(TFrmProgress::mrCancel));

    QWidget* focusAtShow = nullptr;
    bool beginIsDefault = false;
    bool cancelIsDefault = true;
    rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        focusAtShow = FocusedControl(d);
        beginIsDefault = d.CmdBegin->isDefault();
        cancelIsDefault = d.CmdCancel->isDefault();
        QVERIFY(PressKey(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(PressKey(Qt::Key_Return));
    });
    rig.frm.CmdReadClick();
    rig.Settle();
    QCOMPARE(focusAtShow, static_cast<QWidget*>(rig.dlg->CboDevicesFound));
    QVERIFY(beginIsDefault);
    QVERIFY(!cancelIsDefault);
    QCOMPARE(rig.dlg->result(), int(TFrmProgress::mrCancel));
    QCOMPARE(RequestsOf(rig, 3), 0);
    QVERIFY(!IsLocked(rig.frm));
}

void CopyWindowTest::dialogStaysUpWhileTheJobRuns_data() {
    QTest::addColumn<bool>("write");
    // How the job is started: Enter in the device field, or Tab to Begin and Enter there.
    QTest::addColumn<bool>("fromBegin");
    QTest::addColumn<QString>("during"); // "Esc", "close box" or "Enter"
    for (const bool write : {false, true}) {
        const char* job = write ? "write" : "read";
        QTest::addRow("%s: Esc in the device field", job) << write << false << "Esc";
        QTest::addRow("%s: Esc on Begin", job) << write << true << "Esc";
        QTest::addRow("%s: close box", job) << write << false << "close box";
        QTest::addRow("%s: Enter on Begin again", job) << write << true << "Enter";
    }
}

// Esc, the close box or a second start while a read or write runs change nothing: the dialog
// stays up until the job ends, and then the outcome is the job's.
void CopyWindowTest::dialogStaysUpWhileTheJobRuns() {
    QFETCH(bool, write);
    QFETCH(bool, fromBegin);
    QFETCH(QString, during);
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    if (write) {
        ReadSourceKeypad(rig, 0);
        QVERIFY(IsLocked(rig.frm));
        rig.env.Plugged = 1;
    } else {
        rig.env.Plugged = 0;
    }
    const link::WParam request = write ? 4 : 3;
    rig.env.Requests.clear();
    rig.ClearLog();

    bool upAfter = false;
    bool mainWindowBlocked = false;
    rig.env.DuringJob = [&] {
        TFrmProgress& d = *rig.dlg;
        if (during == "close box")
            ClickCloseBox(d);
        else
            QVERIFY(PressKey(during == "Esc" ? Qt::Key_Escape : Qt::Key_Return));
        upAfter = d.isVisible() && d.JobRunning();
        mainWindowBlocked = QApplication::activeModalWidget() == &d;
    };
    int resultAtEnd = -1;
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        EndsDialog end{d};
        QVERIFY(WaitActive(d));
        if (fromBegin)
            QVERIFY(PressKey(Qt::Key_Tab));
        QVERIFY(PressKey(Qt::Key_Return));
        resultAtEnd = d.result();
    });
    if (write)
        rig.frm.CmdWriteClick();
    else
        rig.frm.CmdReadClick();
    rig.Settle();
    QVERIFY(*shown);
    QVERIFY(upAfter);
    QVERIFY(mainWindowBlocked);
    QCOMPARE(resultAtEnd, int(TFrmProgress::mrOk));
    QVERIFY(!rig.dlg->isVisible());
    // One job, and it ended well.
    QCOMPARE(RequestsOf(rig, request), 1);
    QCOMPARE(rig.Log(), Lines{});
    QVERIFY(IsLocked(rig.frm));
    if (write)
        QVERIFY(rig.env.Keypads[1].Data.find("SetKey 09") != std::string::npos);
    else
        QCOMPARE(rig.frm.LblData->text(), QString("Loaded at 10:11:12 16/12/2026"));
}

void CopyWindowTest::enterClicksTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on Read Source") << "CmdRead" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on Open Source File") << "CmdFile" << int(Qt::Key_Enter);
    QTest::newRow("Enter on Write Destination") << "CmdWrite" << int(Qt::Key_Return);
}

void CopyWindowTest::enterClicksTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    CopyRig rig;
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    rig.env.Plugged = 0;
    if (button == "CmdWrite") {
        ReadSourceKeypad(rig, 0);
        rig.ClearLog();
        // As a window manager does once the dialog has gone.
        rig.frm.activateWindow();
        QVERIFY(WaitActive(rig.frm));
    }
    auto* target = rig.frm.findChild<QPushButton*>(button);
    QVERIFY(target && target->isEnabled());
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(target));
    QString caption;
    rig.notifier.QueueFile(std::nullopt);
    const auto shown = rig.OnDialog([&](TFrmProgress& d) {
        caption = d.windowTitle();
        d.reject();
    });
    QVERIFY(PressKey(Qt::Key(key)));
    rig.Settle();
    if (button == "CmdFile") {
        QVERIFY(!*shown);
        QCOMPARE(rig.Log(), (Lines{"dialog|Select a keyboard data file|Cancel", "beep"}));
    } else {
        QVERIFY(*shown);
        QCOMPARE(caption, QString(button == "CmdRead" ? "Read Tastra" : "Write Tastra"));
    }
}

// The real file dialogs: the first Open after binding shows the arrow, not the hourglass, and
// saving over an existing file replaces it without a question.
void CopyWindowTest::fileDialogsAsTheUserMeetsThem() {
    CopyRig rig({}, ui::NotifierMode::Windows);
    rig.frm.show();
    QVERIFY(WaitActive(rig.frm));
    WriteWhole(rig.File("keys.TSP"), DataFileFor(4, ""));
    WriteWhole(rig.File("old.TSP"), "older data");
    const tastra::testing::InFolder inFolder(rig.dir.Path());
    BoxWatch boxes;

    bool busyOverOpen = true;
    WhenFileDialogShows([&](QFileDialog& dialog) {
        busyOverOpen = QApplication::overrideCursor() != nullptr;
        TypeFileName(dialog, "keys.TSP");
        if (dialog.isVisible())
            dialog.reject();
    });
    rig.frm.CmdFile->setFocus();
    QVERIFY(PressKey(Qt::Key_Return));
    QVERIFY(!busyOverOpen);
    QVERIFY(IsLocked(rig.frm));
    QCOMPARE(rig.frm.LblData->text().toStdString(), rig.File("keys.TSP").string());

    WhenFileDialogShows([&](QFileDialog& dialog) {
        TypeFileName(dialog, "old.TSP");
        if (dialog.isVisible())
            dialog.reject();
    });
    rig.frm.mnuSaveFile->trigger();
    QCOMPARE(boxes.Texts, QStringList());
    QCOMPARE(ReadWhole(rig.File("old.TSP")), DataFileFor(4, ""));
    QVERIFY(!ui::BusyCursorShown());
}

// --- About, Instructions, the window procedure, Exit ------------------------------------------

void CopyWindowTest::aboutText_data() {
    QTest::addColumn<bool>("withBlock");
    QTest::newRow("program file with a version block") << true;
    QTest::newRow("program file without one") << false;
}

void CopyWindowTest::aboutText() {
    QFETCH(bool, withBlock);
    TempFolder programs;
    const auto program = programs.Path() / "Mirrorpad";
    if (withBlock)
        std::filesystem::copy_file(MIRRORPAD_PATH, program);
    else
        WriteWhole(program, "no version block here");
    CopyRig rig(program.string());
    rig.frm.mnuAbout->trigger();
    const Lines log = rig.Log();
    QCOMPARE(log.size(), std::size_t{1});
    const std::string head = "box|About|" + kCaption + "\\n\\n(" + program.string() + ")\\n\\n" +
                             (withBlock ? "Version: 2.0.1.0\\n\\n" : "") + "Date: ";
    QVERIFY2(log[0].rfind(head, 0) == 0, log[0].c_str());
    const QString rest = QString::fromStdString(log[0].substr(head.size()));
    const QRegularExpression tail(
        "^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\\\\n\\\\nTech Support:\\\\n(.+)\\\\n(.+)"
        "\\\\n\\\\nFree software under the GNU General Public License, version 3 or later\\."
        "\\\\nThere is NO WARRANTY, to the extent permitted by law\\.\\|OK$");
    const auto match = tail.match(rest);
    QVERIFY2(match.hasMatch(), qPrintable(rest));
    QCOMPARE(match.captured(1).toStdString(), kSupportContact.WebAddress);
}

void CopyWindowTest::instructions() {
    CopyRig rig;
    // Before anything bound the service the program's folder is known already: the instructions
    // beside the program, whatever the current folder. A missing file beeps.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path("/");
    rig.frm.mnuInstructions->trigger();
    QCOMPARE(rig.Log(), (Lines{"open|" + rig.File("readme.rtf").string(), "beep"}));

    WriteWhole(rig.File("readme.rtf"), "{\\rtf1 x}");
    rig.ClearLog();
    rig.frm.mnuInstructions->trigger();
    std::filesystem::current_path(here);
    QCOMPARE(rig.Log(), (Lines{"open|" + rig.File("readme.rtf").string()}));

    rig.notifier.QueueFile(std::nullopt);
    rig.frm.CmdFileClick(); // binds: the program folder is the link's from now on
    rig.ClearLog();
    rig.frm.mnuInstructions->trigger();
    QCOMPARE(rig.Log(), (Lines{"open|" + rig.File("readme.rtf").string()}));
}

void CopyWindowTest::windowProcedureAndProgress() {
    CopyRig rig;
    rig.notifier.QueueFile(std::nullopt);
    rig.frm.CmdFileClick(); // binds, so the control message is known
    const auto message = rig.link.Status().ControlMessage;
    QVERIFY(message != 0);
    TFrmProgress& d = *rig.dlg;
    d.DialogMode = TFrmProgress::ModeRead;
    d.show();
    rig.frm.WndProc(message, 11, 40);
    QCOMPARE(d.ProgressBar->value(), 40);
    QCOMPARE(d.ProgressBar->toolTip(), QString(" 0.0 seconds"));
    rig.frm.WndProc(message + 1, 11, 60); // another message is not the link's
    QCOMPARE(d.ProgressBar->value(), 40);
    d.hide();
    rig.frm.WndProc(message, 11, 70); // not shown: progress changes nothing
    QCOMPARE(d.ProgressBar->value(), 40);
    LinkSeam::SetReady(rig.link, false);
    rig.frm.WndProc(message, 10, 0);
    QVERIFY(rig.link.Status().Ready);
}

void CopyWindowTest::exitClosesService() {
    {
        CopyRig rig;
        rig.frm.show();
        rig.frm.mnuExit->trigger();
        QVERIFY(!rig.frm.isVisible());
        QVERIFY(rig.env.Closed.empty()); // never bound: nothing to close
    }
    CopyRig rig;
    rig.frm.show();
    rig.notifier.QueueFile(std::nullopt);
    rig.frm.CmdFileClick();
    // The close message of the station closes the window like its close box.
    rig.frm.WndProc(0x0010, 0, 0);
    QVERIFY(!rig.frm.isVisible());
    QCOMPARE(rig.env.Closed, std::vector<std::string>{FakeLinkEnvironment::kWindow});
}

void CopyWindowTest::designFontIsReal() {
    CopyRig rig;
    const QFontInfo info(rig.frm.CmdRead->font());
    QCOMPARE(info.pointSize(), 8);
    for (QWidget* w :
         std::initializer_list<QWidget*>{rig.dlg->CboDevicesFound->lineEdit(), rig.dlg->TxtResults,
                                         rig.dlg->LblResults, rig.frm.LblData})
        QCOMPARE(QFontInfo(w->font()).pointSize(), 8);
    // Without a real font the offscreen windows draw empty boxes.
    QVERIFY2(info.family().contains("DejaVu"), qPrintable(info.family()));
    // Every fixed-size caption fits its control at the design size.
    for (QPushButton* button : {rig.frm.CmdRead, rig.frm.CmdFile, rig.frm.CmdWrite,
                                rig.frm.CmdCompare, rig.dlg->CmdBegin, rig.dlg->CmdCancel}) {
        auto* wrap = dynamic_cast<WrapButton*>(button);
        QVERIFY(wrap);
        const QRect room = wrap->CaptionRect();
        const QRect needed =
            button->fontMetrics().boundingRect(room, WrapButton::kCaptionFlags, button->text());
        QVERIFY2(room.contains(needed), qPrintable(button->objectName()));
    }
    // Fields keep their size: a text a little too wide is drawn smaller, a long path shortened.
    rig.frm.mnuKeyboardProtect->trigger();
    rig.frm.LblData->setText("/home/someone/keypads/office/reception/front-desk-58-keys.TSP");
    for (QLabel* label : {rig.frm.LblData, rig.frm.LblLocked, rig.frm.LblUnlocked, rig.frm.LblMode,
                          rig.frm.LblDevice}) {
        auto* field = dynamic_cast<FieldLabel*>(label);
        const QFont font = field ? field->ShownFont() : label->font();
        const QString text = field ? field->ShownText() : label->text();
        const QFontMetrics metrics(font);
        QVERIFY2(metrics.horizontalAdvance(text) <= label->contentsRect().width() &&
                     metrics.height() <= label->height(),
                 qPrintable(label->objectName()));
        QVERIFY(font.pointSizeF() >= 7.0);
    }
    QVERIFY(rig.frm.LblData->text().endsWith("front-desk-58-keys.TSP"));
}

QTEST_MAIN(CopyWindowTest)
#include "CopyWindowTest.moc"
