// SPDX-License-Identifier: GPL-3.0-or-later
// The service link's environment in a Qt program: the station and sleeping on it from
// SystemEnvironment, Qt's event loop for pending messages, and the user side (boxes, questions,
// beeps, cursor) on widgets through platform/ui. The progress bar is the dialog's
// (TFrmProgress), which the link is bound with.
#pragma once

#include <LinkEnvironment.h>
#include <Notifier.h>
#include <SystemEnvironment.h>

#include <optional>
#include <string>
#include <utility>

namespace tastra::copy {

// The user side alone, so that an environment in virtual time (tests) shows the same things
// the program would. Owners are the programs' main windows, which are widgets.
class LinkUser {
public:
    explicit LinkUser(ui::Notifier& notifier) : notifier_(notifier) {}

    void Beep();
    void SetBusyCursor(bool busy);
    // A box captioned with the owner window's caption.
    void ShowMessage(link::OwnerWindow* owner, const std::string& text);
    bool AskYesNo(const std::string& caption, const std::string& text);

private:
    ui::Notifier& notifier_;
};

// Gives any link environment `Base` the user side of LinkUser; the rest stays Base's.
template <class Base> class WithLinkUser : public Base {
public:
    template <class... BaseArgs>
    explicit WithLinkUser(ui::Notifier& notifier, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), user_(notifier) {}

    void Beep() override { user_.Beep(); }
    void SetBusyCursor(bool busy) override { user_.SetBusyCursor(busy); }
    void ShowMessage(link::OwnerWindow* owner, const std::string& text) override {
        user_.ShowMessage(owner, text);
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        return user_.AskYesNo(caption, text);
    }

private:
    LinkUser user_;
};

class QtLinkEnvironment final : public WithLinkUser<link::SystemEnvironment> {
public:
    QtLinkEnvironment(station::Station& station, std::string programFile, ui::Notifier& notifier)
        : WithLinkUser(notifier, station, std::move(programFile)) {}

    // The station's waiting messages, then every other pending event, so that the windows
    // repaint and take input while the link waits.
    void ProcessMessages() override;
};

} // namespace tastra::copy
