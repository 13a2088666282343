// SPDX-License-Identifier: GPL-3.0-or-later
// TFrmProgress: the one modal dialog through which every keypad job starts. The main window's
// commands identify the attached keypad, set DialogMode and show the dialog; the dialog shows the
// device found, runs the job with a progress bar and, for a comparison, shows Pass or Fail. It
// serves both copy programs; what each job does is CopyCommands::RunDialogJob's. Its progress bar
// is where the link shows a job's progress.
#pragma once

#include "CopyCommands.h"

#include <Notifier.h>

#include <QCoreApplication>
#include <QDialog>

#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tastra::copy {

class TFrmProgress final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TFrmProgress)

public:
    enum : std::uint8_t { ModeNone = 0, ModeRead = 1, ModeCompare = 2, ModeWrite = 3 };
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    // `commands` are those of the main window `mainWindow`: the dialog centres on the window and
    // takes its caption.
    TFrmProgress(CopyCommands& commands, QWidget* mainWindow, ui::Notifier& notifier);

    std::uint8_t DialogMode = ModeNone;

    QLabel* LblDevicesFound;
    QComboBox* CboDevicesFound;
    QPushButton* CmdBegin;
    QPushButton* CmdCancel;
    QProgressBar* ProgressBar;
    QLabel* LblResults;
    QLineEdit* TxtResults;

    // Each show: lay out for DialogMode, centre on the main window (kept on the screen), progress
    // from 0.
    void FormActivate();
    void FormDeactivate();
    void CmdBeginClick();
    void CmdCancelClick();

    // Cancel, Esc and the close box all end the dialog with mrCancel; while a job runs they
    // change nothing.
    void reject() override;
    // A job started by Begin is running.
    bool JobRunning() const { return jobRunning_; }

    // --- The link's progress: the bar, with the time taken as its hint -------------------------
    void Position(int percent);
    void Hint(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CopyCommands& commands_;
    QWidget* mainWindow_;
    ui::Notifier& notifier_;
    int outerHeight_;
    bool jobRunning_ = false;
};

} // namespace tastra::copy
