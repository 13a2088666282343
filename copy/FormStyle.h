// SPDX-License-Identifier: GPL-3.0-or-later
// How the copy programs' forms are laid out: the design font, controls at fixed places, and
// windows whose given size is their outer size.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>

class QWidget;

namespace tastra::copy {

// A push button whose caption wraps onto a second line when one line is wider than the
// button: the forms' buttons have fixed sizes, and a wide platform font must not clip them.
class WrapButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Where and how the caption is drawn.
    QRect CaptionRect() const;
    static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A fixed-size label whose text is drawn a little smaller when it is wider than the label, and
// shortened in the middle ("...") when even that is not enough (a long file path). Its text()
// stays the whole text.
class FieldLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The font and text as drawn at the label's present size.
    QFont ShownFont() const;
    QString ShownText() const;

    // Draws the label as a field: the text on the background of an entry field, in the colours
    // of the palette's Base and Text. A disabled field keeps its background and greys its text.
    void ShowAsField();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool field_ = false;
};

// The platform's standard sans-serif font at 8 point.
QFont DesignFont();

// The forms' panel, a shade of the theme's window colour set off further from its fields: the
// light grey #E0E0E0 of the design in the default light palette, a dark grey in a dark one.
QColor PanelColour(const QPalette& palette, QPalette::ColorGroup group);
// Gives the window and its children the panel colour as their window background, again whenever
// the application's palette changes (the desktop switched between a light and a dark theme).
void UsePanelBackground(QWidget* window);

// A control at left, top with width × height, inside its parent's client area.
void Place(QWidget* control, int left, int top, int width, int height);
// A label that sizes itself to its text, growing to the right and down from left, top.
void PlaceAutoSize(QLabel* label, int left, int top, int width, int height);
// Sizes a top-level window so that, frame included, it measures width × height. Without a
// window frame (offscreen) the window itself gets that size.
void SetOuterSize(QWidget* window, int width, int height);
void SetOuterGeometry(QWidget* window, int left, int top, int width, int height);
// Moves a top-level window, frame included, into the free area of the screen it is on, and makes
// it smaller only where it cannot fit (PlaceOnScreen); a window that lies inside stays as it is.
void KeepOnScreen(QWidget* window);

} // namespace tastra::copy
