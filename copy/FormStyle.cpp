#include "FormStyle.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace tastra::copy {

QFont DesignFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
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

} // namespace tastra::copy
