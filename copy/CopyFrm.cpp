// SPDX-License-Identifier: GPL-3.0-or-later
#include "CopyFrm.h"

#include "CopyRules.h"
#include "FormStyle.h"
#include "LinkTexts.h"
#include "SupportContact.h"

#include <Station.h>
#include <Translations.h>

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>

namespace tastra::copy {

// Builds the copy programs' main window with Qt from a FormDesign, which decides which menu items,
// lock controls and mode label exist or show and where some controls sit. The window is the
// CopyView of its own CopyCommands member: every menu item and button ends in a Commands call, and
// Commands calls back here to set the captions, show boxes and beeps through the notifier, run the
// progress dialog and switch the lock. The lock is the window's central state.
// SetEnableDataTransfer(true) turns on write, compare, save and new source and turns off read and
// open; false does the reverse. Progress reports go to the progress dialog when it exists, service
// messages come in through WndProc, and closing the window closes the service.
const char* const kBuildDate = __DATE__;

namespace {

// The window's outer box (left, top, width, height) in pixels, applied at the end of the
// constructor and again on the first show.
constexpr int kLeft = 192;
constexpr int kTop = 106;
constexpr int kWidth = 523;
constexpr int kHeight = 391;

// QT_TRANSLATE_NOOP only marks these texts for lupdate under the context TFrmCopy; each one is
// translated by tr() where it is used. The hint is a tooltip, so it has no line breaks, while the
// two questions are broken for their boxes.
constexpr const char* kUnlockHint = QT_TRANSLATE_NOOP(
    "TFrmCopy",
    "Warning: selecting unlock will allow you to re-read a source (a TSP file or Tastra), and "
    "change data previously loaded for writing to Tastra.");
constexpr const char* kUnlockQuestion = QT_TRANSLATE_NOOP(
    "TFrmCopy",
    "Warning: selecting unlock will allow you to re-read\na source (a TSP file or Tastra), and "
    "change data\npreviously loaded for writing to Tastra. Unlock?");
constexpr const char* kNewSourceQuestion = QT_TRANSLATE_NOOP(
    "TFrmCopy",
    "Warning: selecting Read New Source will allow you to re-read\na source (a TSP file or "
    "Tastra), and change data\npreviously loaded for writing to Tastra. Continue?");

// The About box's fixed lines and starts of lines (copy/CopyRules.cpp, Qt-free), written out for
// lupdate.
constexpr const char* kAboutTexts[] = {
    QT_TRANSLATE_NOOP("TFrmCopy", "Version: "),
    QT_TRANSLATE_NOOP("TFrmCopy", "Date: "),
    QT_TRANSLATE_NOOP("TFrmCopy", "Tech Support:"),
    QT_TRANSLATE_NOOP("TFrmCopy",
                      "Free software under the GNU General Public License, version 3 or later."),
    QT_TRANSLATE_NOOP("TFrmCopy", "There is NO WARRANTY, to the extent permitted by law."),
};

// Each Make helper creates its widget as a child of `parent`, so Qt deletes it with the window,
// and gives it the design's name as its object name.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// A label of fixed size.
FieldLabel* MakeFixed(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new FieldLabel(caption, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// A fixed-size label on a white field.
QLabel* MakeField(QWidget* parent, const char* name, const QString& caption) {
    // A FieldLabel whose ShowAsField has been called; the caller still places it.
    FieldLabel* label = MakeFixed(parent, name, caption);
    label->ShowAsField();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    // WrapButton is created here but returned as a plain QPushButton, which is all the window
    // keeps.
    auto* button = new WrapButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    // Enter on a focused button clicks it, as Space does; outside a dialog Qt leaves that off.
    button->setAutoDefault(true);
    return button;
}

// A sunken horizontal line that separates the Source, Source Data and Destination groups.
QFrame* MakeRule(QWidget* parent, const char* name) {
    auto* rule = new QFrame(parent);
    rule->setObjectName(QString::fromUtf8(name));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

// The action belongs to `menu`, which deletes it.
QAction* MakeItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromUtf8(name));
    return item;
}

} // namespace

// Commands gets *this as its view while the window is still being built; the header shows that its
// constructor only stores the reference, so nothing is called back here yet.
TFrmCopy::TFrmCopy(link::ServiceLink& link, ui::Notifier& notifier, std::string programFile,
                   const FormDesign& design)
    : Commands(link, *this), design_(design), notifier_(notifier),
      programFile_(std::move(programFile)) {
    setObjectName(QStringLiteral("FrmCopy"));
    setWindowTitle(tr(design_.DesignCaption));
    setFont(DesignFont());
    UsePanelBackground(this);
    setAutoFillBackground(true);

    // --- Menu -------------------------------------------------------------------------------
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    mnuFile = bar->addMenu(tr("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuOpenFile = MakeItem(mnuFile, "mnuOpenFile", tr("&Open Source File"));
    // Save Source File and Read New Source exist only when the design asks for them. Otherwise
    // they stay null, which is why each later use of them checks for null.
    mnuSaveFile =
        design_.SaveCommand ? MakeItem(mnuFile, "mnuSaveFile", tr("&Save Source File")) : nullptr;
    mnuExit = MakeItem(mnuFile, "mnuExit", tr("E&xit"));
    // The desktop's usual keys, where the design has none: its own keys are the menus' and
    // buttons' Alt mnemonics. Exit's is spelt out, since a Windows-style key scheme names none
    // for quitting.
    mnuOpenFile->setShortcut(QKeySequence::Open);
    if (mnuSaveFile)
        mnuSaveFile->setShortcut(QKeySequence::Save);
    mnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    mnuReadWrite = bar->addMenu(tr("&Read/Write"));
    mnuReadWrite->setObjectName(QStringLiteral("mnuReadWrite"));
    mnuReadTastra = MakeItem(mnuReadWrite, "mnuReadTastra", tr("Read &Source Tastra"));
    mnuNewSource = design_.NewSourceCommand
                       ? MakeItem(mnuReadWrite, "mnuNewSource", tr("Read &New Source"))
                       : nullptr;
    mnuWriteTastra = MakeItem(mnuReadWrite, "mnuWriteTastra", tr("Write &Destination Tastra"));
    mnuCompareTastra = MakeItem(mnuReadWrite, "mnuCompareTastra", tr("&Compare Tastra"));
    // Both the Options menu and the Keyboard Protect item are made only in protect mode.
    if (design_.ProtectMode) {
        mnuOptions = bar->addMenu(tr("&Options"));
        mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
        mnuKeyboardProtect = MakeItem(mnuOptions, "mnuKeyboardProtect", tr("Keyboard &Protect"));
        mnuKeyboardProtect->setCheckable(true);
    }
    mnuHelp = bar->addMenu(tr("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuInstructions = MakeItem(mnuHelp, "mnuInstructions", tr("&Instructions"));
    mnuAbout = MakeItem(mnuHelp, "mnuAbout", tr("&About"));

    // Nothing is loaded yet, so save, new source and write start disabled until
    // SetEnableDataTransfer(true) turns them on.
    for (QAction* item : {mnuSaveFile, mnuNewSource, mnuWriteTastra})
        if (item)
            item->setEnabled(false);
    // Compare goes through SetItemEnabled so that its state is also kept in compareItemEnabled_,
    // which is what CmdCompareClick checks.
    SetItemEnabled(mnuCompareTastra, design_.CompareItemEnabled);
    // The compare command works but is not offered in either program.
    mnuCompareTastra->setVisible(false);

    connect(mnuOpenFile, &QAction::triggered, this, [this] { mnuOpenFileClick(); });
    if (mnuSaveFile)
        connect(mnuSaveFile, &QAction::triggered, this, [this] { mnuSaveFileClick(); });
    connect(mnuExit, &QAction::triggered, this, [this] { mnuExitClick(); });
    connect(mnuReadTastra, &QAction::triggered, this, [this] { mnuReadTastraClick(); });
    if (mnuNewSource)
        connect(mnuNewSource, &QAction::triggered, this, [this] { mnuNewSourceClick(); });
    connect(mnuWriteTastra, &QAction::triggered, this, [this] { mnuWriteTastraClick(); });
    // This stays connected although the item is hidden, so CmdCompareClick can still reach the
    // command.
    connect(mnuCompareTastra, &QAction::triggered, this, [this] { mnuCompareTastraClick(); });
    if (mnuKeyboardProtect) {
        // triggered fires only on the user's click, and it updates the mode label.
        connect(mnuKeyboardProtect, &QAction::triggered, this,
                [this] { mnuKeyboardProtectClick(); });
        // The next write takes the switch as it stands, however it was changed.
        connect(mnuKeyboardProtect, &QAction::toggled, this,
                [this](bool checked) { Commands.KeyboardProtect = checked; });
    }
    connect(mnuInstructions, &QAction::triggered, this, [this] { mnuInstructionsClick(); });
    connect(mnuAbout, &QAction::triggered, this, [this] { mnuAboutClick(); });

    // --- Controls ---------------------------------------------------------------------------
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    // The client widget holds every control; the Place calls below put each one at a fixed pixel
    // box given as left, top, width and height.
    setCentralWidget(client);

    LblSource = MakeLabel(client, "LblSource", tr("Source"));
    PlaceAutoSize(LblSource, 8, 16, 34, 13);
    CmdRead = MakeButton(client, "CmdRead", tr("Read &Source Tastra"));
    Place(CmdRead, 80, 32, 121, 41);
    LblOr = MakeLabel(client, "LblOr", tr("Or"));
    PlaceAutoSize(LblOr, 224, 48, 11, 13);
    CmdFile = MakeButton(client, "CmdFile", tr("O&pen Source File"));
    Place(CmdFile, 272, 32, 121, 41);
    Line1 = MakeRule(client, "Line1");
    Place(Line1, 8, 88, 497, 2);

    LblDataPresent = MakeLabel(client, "LblDataPresent", tr("Source Data"));
    PlaceAutoSize(LblDataPresent, 56, 96, 60, 13);
    LblData = MakeField(client, "LblData", tr("No Data"));
    Place(LblData, 136, 96, 201, 17);
    LblLocked = MakeField(client, "LblLocked", tr("Source Locked"));
    Place(LblLocked, 352, 96, 77, 17);
    rbLocked = new QRadioButton(client);
    rbLocked->setObjectName(QStringLiteral("rbLocked"));
    Place(rbLocked, 432, 96, 17, 17);
    LblUnlocked = MakeField(client, "LblUnlocked", tr("Unlocked"));
    Place(LblUnlocked, 352, 112, 77, 17);
    LblUnlocked->setToolTip(tr(kUnlockHint));
    rbUnlocked = new QRadioButton(client);
    rbUnlocked->setObjectName(QStringLiteral("rbUnlocked"));
    Place(rbUnlocked, 432, 112, 17, 17);
    // The lock's buttons have no text of their own: a screen reader names them after the labels.
    LblLocked->setBuddy(rbLocked);
    LblUnlocked->setBuddy(rbUnlocked);
    rbUnlocked->setToolTip(tr(kUnlockHint));
    LblDeviceType = MakeLabel(client, "LblDeviceType", tr("Device Type"));
    PlaceAutoSize(LblDeviceType, 56, 128, 61, 13);
    LblDevice = MakeField(client, "LblDevice", QString());
    Place(LblDevice, 136, 128, 201, 17);
    Shape1 = MakeRule(client, "Shape1");
    Place(Shape1, 8, 159, 497, 2);

    LblDestination = MakeLabel(client, "LblDestination", tr("Destination"));
    PlaceAutoSize(LblDestination, 8, 176, 53, 13);
    CmdWrite = MakeButton(client, "CmdWrite", tr("&Write Destination Tastra"));
    // The Write button's place comes from the design, since the programs differ there.
    Place(CmdWrite, design_.CmdWriteLeft, design_.CmdWriteTop, 121, 41);
    CmdCompare = MakeButton(client, "CmdCompare", tr("&Compare"));
    Place(CmdCompare, 280, 200, 113, 41);
    LblMode = MakeFixed(client, "LblMode", tr("Keyboard Protect Off"));
    // Same for the mode label, which is shown only in protect mode.
    Place(LblMode, design_.LblModeLeft, design_.LblModeTop, 121, 13);

    // The data fields stay greyed until the lock turns them on.
    for (QLabel* label : {LblDataPresent, LblData, LblDeviceType, LblDevice})
        label->setEnabled(false);
    LblLocked->setEnabled(false);
    rbLocked->setEnabled(false);
    CmdWrite->setEnabled(false);
    CmdCompare->setEnabled(false);
    // Compare is never offered; the lock is shown by the factory program only, and the
    // protect mode by the copy program only.
    CmdCompare->setVisible(false);
    // The list's type is written out because a braced list that mixes FieldLabel* and
    // QRadioButton* cannot be deduced.
    for (QWidget* lock :
         std::initializer_list<QWidget*>{LblLocked, rbLocked, LblUnlocked, rbUnlocked})
        lock->setVisible(design_.LockShown);
    LblMode->setVisible(design_.ProtectMode);

    // Focus moves through the buttons and the lock in the order they appear on screen.
    setTabOrder(CmdRead, CmdFile);
    setTabOrder(CmdFile, rbLocked);
    setTabOrder(rbLocked, rbUnlocked);
    setTabOrder(rbUnlocked, CmdWrite);
    setTabOrder(CmdWrite, CmdCompare);

    connect(CmdRead, &QPushButton::clicked, this, [this] { CmdReadClick(); });
    connect(CmdFile, &QPushButton::clicked, this, [this] { CmdFileClick(); });
    connect(CmdWrite, &QPushButton::clicked, this, [this] { CmdWriteClick(); });
    connect(CmdCompare, &QPushButton::clicked, this, [this] { CmdCompareClick(); });
    // toggled fires both for the button that becomes checked and for the one that loses the check.
    // Only the newly checked one runs its handler, so one switch runs one handler.
    connect(rbLocked, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            rbLockedClick();
    });
    connect(rbUnlocked, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            rbUnlockedClick();
    });

    // Placed again on the first show in showEvent.
    SetOuterGeometry(this, kLeft, kTop, kWidth, kHeight);

    // --- Construction -----------------------------------------------------------------------
    InterfaceKind = "PS/2";
    IdentityText.clear();
    // The caption is the design's prefix followed by "PS/2".
    setWindowTitle(tr(design_.CaptionPrefix) + QString::fromStdString(InterfaceKind));
    // This can come back empty; the About box then leaves out the version.
    VersionRecord = ui::ReadVersionRecord(programFile_);
    BindAttempted = false;
    SourceIdentified = false;
    // Runs rbUnlockedClick, which asks nothing while the window is not yet visible.
    rbUnlocked->setChecked(true);
}

// Value true means locked: data may be written, compared or saved, and no new source may be read
// or opened. For example, a successful open calls this with true, which checks rbLocked;
// rbLockedClick then calls back with true, finds the button already checked, skips the branch and
// sets the same states, so the recursion stops after one level.
void TFrmCopy::SetEnableDataTransfer(bool Value) {
    if (rbLocked->isChecked() != Value) {
        if (Value) {
            // Checking it runs rbLockedClick, which comes back here with the same value.
            rbLocked->setChecked(true);
        } else {
            // Unchecking the locked button leaves the other one unchecked as well.
            rbLocked->setAutoExclusive(false);
            rbLocked->setChecked(false);
            rbLocked->setAutoExclusive(true);
        }
    }
    // The data labels are enabled whenever data may be transferred.
    for (QLabel* label : {LblDataPresent, LblDeviceType, LblData, LblDevice})
        label->setEnabled(Value);
    // A shown lock is the operator's only way back and forth, so once it has changed both of
    // its buttons stay usable.
    if (design_.LockShown) {
        LblLocked->setEnabled(true);
        rbLocked->setEnabled(true);
    }
    CmdWrite->setEnabled(Value);
    CmdCompare->setEnabled(Value);
    for (QAction* item : {mnuWriteTastra, mnuCompareTastra, mnuSaveFile, mnuNewSource})
        if (item)
            SetItemEnabled(item, Value);
    // The source commands follow the opposite of Value.
    CmdRead->setEnabled(!Value);
    CmdFile->setEnabled(!Value);
    mnuOpenFile->setEnabled(!Value);
    mnuReadTastra->setEnabled(!Value);
    // repaint() paints at once rather than on a later pass of the event loop.
    repaint();
}

void TFrmCopy::SetDataCaption(const std::string& text) {
    LblData->setText(LinkText(text));
}

std::string TFrmCopy::DeviceCaption() const {
    return LblDevice->text().toStdString();
}

void TFrmCopy::SetDeviceCaption(const std::string& text) {
    LblDevice->setText(LinkText(text));
}

void TFrmCopy::SetSourceHint(const std::string& text) {
    LblSource->setToolTip(LinkText(text));
}

void TFrmCopy::ShowProgressDialog(std::uint8_t mode) {
    // exec() is modal; the dialog's Begin runs RunDialogJob for DialogMode, and this returns only
    // when the dialog has closed.
    FrmProgress->DialogMode = mode;
    FrmProgress->exec();
}

void TFrmCopy::ClearCompareResult() {
    FrmProgress->TxtResults->setText(QString());
}

void TFrmCopy::ShowBox(const std::string& text, bool warning) {
    // Every box is captioned with the window title; `warning` only chooses the icon.
    notifier_.MessageBox(windowTitle(), LinkText(text),
                         warning ? ui::BoxIcon::Warning : ui::BoxIcon::None);
}

void TFrmCopy::Beep() {
    notifier_.Beep();
}

void TFrmCopy::ArrowCursor() {
    ui::SetBusyCursor(false);
}

// The link's jobs can report before the progress dialog exists, so progress and hints are dropped
// while FrmProgress is null.
void TFrmCopy::Position(int percent) {
    if (FrmProgress)
        FrmProgress->Position(percent);
}

void TFrmCopy::Hint(const std::string& text) {
    if (FrmProgress)
        FrmProgress->Hint(text);
}

void TFrmCopy::SetBusyCursor(bool busy) {
    ui::SetBusyCursor(busy);
}

void TFrmCopy::ShowMessage(const std::string& text) {
    notifier_.MessageBox(windowTitle(), LinkText(text));
}

bool TFrmCopy::AskYesNo(const std::string& caption, const std::string& text) {
    return notifier_.AskYesNo(caption, LinkText(text).toStdString());
}

bool TFrmCopy::OpenDocument(const std::string& file) {
    return notifier_.OpenDocument(file);
}

std::optional<std::string> TFrmCopy::ChooseOpenFile(const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& initialName) {
    // The title and filter go through LinkText, while the start name is passed on unchanged.
    return notifier_.ChooseOpenFile(this, LinkText(title).toStdString(),
                                    LinkText(filter).toStdString(), initialName);
}

std::optional<std::string> TFrmCopy::ChooseSaveFile(const std::string& title,
                                                    const std::string& filter) {
    // The save dialog is given no start name.
    return notifier_.ChooseSaveFile(this, LinkText(title).toStdString(),
                                    LinkText(filter).toStdString(), "");
}

// --- Buttons ---------------------------------------------------------------------------------

void TFrmCopy::CmdReadClick() {
    // Each button triggers its menu action, so a click and the menu item run the same handler.
    mnuReadTastra->trigger();
}

void TFrmCopy::CmdFileClick() {
    mnuOpenFile->trigger();
}

void TFrmCopy::CmdWriteClick() {
    mnuWriteTastra->trigger();
}

void TFrmCopy::CmdCompareClick() {
    // The Compare item is hidden, so the enabled state recorded by SetItemEnabled decides here,
    // and the handler is called directly.
    if (MenuItemEnabled(mnuCompareTastra))
        mnuCompareTastraClick();
}

void TFrmCopy::SetItemEnabled(QAction* item, bool enabled) {
    // The Compare item's state is recorded as well as set, since MenuItemEnabled reads it from
    // this flag.
    if (item == mnuCompareTastra)
        compareItemEnabled_ = enabled;
    item->setEnabled(enabled);
}

bool TFrmCopy::MenuItemEnabled(const QAction* item) const {
    return item == mnuCompareTastra ? compareItemEnabled_ : item->isEnabled();
}

// --- Lock --------------------------------------------------------------------------------------

void TFrmCopy::rbLockedClick() {
    SetEnableDataTransfer(true);
}

void TFrmCopy::rbUnlockedClick() {
    // This returns at once while the window is hidden, which is how the constructor selects
    // Unlocked without asking.
    if (!isVisible())
        return;
    // A yes unlocks.
    if (notifier_.AskYesNo(windowTitle().toStdString(), tr(kUnlockQuestion).toStdString())) {
        SetEnableDataTransfer(false);
        return;
    }
    // The locked button is clicked again once this handler has returned, as a user's click
    // would be, so that the locked state comes back through its own handler.
    QTimer::singleShot(0, this, [this] { ClickLocked(); });
}

// setChecked(true) on a button that is already checked emits no toggled signal, so in that case
// the handler is called directly.
void TFrmCopy::ClickLocked() {
    if (rbLocked->isChecked())
        rbLockedClick();
    else
        rbLocked->setChecked(true);
}

void TFrmCopy::mnuNewSourceClick() {
    if (!isVisible())
        return;
    // Only a yes unlocks; a no leaves the lock as it was.
    if (notifier_.AskYesNo(windowTitle().toStdString(), tr(kNewSourceQuestion).toStdString()))
        SetEnableDataTransfer(false);
}

// --- Commands ----------------------------------------------------------------------------------

void TFrmCopy::mnuReadTastraClick() {
    Commands.ReadSource();
}

void TFrmCopy::mnuOpenFileClick() {
    Commands.OpenSourceFile();
}

void TFrmCopy::mnuSaveFileClick() {
    Commands.SaveSourceFile();
}

void TFrmCopy::mnuWriteTastraClick() {
    Commands.WriteDestination();
}

void TFrmCopy::mnuCompareTastraClick() {
    Commands.Compare();
}

void TFrmCopy::mnuKeyboardProtectClick() {
    // The label follows the item's checked state after the user's click.
    LblMode->setText(mnuKeyboardProtect->isChecked() ? tr("Keyboard Protect On")
                                                     : tr("Keyboard Protect Off"));
}

// --- Help and exit -----------------------------------------------------------------------------

void TFrmCopy::mnuInstructionsClick() {
    Commands.Instructions(programFile_);
}

std::string TFrmCopy::AboutBoxText() const {
    std::optional<std::string> version;
    // The version line appears only when a version record was read.
    if (VersionRecord)
        version = ui::ProductVersionText(*VersionRecord);
    return AboutText(windowTitle().toStdString(), programFile_, version, design_.BuildDate,
                     kSupportContact);
}

void TFrmCopy::mnuAboutClick() {
    QStringList lines;
    // The text is split into lines and each line is translated on its own, with kAboutTexts giving
    // the fixed lines and the starts of lines to look up.
    for (const QString& line : QString::fromStdString(AboutBoxText()).split(QLatin1Char('\n')))
        lines << ui::TranslatedCoreText("TFrmCopy", line.toStdString(), kAboutTexts);
    notifier_.MessageBox(tr("About"), lines.join(QLatin1Char('\n')));
}

void TFrmCopy::mnuExitClick() {
    // close() sends the close event, which ends the service.
    close();
}

void TFrmCopy::showEvent(QShowEvent* event) {
    // placed_ makes the box and the screen check happen on the first show only, so later shows
    // keep where the user moved the window.
    if (!placed_) {
        placed_ = true;
        SetOuterGeometry(this, kLeft, kTop, kWidth, kHeight);
        KeepOnScreen(this);
    }
    QMainWindow::showEvent(event);
}

void TFrmCopy::closeEvent(QCloseEvent* event) {
    // The service is closed before the window's own close handling runs.
    Commands.Jobs().CloseService();
    QMainWindow::closeEvent(event);
}

std::int64_t TFrmCopy::WndProc(std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam) {
    // The service's control message number is taken from the jobs' status each time, and its
    // parameters are passed on unchanged.
    if (msg == Commands.Jobs().Status().ControlMessage)
        Commands.Jobs().HandleServiceReply(wParam, lParam);
    // The default handling: the close message closes the window, as the title-bar button does.
    if (msg == station::kCloseMessage)
        close();
    // Every message returns 0, whether it was handled or not.
    return 0;
}

} // namespace tastra::copy
