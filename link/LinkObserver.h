// SPDX-License-Identifier: GPL-3.0-or-later
// What a program shows of its link's jobs, and what it answers for them: the progress of a read
// or write and the time it has taken, the busy state, the warning sound, a box, and the one
// question the link asks (whether a write goes on without its protection step). The windows
// show them on widgets, the command line prints them, tests record them. A link bound with no
// observer shows nothing and is answered No.
#pragma once

#include <string>

namespace tastra::link {

class LinkObserver {
public:
    virtual ~LinkObserver() = default;
    // The percent done of the running job.
    virtual void Position(int percent) = 0;
    // The time the job has taken, as the link words it (" 4.0 seconds"); a face without a place
    // for it ignores it.
    virtual void Hint(const std::string& text) = 0;
    // Hourglass while the link works (true), arrow again (false).
    virtual void SetBusyCursor(bool busy) = 0;
    // The system's warning sound.
    virtual void Beep() = 0;
    // A box with an OK button, captioned as the program's own boxes are.
    virtual void ShowMessage(const std::string& text) = 0;
    // A system-modal Yes/No box; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
};

} // namespace tastra::link
