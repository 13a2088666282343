// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLinkEnvironment.h"

#include <QCoreApplication>

namespace tastra::copy {

void LinkUser::Beep() {
    notifier_.Beep();
}

void LinkUser::SetBusyCursor(bool busy) {
    ui::SetBusyCursor(busy);
}

void LinkUser::ShowMessage(link::OwnerWindow* owner, const std::string& text) {
    notifier_.MessageBox(owner ? owner->Caption() : std::string(), text);
}

bool LinkUser::AskYesNo(const std::string& caption, const std::string& text) {
    return notifier_.AskYesNo(caption, text);
}

void QtLinkEnvironment::ProcessMessages() {
    SystemEnvironment::ProcessMessages();
    QCoreApplication::processEvents();
}

} // namespace tastra::copy
