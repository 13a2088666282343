#!/usr/bin/env bash
# The main job on the built suite. For now: a window listens on the station, and the control
# message reaches it by name through a send and a broadcast.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${TASTRA_BUILD:-$top/build}/bin
export TASTRA_STATION=${TASTRA_STATION:-$(mktemp -d /tmp/tastra-demo-XXXXXX)/station}

step() { printf '\n== %s\n' "$*"; }

step "a window titled Padlink listens on the station ($TASTRA_STATION)"
"$bin/tastra" station listen Padlink &
listener=$!
trap 'kill $listener 2>/dev/null; wait $listener 2>/dev/null || true' EXIT
for _ in $(seq 50); do "$bin/tastra" station list | grep -q Padlink && break; sleep 0.1; done

step "tastra station list"
"$bin/tastra" station list
step "tastra station send Padlink DirAZ137 2 0"
"$bin/tastra" station send Padlink DirAZ137 2 0
step "tastra station broadcast DirAZ137 1 0"
"$bin/tastra" station broadcast DirAZ137 1 0
sleep 0.2
