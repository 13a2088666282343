// SPDX-License-Identifier: GPL-3.0-or-later
// Names of controls for screen readers. A control with a label is named by the label itself
// (QLabel::setBuddy), which a screen reader reads when it asks; this is for the controls that
// have only a tool tip to say what they are.
#pragma once

class QWidget;

namespace tastra::ui {

// Names the control after its tool tip, now and whenever the tip is given another text, so that
// a translated tip renames it with no text of its own.
void NameAfterToolTip(QWidget* control);

} // namespace tastra::ui
