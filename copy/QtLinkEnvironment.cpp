// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLinkEnvironment.h"

#include <QCoreApplication>
#include <QWidget>

namespace tastra::copy {

void LinkUser::Beep() {
    notifier_.Beep();
}

void LinkUser::SetBusyCursor(bool busy) {
    ui::SetBusyCursor(busy);
}

namespace {

// The dialogs' parent: the owner is a main window, a widget.
QWidget* Widget(link::OwnerWindow* owner) {
    return dynamic_cast<QWidget*>(owner);
}

} // namespace

void LinkUser::ShowMessage(link::OwnerWindow* owner, const std::string& text) {
    notifier_.MessageBox(owner ? owner->Caption() : std::string(), text);
}

bool LinkUser::AskYesNo(const std::string& caption, const std::string& text) {
    return notifier_.AskYesNo(caption, text);
}

std::optional<std::string> LinkUser::ChooseOpenFile(link::OwnerWindow* owner,
                                                    const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& initialName) {
    return notifier_.ChooseOpenFile(Widget(owner), title, filter, initialName);
}

std::optional<std::string> LinkUser::ChooseSaveFile(link::OwnerWindow* owner,
                                                    const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& initialName) {
    return notifier_.ChooseSaveFile(Widget(owner), title, filter, initialName);
}

void QtLinkEnvironment::ProcessMessages() {
    SystemEnvironment::ProcessMessages();
    QCoreApplication::processEvents();
}

} // namespace tastra::copy
