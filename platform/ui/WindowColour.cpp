// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowColour.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tastra::ui {

namespace {

void ApplyRule(QWidget* window, WindowColourRule rule) {
    QPalette palette = QApplication::palette(window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, rule(palette, group));
    window->setPalette(palette);
}

// A window with a palette of its own keeps it when the application's palette changes: this gives
// it the rule's colour of the new one.
class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget* window, WindowColourRule rule) : QObject(window), rule_(rule) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange)
            if (auto* window = qobject_cast<QWidget*>(watched))
                ApplyRule(window, rule_);
        return false;
    }

private:
    WindowColourRule rule_;
};

} // namespace

void FollowPalette(QWidget* window, WindowColourRule rule) {
    ApplyRule(window, rule);
    window->installEventFilter(new PaletteFollower(window, rule));
}

} // namespace tastra::ui
