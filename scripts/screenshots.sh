#!/usr/bin/env bash
# Draws the windows offscreen into docs/screenshots/: Mirrorpad's (main window unlocked and
# locked, the dialog in read, write and compare modes, the About box), Factorypad's main window
# (at start, and with a sample factory file opened) and Padlink's diagnostic console.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
mkdir -p "$top/docs/screenshots"
tests=${TASTRA_BUILD:-$top/build}/tests
QT_QPA_PLATFORM=offscreen "$tests/copy_screenshots" "$top/docs/screenshots"
QT_QPA_PLATFORM=offscreen "$tests/console_screenshot" "$top/docs/screenshots"
QT_QPA_PLATFORM=offscreen "$tests/factory_screenshots" "$top/docs/screenshots"
