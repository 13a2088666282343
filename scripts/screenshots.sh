#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the windows offscreen into docs/screenshots/: Mirrorpad's (main window unlocked and
# locked, the dialog in read, write and compare modes, the About box), Factorypad's main window
# (at start, and with a sample factory file opened), Padlink's diagnostic console, and Mirrorpad
# as started from an installed prefix (installed into a temporary one here); and the whole screen
# of a real X server (Xvfb, 1280 × 900) with Mirrorpad scaled by two, as a user with a scaled
# desktop sees it open.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" xvfb xdotool imagemagick
"$top/scripts/build.sh" >/dev/null
mkdir -p "$top/docs/screenshots"
tests=${TASTRA_BUILD:-$top/build}/tests
QT_QPA_PLATFORM=offscreen "$tests/copy_screenshots" "$top/docs/screenshots"
QT_QPA_PLATFORM=offscreen "$tests/console_screenshot" "$top/docs/screenshots"
QT_QPA_PLATFORM=offscreen "$tests/factory_screenshots" "$top/docs/screenshots"
# The installed Mirrorpad has no picture taker of its own: the tests' menu driver, loaded into it,
# takes the picture once the window shows and closes it.
build=${TASTRA_BUILD:-$top/build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
mkdir -m 700 "$scratch/run"
env -i HOME="$scratch" PATH="$scratch/prefix/bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$scratch/run" \
    QT_QPA_PLATFORM=offscreen TASTRA_UI_LOG="$scratch/ui.log" \
    LD_PRELOAD="$tests/libmenu_driver.so" TASTRA_TEST_DRIVE=shot,close \
    TASTRA_TEST_SHOT="$top/docs/screenshots/installed-mirrorpad.png" \
    "$scratch/prefix/bin/Mirrorpad"

# Mirrorpad on a real X server, every folder of its own private; Ctrl+Q ends it once the screen
# is taken. Xvfb picks a free display and names it.
mkdir -m 700 "$scratch/x" "$scratch/x/home" "$scratch/x/station" "$scratch/x/run"
exec 3>"$scratch/x/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do [ -s "$scratch/x/display" ] && break; sleep 0.1; done
exec 3>&-
export DISPLAY=":$(head -n1 "$scratch/x/display")"
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QT_SCALE_FACTOR=2 TASTRA_HOME="$scratch/x/home" \
    TASTRA_STATION="$scratch/x/station" XDG_RUNTIME_DIR="$scratch/x/run" \
    "$build/bin/Mirrorpad" &
mirrorpad=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tastra Copy Program' | head -n1)
xdotool windowfocus --sync "$window"
# The File menu open, with its keys.
xdotool key alt+f
sleep 0.5
import -window root "$top/docs/screenshots/mirrorpad-scale2.png"
xdotool key Escape ctrl+q
wait "$mirrorpad"
echo "$top/docs/screenshots/mirrorpad-scale2.png"
