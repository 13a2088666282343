// How the copy programs' forms are laid out: the design font, controls at fixed places, and
// windows whose given size is their outer size.
#pragma once

#include <QFont>

class QLabel;
class QWidget;

namespace tastra::copy {

// The platform's standard sans-serif font at 8 point.
QFont DesignFont();

// A control at left, top with width × height, inside its parent's client area.
void Place(QWidget* control, int left, int top, int width, int height);
// A label that sizes itself to its text, growing to the right and down from left, top.
void PlaceAutoSize(QLabel* label, int left, int top, int width, int height);
// Sizes a top-level window so that, frame included, it measures width × height. Without a
// window frame (offscreen) the window itself gets that size.
void SetOuterSize(QWidget* window, int width, int height);
void SetOuterGeometry(QWidget* window, int left, int top, int width, int height);

} // namespace tastra::copy
