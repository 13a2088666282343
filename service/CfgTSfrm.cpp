// SPDX-License-Identifier: GPL-3.0-or-later
#include "CfgTSfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <AccessibleName.h>
#include <Protocol.h>
#include <Translations.h>
#include <WindowColour.h>

#include <exception>

namespace tastra::service {

namespace {

// How often the form looks whether the client of the run in progress is still there.
constexpr int kRequesterWatchMs = 500;

// The core's messages (service/Messages.h, Console.cpp) as the boxes show them, written out for
// lupdate, which reads only literals; a text that ends in a blank or a colon is also the start
// of longer ones (a number, a script word follows). The captions are the core's names and stay.
constexpr const char* kServiceTexts[] = {
    QT_TRANSLATE_NOOP("service", "CloseHandle Failed "),
    QT_TRANSLATE_NOOP("service", "Can't load Portgate.VXD"),
    QT_TRANSLATE_NOOP("service", "Invalid handle value "),
    QT_TRANSLATE_NOOP("service", "Unload VxD Failed "),
    QT_TRANSLATE_NOOP("service", "Disconnect or Error in service 6"),
    QT_TRANSLATE_NOOP("service", "Error in call to VxD service 3"),
    QT_TRANSLATE_NOOP("service", "Failed reading key data"),
    QT_TRANSLATE_NOOP("service", "Failed reading general data"),
    QT_TRANSLATE_NOOP("service", "Failed on Test"),
    QT_TRANSLATE_NOOP("service", "Failed writing data file"),
    QT_TRANSLATE_NOOP("service", "Failed loading keypad data"),
    QT_TRANSLATE_NOOP("service", "Invalid script command "),
    QT_TRANSLATE_NOOP("service", "Frame too long for the port buffer"),
    QT_TRANSLATE_NOOP("service", "Too many steps for the command queue"),
    QT_TRANSLATE_NOOP("service", "bad data"),
    QT_TRANSLATE_NOOP("service", "bad data "),
    QT_TRANSLATE_NOOP("service", "Too many bytes for the command queue: at most "),
    QT_TRANSLATE_NOOP("service", "Key column and row must be whole numbers: "),
};

QString ServiceText(std::string_view text) {
    return ui::TranslatedCoreText("service", text, kServiceTexts);
}

} // namespace

TForm1::TForm1(portgate::PortDriver& driver, station::Station& station, ui::Notifier& notifier,
               std::string exeFolder, std::function<void()> onClosed)
    : station_(station), notifier_(notifier), onClosed_(std::move(onClosed)),
      core_(ServiceWorld{driver, *this, *this, *this, *this}, std::move(exeFolder)) {
    const std::pair<QTimer*, TimerId> timers[] = {{&Timer1, TimerId::RunStep},
                                                  {&Timer2, TimerId::ReceivePoll},
                                                  {&Timer3, TimerId::QueueSend}};
    for (auto [timer, id] : timers) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(TimerIntervalMs(id));
    }
    // A tick that was held up (a busy machine, a send waiting for its answer) fires once, late,
    // and the next one comes a whole interval after its handler returned. Qt would fire the next
    // one on the old beat, maybe a millisecond later, and two such ticks would count as two polls
    // of silence before the keypad had time to answer. The timer is restarted only after the
    // handler, so that it cannot fire again inside a message box the handler shows.
    const auto tick = [this](QTimer& timer, void (ServiceCore::*handler)()) {
        connect(&timer, &QTimer::timeout, this, [this, &timer, handler] {
            Guarded([this, handler] { (core_.*handler)(); });
            if (timer.isActive())
                timer.start();
        });
    };
    tick(Timer1, &ServiceCore::StepInterpreter);
    tick(Timer2, &ServiceCore::PollReceive);
    tick(Timer3, &ServiceCore::SendQueueStep);
    // The poller runs from the start; it does nothing until the driver is open.
    Timer2.start();
    requesterWatch_.setInterval(kRequesterWatchMs);
    connect(&requesterWatch_, &QTimer::timeout, this, [this] { CheckRequester(); });
    requesterWatch_.start();
    BuildConsole();
}

void TForm1::NoteRequester(station::WParam request) {
    // Replies (Padlink's own broadcasts among them) start nothing.
    if ((request < protocol::kLoadUsb || request > protocol::kRunScript) &&
        request != protocol::kQuickRead)
        return;
    CheckRequester();
    if (request != protocol::kReadTs && request != protocol::kCopy &&
        request != protocol::kRunScript && request != protocol::kQuickRead)
        return;
    const long sender = station_.SenderPid();
    requester_ = sender != 0 && station_.HasLiveWindow(sender) ? sender : 0;
}

void TForm1::CheckRequester() {
    if (requester_ == 0 || !core_.RunActive())
        return;
    if (station_.HasLiveWindow(requester_))
        return;
    requester_ = 0;
    Guarded([&] { core_.AbandonRun(); });
}

namespace {

constexpr int kFormWidth = 596;
constexpr int kFormHeight = 468;

QPushButton* MakeButton(QWidget* form, const char* caption, int left, int top, int width = 90) {
    auto* button = new QPushButton(QString::fromLatin1(caption), form);
    button->setGeometry(left, top, width, 25);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeBox(QWidget* form, int left, int top, int width, const QString& hint = {}) {
    auto* box = new QLineEdit(form);
    box->setGeometry(left, top, width, 22);
    if (!hint.isEmpty())
        box->setToolTip(hint);
    return box;
}

QLabel* MakeLabel(QWidget* form, const char* caption, int left, int top, int width) {
    auto* label = new QLabel(QString::fromLatin1(caption), form);
    label->setGeometry(left, top, width, 16);
    return label;
}

// A field box with its label above it.
QLineEdit* MakeField(QWidget* form, const char* caption, int left, int top) {
    QLabel* label = MakeLabel(form, caption, left, top, 56);
    auto* box = MakeBox(form, left, top + 16, 56);
    label->setBuddy(box);
    box->setReadOnly(true);
    return box;
}

} // namespace

void TForm1::BuildConsole() {
    setWindowTitle(tr("Configure Tastra "));
    setFixedSize(kFormWidth, kFormHeight);
    // The form has the fields' colour: white in a light theme.
    ui::FollowPalette(this, [](const QPalette& palette, QPalette::ColorGroup group) {
        return palette.color(group, QPalette::Base);
    });
    setAutoFillBackground(true);

    // The request buttons: the same handlers as the control messages. Their captions, the
    // command buttons' and the record fields' are the names the requests, the script words and
    // the data files use, so they are not translated.
    int x = 8;
    const auto next = [&x](int width = 90) {
        const int left = x;
        x += width + 6;
        return left;
    };
    btnLoadUSB = MakeButton(this, "LoadUSB", next(), 8);
    btnLoadVxd = MakeButton(this, "LoadVxd", next(), 8);
    btnReadTS = MakeButton(this, "Read TS", next(), 8);
    btnCopy = MakeButton(this, "Copy", next(), 8);
    btnRunScript = MakeButton(this, "RunScript", next(), 8);
    btnWriteFile = MakeButton(this, "WriteFile", next(), 8);

    x = 8;
    Button5 = MakeButton(this, "StartDev", next(), 44);
    Button7 = MakeButton(this, "End(B5)", next(), 44);
    Button8 = MakeButton(this, "SetLay1(B6)", next(), 44);
    Button9 = MakeButton(this, "SetLay2(B7)", next(), 44);
    Button1 = MakeButton(this, "RestKbd(FF)", next(), 44);
    Button14 = MakeButton(this, "ResetX(BF)", next(), 44);

    x = 8;
    Button2 = MakeButton(this, "ClearAll(BE)", next(), 76);
    Button10 = MakeButton(this, "ReadGen(B8)", next(), 76);
    Button12 = MakeButton(this, "ReadKey(B9)", next(), 76);
    Label3 = MakeLabel(this, "C:", 302, 80, 20);
    Edit8 = MakeBox(this, 322, 77, 40, tr("Key column 0 to 15; click C: to count up"));
    Label4 = MakeLabel(this, "R:", 374, 80, 20);
    Edit9 = MakeBox(this, 394, 77, 40, tr("Key row 0 to 7; click R: to count up"));
    Label3->setBuddy(Edit8);
    Label4->setBuddy(Edit9);
    for (QLabel* picker : {Label3, Label4}) {
        picker->setCursor(Qt::PointingHandCursor);
        picker->installEventFilter(this);
    }

    // The last key record; Edit10 is also what LoadKey sends.
    Button13 = MakeButton(this, "LoadKey(BC)", 8, 116);
    Edit12 = MakeBox(this, 104, 117, 36, tr("Key index"));
    Edit10 = MakeBox(this, 146, 117, 396, tr("Key record; bytes for LoadKey in hexadecimal"));
    Edit13 = MakeBox(this, 548, 117, 36, tr("End byte"));
    Edit12->setReadOnly(true);
    Edit13->setReadOnly(true);
    edFlagK = MakeField(this, "FlagK", 104, 146);
    edMakeH = MakeField(this, "MakeH", 166, 146);
    edMakeL = MakeField(this, "MakeL", 228, 146);
    edBreak = MakeField(this, "Break", 290, 146);
    edSize = MakeField(this, "Size", 352, 146);

    // The last general record; Edit11 is also what LoadGen sends.
    Button11 = MakeButton(this, "LoadGen(BA)", 8, 200);
    Edit11 = MakeBox(this, 104, 201, 480, tr("General record; bytes for LoadGen in hexadecimal"));
    edFlagG = MakeField(this, "FlagG", 104, 230);
    edDelay = MakeField(this, "Delay", 166, 230);
    edModel = MakeField(this, "Model", 228, 230);
    edID = MakeField(this, "downID", 290, 230);
    edRevH = MakeField(this, "RevH", 352, 230);
    edRevL = MakeField(this, "RevL", 414, 230);

    Edit18 = MakeBox(this, 8, 284, 150, tr("Comparison progress"));
    Edit19 = MakeBox(this, 164, 284, 60);
    Edit23 = MakeBox(this, 230, 284, 60);
    Edit23->setText(tr("OK"));
    Edit6 = MakeBox(this, 8, 312, 576, tr("Script words"));
    Edit21 = MakeBox(this, 8, 340, 576, tr("Data text"));
    for (QLineEdit* shown : {Edit18, Edit19, Edit23, Edit6, Edit21})
        shown->setReadOnly(true);
    // Nothing ever writes these two: a stop in the Tab chain there would say nothing.
    for (QLineEdit* unused : {Edit19, Edit23})
        unused->setFocusPolicy(Qt::NoFocus);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 370, 576, 90);
    Memo1->setReadOnly(true);
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo1->setToolTip(tr("Received bytes"));
    // The boxes without a label are named after their tips.
    for (QWidget* box : std::initializer_list<QWidget*>{Edit12, Edit10, Edit13, Edit11, Edit18,
                                                        Edit6, Edit21, Memo1})
        ui::NameAfterToolTip(box);

    const auto request = [this](QPushButton* button, void (ServiceCore::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (core_.*handler)(); }); });
    };
    request(btnLoadUSB, &ServiceCore::AnswerUsbLoad);
    request(btnLoadVxd, &ServiceCore::LoadDriver);
    request(btnReadTS, &ServiceCore::StartRead);
    request(btnCopy, &ServiceCore::StartCopy);
    request(btnRunScript, &ServiceCore::StartJobScript);
    request(btnWriteFile, &ServiceCore::WriteResults);

    const auto command = [this](QPushButton* button, ConsoleResult (ServiceCore::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            ConsoleClick([this, handler] { return (core_.*handler)(); }, kConsolePortRetries);
        });
    };
    command(Button5, &ServiceCore::StartDevice);
    command(Button14, &ServiceCore::ResetDevice);
    command(Button11, &ServiceCore::LoadGeneral);
    command(Button12, &ServiceCore::ReadKey);
    command(Button7, &ServiceCore::SendEnd);
    command(Button8, &ServiceCore::SelectLayer1);
    command(Button9, &ServiceCore::SelectLayer2);
    command(Button10, &ServiceCore::ReadGeneral);
    command(Button13, &ServiceCore::LoadKey);
    command(Button1, &ServiceCore::KeyboardReset);
    command(Button2, &ServiceCore::ClearAll);

    // What is typed goes straight into the core's boxes, which the commands read.
    const auto typed = [this](QLineEdit* box, ConsoleBox role) {
        connect(box, &QLineEdit::textEdited, this,
                [this, role](const QString& text) { core_.SetTyped(role, text.toStdString()); });
    };
    typed(Edit8, ConsoleBox::Column);
    typed(Edit9, ConsoleBox::Row);
    typed(Edit10, ConsoleBox::KeyBytes);
    typed(Edit11, ConsoleBox::GeneralBytes);

    ShowConsoleFields();
}

void TForm1::ConsoleClick(const std::function<ConsoleResult()>& handler, int attemptsLeft) {
    ConsoleResult result = ConsoleResult::Done;
    Guarded([&] { result = handler(); });
    if (result != ConsoleResult::PortBusy)
        return;
    if (attemptsLeft <= 0) {
        notifier_.Beep();
        return;
    }
    QTimer::singleShot(kConsolePortRetryMs, this,
                       [this, handler, attemptsLeft] { ConsoleClick(handler, attemptsLeft - 1); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Label3)
            Guarded([this] { core_.PickColumn(); });
        else if (watched == Label4)
            Guarded([this] { core_.PickRow(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::ShowConsoleFields() {
    const ConsoleFields& c = core_.Console();
    const std::pair<QLineEdit*, const std::string*> boxes[] = {{Edit8, &c.KeyColumn},
                                                               {Edit9, &c.KeyRow},
                                                               {Edit12, &c.KeyIndex},
                                                               {Edit10, &c.KeyBytes},
                                                               {Edit13, &c.KeyEndByte},
                                                               {edFlagK, &c.KeyFlags},
                                                               {edMakeH, &c.KeyMakeHigh},
                                                               {edMakeL, &c.KeyMakeLow},
                                                               {edBreak, &c.KeyBreak},
                                                               {edSize, &c.KeyMacroSize},
                                                               {Edit11, &c.GeneralBytes},
                                                               {edFlagG, &c.GeneralFlags},
                                                               {edDelay, &c.GeneralDelay},
                                                               {edModel, &c.GeneralModel},
                                                               {edID, &c.GeneralId},
                                                               {edRevH, &c.GeneralRevisionHigh},
                                                               {edRevL, &c.GeneralRevisionLow},
                                                               {Edit18, &c.CompareProgress},
                                                               {Edit21, &c.DataText},
                                                               {Edit6, &c.ScriptWords}};
    for (auto [box, field] : boxes) {
        const QString text = QString::fromStdString(*field);
        // Only a changed text is set, so that typing in a box keeps its cursor.
        if (box->text() != text)
            box->setText(text);
    }
    const QString trace = QString::fromStdString(c.ByteTrace);
    if (Memo1->toPlainText() != trace) {
        Memo1->setPlainText(trace);
        Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    }
}

void TForm1::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        notifier_.MessageBox(QStringLiteral("Padlink"), ServiceText(e.what()));
    }
    // Hidden (normal operation) there is nobody to show the fields to; the poller's next tick
    // brings a newly shown console up to date.
    if (Memo1 && isVisible())
        ShowConsoleFields();
}

station::LResult TForm1::WindowProc(station::MessageId msg, station::WParam wParam,
                                    station::LParam) {
    if (msg == core_.State().ControlMessage) {
        NoteRequester(wParam);
        Guarded([&] { core_.HandleRequest(wParam); });
    } else if (msg == station::kCloseMessage)
        close();
    return 0;
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool allowed = false;
    Guarded([&] { allowed = core_.QueryClose(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    Guarded([&] { core_.Close(); });
    event->accept();
    if (onClosed_)
        onClosed_();
}

void TForm1::BroadcastReply(std::uint32_t code, std::int64_t value) {
    station_.BroadcastMessage(core_.State().ControlMessage, code, value);
}

void TForm1::ShowMessage(std::string_view caption, std::string_view text) {
    notifier_.MessageBox(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                         ServiceText(text));
}

void TForm1::Beep() {
    notifier_.Beep();
}

QTimer& TForm1::TimerOf(TimerId timer) {
    switch (timer) {
    case TimerId::RunStep:
        return Timer1;
    case TimerId::ReceivePoll:
        return Timer2;
    case TimerId::QueueSend:
        break;
    }
    return Timer3;
}

void TForm1::Enable(TimerId timer) {
    QTimer& t = TimerOf(timer);
    if (!t.isActive())
        t.start();
}

void TForm1::Disable(TimerId timer) {
    TimerOf(timer).stop();
}

void TForm1::SetInterval(TimerId timer, int ms) {
    TimerOf(timer).setInterval(ms);
}

bool TForm1::IsEnabled(TimerId timer) const {
    switch (timer) {
    case TimerId::RunStep:
        return Timer1.isActive();
    case TimerId::ReceivePoll:
        return Timer2.isActive();
    case TimerId::QueueSend:
        break;
    }
    return Timer3.isActive();
}

void TForm1::CloseForm() {
    close();
}

void TForm1::ShowBusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

} // namespace tastra::service
