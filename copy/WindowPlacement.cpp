// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowPlacement.h"

#include <algorithm>

namespace tastra::copy {

namespace {

// The start of a span of `length` (at most `room`) that begins at `start` when it can, within
// the span of `room` from `origin`.
int KeepInside(int start, int length, int origin, int room) {
    return std::clamp(start, origin, origin + room - length);
}

} // namespace

ScreenRect PlaceOnScreen(const ScreenRect& design, const ScreenRect& area) {
    ScreenRect placed;
    placed.Width = std::min(design.Width, area.Width);
    placed.Height = std::min(design.Height, area.Height);
    placed.Left = KeepInside(design.Left, placed.Width, area.Left, area.Width);
    placed.Top = KeepInside(design.Top, placed.Height, area.Top, area.Height);
    return placed;
}

} // namespace tastra::copy
