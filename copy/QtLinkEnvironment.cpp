#include "QtLinkEnvironment.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QWidget>

namespace tastra::copy {

void LinkUser::Beep() {
    notifier_.Beep();
}

void LinkUser::SetBusyCursor(bool busy) {
    ui::SetBusyCursor(busy);
}

void LinkUser::ShowMessage(link::OwnerRef owner, const std::string& text) {
    const auto* window = static_cast<QWidget*>(owner);
    notifier_.MessageBox(window ? window->windowTitle().toStdString() : std::string(), text);
}

bool LinkUser::AskYesNo(const std::string& caption, const std::string& text) {
    return notifier_.AskYesNo(caption, text);
}

std::optional<std::string> LinkUser::ChooseOpenFile(link::OwnerRef owner, const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& initialName) {
    return notifier_.ChooseOpenFile(static_cast<QWidget*>(owner), title, filter, initialName);
}

std::optional<std::string> LinkUser::ChooseSaveFile(link::OwnerRef owner, const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& initialName) {
    return notifier_.ChooseSaveFile(static_cast<QWidget*>(owner), title, filter, initialName);
}

void LinkUser::SetProgressHint(link::ProgressBarRef bar, const std::string& hint) {
    if (bar)
        static_cast<QProgressBar*>(bar)->setToolTip(QString::fromStdString(hint));
}

void LinkUser::SetProgressPosition(link::ProgressBarRef bar, int percent) {
    if (bar)
        static_cast<QProgressBar*>(bar)->setValue(percent);
}

void QtLinkEnvironment::ProcessMessages() {
    SystemEnvironment::ProcessMessages();
    QCoreApplication::processEvents();
}

} // namespace tastra::copy
