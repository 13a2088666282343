// SPDX-License-Identifier: GPL-3.0-or-later
// The user side of a link environment for tests without windows: every box, question, beep,
// cursor change and file dialog is recorded, and so is every progress update when the link is
// bound with this as its progress view; questions get `Answer` and the file dialogs
// `NextChosenFile`.
#pragma once

#include <LinkEnvironment.h>

#include <optional>
#include <string>
#include <vector>

namespace tastra::link::testing {

class RecordedUser : public LinkEnvironment, public ProgressView {
public:
    int Beeps = 0;
    bool Busy = false;
    std::vector<std::string> Hints;
    std::vector<int> Positions;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions; // "caption|text"
    bool Answer = true;
    std::optional<std::string> NextChosenFile;
    std::string DialogTitle;
    std::string DialogFilter;
    std::string DialogInitialName;

    void Beep() override { ++Beeps; }
    void SetBusyCursor(bool busy) override { Busy = busy; }
    void ShowMessage(OwnerWindow*, const std::string& text) override { Messages.push_back(text); }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        Questions.push_back(caption + "|" + text);
        return Answer;
    }
    std::optional<std::string> ChooseOpenFile(OwnerWindow*, const std::string& title,
                                              const std::string& filter,
                                              const std::string& initialName) override {
        return Choose(title, filter, initialName);
    }
    std::optional<std::string> ChooseSaveFile(OwnerWindow*, const std::string& title,
                                              const std::string& filter,
                                              const std::string& initialName) override {
        return Choose(title, filter, initialName);
    }
    void Hint(const std::string& hint) override { Hints.push_back(hint); }
    void Position(int percent) override { Positions.push_back(percent); }

private:
    std::optional<std::string> Choose(const std::string& title, const std::string& filter,
                                      const std::string& initialName) {
        DialogTitle = title;
        DialogFilter = filter;
        DialogInitialName = initialName;
        return NextChosenFile;
    }
};

} // namespace tastra::link::testing
