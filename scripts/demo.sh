#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job on the built suite, in a private station and port folder. With a display: the copy
# program Mirrorpad on the simulated keypads. Without one: copy the simulated demo keypad into the
# blank one with the command-line client (identify, read, save, write with verification,
# compare), printing each step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${TASTRA_BUILD:-$top/build}/bin
work=$(mktemp -d /tmp/tastra-demo-XXXXXX)
export TASTRA_STATION=${TASTRA_STATION:-$work/station}
export TASTRA_PORT=${TASTRA_PORT:-$work/port}
export TASTRA_UI_LOG=${TASTRA_UI_LOG:-$work/ui.log}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work}
tastra="$bin/tastra"
source "$top/scripts/windows.sh"

step() { printf '\n== %s\n' "$*"; }

# With a display, the main job is the copy program itself: Mirrorpad on the simulated keypads,
# its message boxes shown to the user. TASTRA_HEADLESS=1 keeps the shell run below.
if shows_windows; then
    unset TASTRA_UI_LOG
    step "simulated keypads (port folder $TASTRA_PORT); demo is plugged in"
    "$tastra" keypad list
    cat <<HELP

Mirrorpad starts. Read Source Tastra reads the demo keypad; then plug the blank keypad in from
another shell and press Write Destination Tastra:
    TASTRA_PORT=$TASTRA_PORT $bin/tastra keypad plug blank
    TASTRA_PORT=$TASTRA_PORT $bin/tastra keypad show blank
HELP
    (cd "$bin" && exec ./Mirrorpad)
    # Mirrorpad closed Padlink when it ended.
    exit 0
fi

step "the simulated keypads (port folder $TASTRA_PORT)"
"$tastra" keypad list

step "tastra identify: the plugged keypad (demo)"
"$tastra" identify
step "tastra read: the demo keypad into $work/demo.TSP"
"$tastra" read "$work/demo" 2>/dev/null
step "the data file"
tr -d '\r' < "$work/demo.TSP"; echo

step "tastra write into the blank keypad, verified by reading it back"
"$tastra" keypad plug blank
"$tastra" write "$work/demo.TSP" 2>/dev/null
step "tastra compare: the blank keypad against the data file"
"$tastra" compare "$work/demo.TSP" 2>/dev/null

step "what the blank keypad holds now"
"$tastra" keypad show blank
if [ -s "$TASTRA_UI_LOG" ]; then
    step "message boxes and beeps a user would have seen"
    cat "$TASTRA_UI_LOG"
fi
echo
echo "Copied. Files of this run: $work"
