// SPDX-License-Identifier: GPL-3.0-or-later
// Where a window of the forms' design goes on the screen it opens on. The design gives every
// window a fixed place and size; on a small screen, or one whose desktop is scaled up, that place
// may lie partly off the screen, where the user could neither see nor reach it.
#pragma once

namespace tastra::copy {

// A rectangle in screen coordinates: left, top, width and height.
struct ScreenRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// The outer rectangle of a window whose design puts it at `design`, on a screen whose free area
// (without panels and docks) is `area`: the design's own when it lies wholly inside the area;
// otherwise moved just far enough to lie inside, and made smaller only in a dimension where it
// is larger than the area.
ScreenRect PlaceOnScreen(const ScreenRect& design, const ScreenRect& area);

} // namespace tastra::copy
