#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Keypads per hour of `tastra line` on simulated ports: one line, then four side by side (each
# with a port folder, station and working folder of its own), each writing K blank 58-key
# keypads that are plugged in one after another as the line asks for them. Printed against the
# floor of one keypad: Padlink's identification plus its verified write, driven by a client that
# answers at once (client_job_bench's floors; those include a Padlink start and close each, which
# a line pays once).
#
#   bench/line_bench.sh [BUILD] [K]
# LINE_FLAGS adds options to each `tastra line` (--quick).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
keypads=${2:-5}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The lines of one folder set: $1 the line's folder.
prepare() {
    local at=$1
    mkdir -p "$at/station" "$at/home"
    chmod 700 "$at/station" "$at/home"
    export TASTRA_STATION=$at/station TASTRA_PORT=$at/port TASTRA_HOME=$at/home
    "$bin/tastra" keypad list >/dev/null
    "$bin/tastra" -q read "$at/demo.TSP"
    for ((i = 1; i <= keypads; ++i)); do
        "$bin/tastra" keypad create "k$i" --model 4 >/dev/null
    done
    "$bin/tastra" keypad unplug >/dev/null
}

count_lines() { grep -c -x "$2" "$1" 2>/dev/null || true; }

# Runs one line and plugs its keypads in, the first once the line waits, each next one in the
# place of the one done as soon as that one's record is written; prints its exit status.
drive() {
    local at=$1
    export TASTRA_STATION=$at/station TASTRA_PORT=$at/port TASTRA_HOME=$at/home
    # shellcheck disable=SC2086 # the flags are words
    "$bin/tastra" line "$at/demo.TSP" ${LINE_FLAGS:-} --count "$keypads" --log "$at/line.log" \
        >"$at/line.out" 2>"$at/line.err" &
    local line=$!
    for ((i = 1; i <= keypads; ++i)); do
        if [ "$i" = 1 ]; then
            until [ "$(count_lines "$at/line.out" "waiting for a keypad")" -ge 1 ]; do sleep 0.05; done
        fi
        "$bin/tastra" keypad plug "k$i" >/dev/null
        until [ "$(wc -l <"$at/line.log" 2>/dev/null || echo 0)" -ge "$i" ]; do sleep 0.05; done
        "$bin/tastra" keypad unplug >/dev/null
    done
    wait "$line" && echo 0 || echo $?
}

# Runs $1 lines side by side; prints keypads per hour.
run_lines() {
    local lines=$1 start end
    for ((l = 1; l <= lines; ++l)); do prepare "$work/$lines-$l"; done
    start=$(date +%s.%N)
    for ((l = 1; l <= lines; ++l)); do drive "$work/$lines-$l" >"$work/$lines-$l.status" & done
    wait
    end=$(date +%s.%N)
    for ((l = 1; l <= lines; ++l)); do
        [ "$(cat "$work/$lines-$l.status")" = 0 ] || { echo "line $l of $lines failed" >&2; cat "$work/$lines-$l/line.out" >&2; exit 1; }
    done
    awk -v k="$keypads" -v n="$lines" -v s="$start" -v e="$end" \
        'BEGIN { printf "%d line(s) x %d keypads: %.1f s, %.0f keypads per hour\n", n, k, e - s, 3600 * n * k / (e - s) }'
}

floors=$("$build/bench/client_job_bench" --rounds 1 identify write 2>/dev/null | grep ' floor .* run ' || true)
floor_ms=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "floor") { sum += $(i + 1); break } } END { print sum + 0 }' <<<"$floors")
echo "$floors"
awk -v f="$floor_ms" 'BEGIN { if (f > 0) printf "floor per keypad (identify + verified write): %.0f ms, %.0f keypads per hour\n", f, 3600000 / f }'
run_lines 1
run_lines 4
