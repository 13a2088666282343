// SPDX-License-Identifier: GPL-3.0-or-later
// A form's background colour where its design wants one that no role of the palette gives (a
// white form, a grey panel): derived from the desktop theme's palette by a rule, so that it is
// the design's colour in the light theme and a matching one in a dark theme.
#pragma once

#include <QPalette>

class QWidget;

namespace tastra::ui {

// The colour of a group of the palette that the window is to take as its Window colour.
using WindowColourRule = QColor (*)(const QPalette& palette, QPalette::ColorGroup group);

// Gives the window (and the children that inherit its palette) the application's palette with
// the Window colour of `rule`, and again whenever the application's palette changes (the desktop
// switched between a light and a dark theme).
void FollowPalette(QWidget* window, WindowColourRule rule);

} // namespace tastra::ui
