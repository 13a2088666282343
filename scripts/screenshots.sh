#!/usr/bin/env bash
# Draws Mirrorpad's windows offscreen into docs/screenshots/ (main window unlocked and locked,
# the dialog in read, write and compare modes, the About box).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
mkdir -p "$top/docs/screenshots"
QT_QPA_PLATFORM=offscreen "${TASTRA_BUILD:-$top/build}/tests/copy_screenshots" \
    "$top/docs/screenshots"
