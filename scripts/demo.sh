#!/usr/bin/env bash
# The main job on the built suite, in a private station and port folder: the simulated keypads,
# then Padlink started and driven through the control message as its clients drive it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${TASTRA_BUILD:-$top/build}/bin
work=$(mktemp -d /tmp/tastra-demo-XXXXXX)
export TASTRA_STATION=${TASTRA_STATION:-$work/station}
export TASTRA_PORT=${TASTRA_PORT:-$work/port}
export TASTRA_UI_LOG=${TASTRA_UI_LOG:-$work/ui.log}

step() { printf '\n== %s\n' "$*"; }
service=""
listener=""
cleanup() {
    [ -n "$listener" ] && kill "$listener" 2>/dev/null
    [ -n "$service" ] && kill "$service" 2>/dev/null
    wait 2>/dev/null || true
}
trap cleanup EXIT
wait_for_window() {
    for _ in $(seq 50); do "$bin/tastra" station list | grep -q "	$1\$" && return 0; sleep 0.1; done
    echo "no window titled $1" >&2
    return 1
}

# With a display, the main job is the copy program itself: Mirrorpad on the simulated keypads,
# its message boxes shown to the user. TASTRA_HEADLESS=1 keeps the shell run below.
if [ -z "${TASTRA_HEADLESS:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ] &&
    { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    unset TASTRA_UI_LOG
    step "simulated keypads (port folder $TASTRA_PORT); demo is plugged in"
    "$bin/tastra" keypad list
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

step "tastra keypad list (port folder $TASTRA_PORT)"
"$bin/tastra" keypad list
step "tastra keypad show demo: what a full read of the demo keypad gives"
"$bin/tastra" keypad show demo

step "Padlink starts and shows its window on the station ($TASTRA_STATION)"
(cd "$bin" && exec ./Padlink) &
service=$!
wait_for_window Padlink
"$bin/tastra" station listen Client > "$work/replies.txt" 2>/dev/null &
listener=$!
wait_for_window Client
"$bin/tastra" station list

step "request 2 (LoadVxd) and request 1 (LoadUSB); the replies reach every client"
"$bin/tastra" station broadcast DirAZ137 2 0
"$bin/tastra" station broadcast DirAZ137 1 0
sleep 0.2
cat "$work/replies.txt"

step "the close message ends Padlink"
"$bin/tastra" station send Padlink 16 0 0
wait "$service" && service=""
echo "Padlink ended."
if [ -s "$TASTRA_UI_LOG" ]; then
    step "message boxes and beeps a user would have seen"
    cat "$TASTRA_UI_LOG"
fi
