#!/usr/bin/env bash
# Draws the windows offscreen into docs/screenshots/: Mirrorpad's (main window unlocked and
# locked, the dialog in read, write and compare modes, the About box), Factorypad's main window
# (at start, and with a sample factory file opened), Padlink's diagnostic console, and Mirrorpad
# as started from an installed prefix (installed into a temporary one here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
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
