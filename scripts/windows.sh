# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by run.sh and demo.sh. shows_windows: whether the main job is the copy program's
# windows, on a display (DISPLAY or WAYLAND_DISPLAY) that neither TASTRA_HEADLESS=1 nor
# QT_QPA_PLATFORM=offscreen turns down; else it is the shell job with tastra.
shows_windows() {
    [ -z "${TASTRA_HEADLESS:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ] &&
        { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
}
