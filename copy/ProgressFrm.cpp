// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressFrm.h"

#include "FormStyle.h"
#include "LinkTexts.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionFrame>

namespace tastra::copy {

namespace {

// A combo box that can also take the simple style: an edit field without a drop-down button.
class DeviceCombo final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void SetSimple(bool simple) {
        simple_ = simple;
        FitEdit();
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QComboBox::resizeEvent(event);
        FitEdit();
    }
    void paintEvent(QPaintEvent* event) override {
        if (!simple_) {
            QComboBox::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = rect();
        frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    }

private:
    void FitEdit() {
        if (simple_ && lineEdit()) {
            const int margin = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
            lineEdit()->setGeometry(rect().adjusted(margin, margin, -margin, -margin));
        }
    }

    bool simple_ = false;
};

constexpr int kDesignWidth = 384;
constexpr int kDesignHeight = 248;
constexpr int kShortHeight = 225;

} // namespace

TFrmProgress::TFrmProgress(CopyCommands& commands, QWidget* mainWindow, ui::Notifier& notifier)
    : QDialog(mainWindow), commands_(commands), mainWindow_(mainWindow), notifier_(notifier),
      outerHeight_(kDesignHeight) {
    setObjectName(QStringLiteral("FrmProgress"));
    setWindowTitle(tr("Tastra"));
    setFont(DesignFont());
    setModal(true);
    // The dialog places itself on every show; Qt must not centre it on its own.
    setAttribute(Qt::WA_Moved);
    SetOuterSize(this, kDesignWidth, kDesignHeight);

    LblDevicesFound = new QLabel(tr("PS/2 Tastra Devices Found:"), this);
    LblDevicesFound->setObjectName(QStringLiteral("LblDevicesFound"));
    PlaceAutoSize(LblDevicesFound, 16, 38, 138, 13);

    CboDevicesFound = new DeviceCombo(this);
    CboDevicesFound->setObjectName(QStringLiteral("CboDevicesFound"));
    CboDevicesFound->setEditable(true);
    CboDevicesFound->setEditText(tr("no identification"));
    CboDevicesFound->setInsertPolicy(QComboBox::NoInsert);
    Place(CboDevicesFound, 180, 38, 136, 21);
    CboDevicesFound->installEventFilter(this);
    CboDevicesFound->lineEdit()->installEventFilter(this);
    LblDevicesFound->setBuddy(CboDevicesFound);

    CmdBegin = new WrapButton(tr("Compare"), this);
    CmdBegin->setObjectName(QStringLiteral("CmdBegin"));
    CmdBegin->setDefault(true);
    CmdBegin->setAutoDefault(true);
    Place(CmdBegin, 45, 96, 84, 33);
    connect(CmdBegin, &QPushButton::clicked, this, [this] { CmdBeginClick(); });

    CmdCancel = new WrapButton(tr("&Cancel"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    // Enter on a focused Cancel cancels: the focused button takes Enter, Begin takes it
    // everywhere else.
    CmdCancel->setAutoDefault(true);
    Place(CmdCancel, 200, 96, 84, 33);
    connect(CmdCancel, &QPushButton::clicked, this, [this] { CmdCancelClick(); });

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    Place(ProgressBar, 90, 152, 158, 17);

    LblResults = new QLabel(tr("Results"), this);
    LblResults->setObjectName(QStringLiteral("LblResults"));
    PlaceAutoSize(LblResults, 72, 192, 35, 13);

    TxtResults = new QLineEdit(tr("Pass or Fail"), this);
    TxtResults->setObjectName(QStringLiteral("TxtResults"));
    TxtResults->setReadOnly(true);
    TxtResults->setFocusPolicy(Qt::ClickFocus);
    Place(TxtResults, 120, 192, 84, 21);
    LblResults->setBuddy(TxtResults);

    setTabOrder(CboDevicesFound, CmdBegin);
    setTabOrder(CmdBegin, CmdCancel);
    setTabOrder(CmdCancel, ProgressBar);
}

void TFrmProgress::showEvent(QShowEvent* event) {
    FormActivate();
    QDialog::showEvent(event);
}

void TFrmProgress::hideEvent(QHideEvent* event) {
    FormDeactivate();
    QDialog::hideEvent(event);
}

void TFrmProgress::FormActivate() {
    // The rearrangement is not painted; the dialog is drawn once it is done.
    setUpdatesEnabled(false);
    // The frame is known from the first show on.
    SetOuterSize(this, kDesignWidth, outerHeight_);
    commands_.Jobs().EnableProgress(true);
    const QString kind = QString::fromStdString(commands_.InterfaceKind);
    LblDevicesFound->setText(tr("%1 Tastra Devices found:").arg(kind));
    LblDevicesFound->adjustSize();
    if (kind == QLatin1String("PS/2")) {
        // The simple style: an edit field without a drop-down button.
        static_cast<DeviceCombo*>(CboDevicesFound)->SetSimple(true);
        CboDevicesFound->setEditText(LinkText(commands_.IdentityText));
        CboDevicesFound->lineEdit()->setCursorPosition(0);
    } else {
        static_cast<DeviceCombo*>(CboDevicesFound)->SetSimple(false);
        CboDevicesFound->setMaxVisibleItems(8);
    }

    // Centred for the height the dialog has before the mode changes it.
    if (QWidget* main = mainWindow_) {
        const QRect outer = main->frameGeometry();
        const QRect own = frameGeometry();
        move(outer.left() + (outer.width() - own.width()) / 2,
             outer.top() + (outer.height() - own.height()) / 2);
    }
    ProgressBar->setValue(0);
    // Each show starts in the device field, where Enter starts the job, whatever had the focus
    // when the dialog last closed.
    CboDevicesFound->setFocus();

    const auto layout = [this](bool results, int height, const char* caption, const char* begin) {
        LblResults->setVisible(results);
        TxtResults->setVisible(results);
        outerHeight_ = height;
        SetOuterSize(this, kDesignWidth, height);
        setWindowTitle(tr(caption));
        CmdBegin->setText(tr(begin));
    };
    switch (DialogMode) {
    case ModeNone:
        setWindowTitle(tr("Tastra ????"));
        CmdBegin->setText(QStringLiteral("????"));
        break;
    case ModeRead:
        layout(false, kShortHeight, QT_TR_NOOP("Read Tastra"), QT_TR_NOOP("&Read"));
        break;
    case ModeCompare:
        layout(true, kDesignHeight, QT_TR_NOOP("Compare Tastra"), QT_TR_NOOP("Compare"));
        break;
    case ModeWrite:
        layout(false, kShortHeight, QT_TR_NOOP("Write Tastra"), QT_TR_NOOP("&Write"));
        break;
    default:
        break;
    }
    // Centred on a main window near the screen's edge, part of it could lie off the screen.
    KeepOnScreen(this);
    setUpdatesEnabled(true);
}

void TFrmProgress::FormDeactivate() {
    commands_.Jobs().EnableProgress(false);
}

bool TFrmProgress::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == CboDevicesFound || watched == CboDevicesFound->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Tab and Shift+Tab move on to the buttons, as from any other field.
            return false;
        case Qt::Key_Escape:
            CmdCancel->click();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            CmdBeginClick();
            return true;
        default:
            break;
        }
        // With Alt held a key may reach the box (Alt+Down), but never as typed text.
        const bool alt = key->modifiers().testFlag(Qt::AltModifier);
        return !alt || !key->text().isEmpty();
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmProgress::CmdBeginClick() {
    // The link's waits let input through: a second start now would take its mode's failure path
    // (a read would unlock the main window and close the dialog) while the first job runs on.
    if (jobRunning_)
        return;
    CmdCancel->setEnabled(false);
    jobRunning_ = true;
    const DialogOutcome outcome = commands_.RunDialogJob(DialogMode);
    jobRunning_ = false;
    if (outcome.Result)
        TxtResults->setText(LinkText(*outcome.Result));
    if (outcome.Beep)
        notifier_.Beep();
    if (!outcome.BoxText.empty())
        notifier_.MessageBox(mainWindow_ ? mainWindow_->windowTitle() : QString(),
                             LinkText(outcome.BoxText));
    if (outcome.Close)
        done(mrOk);
    CmdCancel->setEnabled(true);
}

void TFrmProgress::Position(int percent) {
    ProgressBar->setValue(percent);
}

void TFrmProgress::Hint(const std::string& text) {
    ProgressBar->setToolTip(QString::fromStdString(text));
}

void TFrmProgress::CmdCancelClick() {
    done(mrCancel);
}

void TFrmProgress::reject() {
    // Closed during a job, the dialog would hand the main window back while the job still uses
    // the working data file; Esc and the close box wait until it has ended, and are not kept.
    if (jobRunning_)
        return;
    done(mrCancel);
}

} // namespace tastra::copy
