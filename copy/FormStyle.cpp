// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormStyle.h"

#include "WindowPlacement.h"

#include <WindowColour.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWidget>

#include <algorithm>

namespace tastra::copy {

QRect WrapButton::CaptionRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

void WrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    style()->drawItemText(&painter, CaptionRect(), kCaptionFlags, palette(), isEnabled(), text(),
                          QPalette::ButtonText);
}

namespace {

// Smaller than this a field's text would be hard to read; it is shortened instead.
constexpr qreal kSmallestFieldPoints = 7.0;

} // namespace

QFont FieldLabel::ShownFont() const {
    QFont shown = font();
    const int room = contentsRect().width();
    const int needed = fontMetrics().horizontalAdvance(text());
    if (needed > room && needed > 0 && shown.pointSizeF() > 0)
        shown.setPointSizeF(
            std::max(kSmallestFieldPoints, shown.pointSizeF() * room / needed - 0.05));
    return shown;
}

QString FieldLabel::ShownText() const {
    return QFontMetrics(ShownFont()).elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void FieldLabel::ShowAsField() {
    field_ = true;
    setForegroundRole(QPalette::Text);
}

void FieldLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (field_)
        painter.fillRect(
            rect(), palette().brush(isEnabled() ? palette().currentColorGroup() : QPalette::Active,
                                    QPalette::Base));
    painter.setFont(ShownFont());
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

QFont DesignFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

namespace {

// How far the panel's lightness lies from the window colour's: #EFEFEF, the light palette's
// window, becomes the design's #E0E0E0.
constexpr int kPanelShade = 15;

} // namespace

QColor PanelColour(const QPalette& palette, QPalette::ColorGroup group) {
    // Away from the fields: darker beside light fields, lighter beside dark ones. The active
    // group decides for all, so that the panel does not change sides with the window's state.
    const bool lightFields = palette.color(QPalette::Active, QPalette::Base).lightness() >=
                             palette.color(QPalette::Active, QPalette::Window).lightness();
    const QColor window = palette.color(group, QPalette::Window).toHsl();
    const int lightness =
        std::clamp(window.lightness() + (lightFields ? -kPanelShade : kPanelShade), 0, 255);
    return QColor::fromHsl(window.hslHue(), window.hslSaturation(), lightness, window.alpha())
        .toRgb();
}

void UsePanelBackground(QWidget* window) {
    ui::FollowPalette(window, PanelColour);
}

void Place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
}

void PlaceAutoSize(QLabel* label, int left, int top, int width, int height) {
    const QSize hint = label->sizeHint();
    label->setGeometry(left, top, std::max(width, hint.width()), std::max(height, hint.height()));
}

void SetOuterSize(QWidget* window, int width, int height) {
    // The frame is the window manager's: known once the window was shown, zero before.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->resize(width - frame.width(), height - frame.height());
}

void SetOuterGeometry(QWidget* window, int left, int top, int width, int height) {
    window->move(left, top);
    SetOuterSize(window, width, height);
}

void KeepOnScreen(QWidget* window) {
    const QRect outer = window->frameGeometry();
    // The screen that holds most of the window is the one under its centre; a centre off every
    // screen leaves the one Qt puts the window on.
    QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const ScreenRect design{outer.x(), outer.y(), outer.width(), outer.height()};
    const ScreenRect placed =
        PlaceOnScreen(design, {area.x(), area.y(), area.width(), area.height()});
    if (placed != design)
        SetOuterGeometry(window, placed.Left, placed.Top, placed.Width, placed.Height);
}

} // namespace tastra::copy
