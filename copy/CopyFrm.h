// SPDX-License-Identifier: GPL-3.0-or-later
// TFrmCopy: Mirrorpad's main window. It shows the source of the keypad data (a keypad that was
// read or a .TSP file that was opened), the source's model, the lock that guards a loaded source
// against being replaced, and the commands that read, write, compare and save. It never talks to
// the port: everything device-related goes through the service link. Factorypad's main window
// (factory/InitFrm) is the same window with the few differences a FormDesign names.
#pragma once

#include "CopyCommands.h"
#include "ProgressFrm.h"

#include <Notifier.h>
#include <VersionBlock.h>

#include <QCoreApplication>
#include <QMainWindow>

#include <optional>
#include <string>

class QAction;
class QCloseEvent;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;

namespace tastra::copy {

// The program's build date in the compiler's date-stamp form ("Dec 16 2026").
extern const char* const kBuildDate;

// Where the two programs' main windows differ; everything else is one window.
struct FormDesign {
    const char* DesignCaption = QT_TRANSLATE_NOOP("TFrmCopy", "Tastra Copy Program");
    // Followed by InterfaceKind.
    const char* CaptionPrefix = QT_TRANSLATE_NOOP("TFrmCopy", "Tastra Copy Program for ");
    // The lock's labels and radio buttons are shown, and "Source Locked" becomes usable at the
    // first change of the lock.
    bool LockShown = false;
    // Options > Keyboard Protect, and LblMode showing its state.
    bool ProtectMode = true;
    bool SaveCommand = true;      // File > Save Source File
    bool NewSourceCommand = true; // Read/Write > Read New Source
    // The hidden Compare item's state before the first change of the lock.
    bool CompareItemEnabled = false;
    int LblModeLeft = 184;
    int LblModeTop = 256;
    int CmdWriteLeft = 180;
    int CmdWriteTop = 200;
    const char* BuildDate = kBuildDate; // shown in the About box
};

class TFrmCopy : public QMainWindow, public CopyView, public link::LinkObserver {
    // The window's texts, Factorypad's design included, are translated in one context.
    Q_DECLARE_TR_FUNCTIONS(TFrmCopy)

public:
    // `programFile` is the running program's full path: the About box shows it and the version
    // block is read from it.
    TFrmCopy(link::ServiceLink& link, ui::Notifier& notifier, std::string programFile,
             const FormDesign& design = FormDesign());

    // The dialog is created after this window (it centres itself on it) and handed over here.
    void SetProgressForm(TFrmProgress* dialog) { FrmProgress = dialog; }
    TFrmProgress* FrmProgress = nullptr;

    // --- Controls ---------------------------------------------------------------------------
    // The menu items a program's design leaves out are null.
    QLabel* LblSource;
    QPushButton* CmdRead;
    QLabel* LblOr;
    QPushButton* CmdFile;
    QFrame* Line1;
    QLabel* LblDataPresent;
    QLabel* LblData;
    QLabel* LblLocked;
    QRadioButton* rbLocked;
    QLabel* LblUnlocked;
    QRadioButton* rbUnlocked;
    QLabel* LblDeviceType;
    QLabel* LblDevice;
    QFrame* Shape1;
    QLabel* LblDestination;
    QPushButton* CmdWrite;
    QPushButton* CmdCompare;
    QLabel* LblMode;

    QMenu* mnuFile = nullptr;
    QAction* mnuOpenFile = nullptr;
    QAction* mnuSaveFile = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuReadWrite = nullptr;
    QAction* mnuReadTastra = nullptr;
    QAction* mnuNewSource = nullptr;
    QAction* mnuWriteTastra = nullptr;
    QAction* mnuCompareTastra = nullptr;
    QMenu* mnuOptions = nullptr;
    QAction* mnuKeyboardProtect = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuInstructions = nullptr;
    QAction* mnuAbout = nullptr;

    // --- State ------------------------------------------------------------------------------
    // The commands keep the state they share with the dialog; the window names it as its own.
    CopyCommands Commands;
    bool& BindAttempted = Commands.BindAttempted;
    bool& SourceIdentified = Commands.SourceIdentified;
    std::string& InterfaceKind = Commands.InterfaceKind;
    std::string& IdentityText = Commands.IdentityText;
    std::optional<ui::FixedFileInfo> VersionRecord;

    // Locked (true): source data present, the transfer commands available. Unlocked (false): a
    // source may be read or opened.
    void SetEnableDataTransfer(bool Value) override;

    // --- Handlers ---------------------------------------------------------------------------
    // The buttons fire their menu item, which does nothing while it is disabled.
    void CmdReadClick();
    void CmdFileClick();
    void CmdWriteClick();
    void CmdCompareClick();
    void mnuOpenFileClick();
    void mnuSaveFileClick();
    void mnuExitClick();
    void mnuReadTastraClick();
    void mnuNewSourceClick();
    void mnuWriteTastraClick();
    void mnuCompareTastraClick();
    // Runs after the item's check mark has been toggled.
    void mnuKeyboardProtectClick();
    void mnuInstructionsClick();
    void mnuAboutClick();
    void rbLockedClick();
    void rbUnlockedClick();

    // Whether a menu item's command may run. A hidden item keeps this (Qt disables hidden
    // actions), so that the hidden Compare item still works when its button fires it.
    bool MenuItemEnabled(const QAction* item) const;

    // The text the About box shows.
    std::string AboutBoxText() const;

    // The window procedure of the program's station window: the control message goes to the
    // link first.
    std::int64_t WndProc(std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam);

    // --- CopyView ---------------------------------------------------------------------------
    void SetDataCaption(const std::string& text) override;
    std::string DeviceCaption() const override;
    void SetDeviceCaption(const std::string& text) override;
    void SetSourceHint(const std::string& text) override;
    void ShowProgressDialog(std::uint8_t mode) override;
    void ClearCompareResult() override;
    void ShowBox(const std::string& text, bool warning) override;
    void Beep() override;
    void ArrowCursor() override;
    bool OpenDocument(const std::string& file) override;
    std::optional<std::string> ChooseOpenFile(const std::string& title, const std::string& filter,
                                              const std::string& initialName) override;
    std::optional<std::string> ChooseSaveFile(const std::string& title,
                                              const std::string& filter) override;
    link::LinkObserver* LinkObserver() override { return this; }

    // --- LinkObserver: the dialog's bar, the cursor, the program's boxes ----------------------
    // (Beep is CopyView's.)
    void Position(int percent) override;
    void Hint(const std::string& text) override;
    void SetBusyCursor(bool busy) override;
    // A box captioned with this window's caption.
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;

    std::string Caption() const { return windowTitle().toStdString(); }

protected:
    // FormClose: Padlink is asked to close with the window.
    void closeEvent(QCloseEvent* event) override;
    // The window's outer size and place are known only once it has a frame; a place of the design
    // that lies partly off the screen is moved onto it.
    void showEvent(QShowEvent* event) override;

private:
    void ClickLocked();
    void SetItemEnabled(QAction* item, bool enabled);

    bool compareItemEnabled_ = false;
    bool placed_ = false;

    FormDesign design_;
    ui::Notifier& notifier_;
    std::string programFile_;
};

} // namespace tastra::copy
