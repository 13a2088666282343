// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibleName.h"

#include <QEvent>
#include <QWidget>

namespace tastra::ui {

namespace {

// Watches one control and gives it its tool tip as its name whenever the tip changes.
class ToolTipName final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTipChange)
            if (auto* control = qobject_cast<QWidget*>(watched))
                control->setAccessibleName(control->toolTip());
        return false;
    }
};

} // namespace

void NameAfterToolTip(QWidget* control) {
    control->setAccessibleName(control->toolTip());
    control->installEventFilter(new ToolTipName(control));
}

} // namespace tastra::ui
