// SPDX-License-Identifier: GPL-3.0-or-later
// A link environment that is also the link's observer, for tests without windows: when the link
// is bound with it, every box, question, beep, cursor change and progress update is recorded;
// questions get `Answer`.
#pragma once

#include <LinkEnvironment.h>
#include <LinkObserver.h>

#include <string>
#include <vector>

namespace tastra::link::testing {

class RecordedUser : public LinkEnvironment, public LinkObserver {
public:
    int Beeps = 0;
    bool Busy = false;
    std::vector<std::string> Hints;
    std::vector<int> Positions;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions; // "caption|text"
    bool Answer = true;

    void Beep() override { ++Beeps; }
    void SetBusyCursor(bool busy) override { Busy = busy; }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        Questions.push_back(caption + "|" + text);
        return Answer;
    }
    void Hint(const std::string& hint) override { Hints.push_back(hint); }
    void Position(int percent) override { Positions.push_back(percent); }
};

} // namespace tastra::link::testing
