#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Paced reads against quick ones, as users run them: `tastra read` and `tastra read --quick` (two
# quick reads compared), `tastra compare` and `compare --quick` of the demo keypad with its own
# data, and the line's keypads per hour with and without --quick (bench/line_bench.sh), on the
# simulated port and through the bridge's firmware on a simulated board at 10 and 16.7 kHz.
# Each figure is the median of ROUNDS whole commands (identification included), wall time.
#
#   bench/quick_read_bench.sh [BUILD] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-3}
bin="$build/bin"
work=$(mktemp -d)
simulator=
cleanup() {
    [ -n "$simulator" ] && kill "$simulator" 2>/dev/null && wait "$simulator" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/station" "$work/home"
chmod 700 "$work/station" "$work/home"
export TASTRA_STATION=$work/station TASTRA_PORT=$work/port TASTRA_HOME=$work/home
"$bin/tastra" keypad list >/dev/null
"$bin/tastra" -q read "$work/demo.TSP"

# The median wall time in seconds of `tastra ARGS...` over the rounds; a failed run ends the
# benchmark.
median() {
    local times=()
    for ((r = 1; r <= rounds; ++r)); do
        local start end
        start=$(date +%s.%N)
        "$bin/tastra" -q "$@" >"$work/out" 2>&1 || { echo "tastra $* failed:" >&2; cat "$work/out" >&2; exit 1; }
        end=$(date +%s.%N)
        times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# One port's figures: $1 its name, then the --port option (none for TASTRA_PORT's).
measure() {
    local name=$1
    shift
    local paced quick compare quickCompare
    paced=$(median read "$@" "$work/paced.TSP")
    quick=$(median read --quick "$@" "$work/quick.TSP")
    cmp -s "$work/paced.TSP" "$work/quick.TSP" || echo "  $name: the quick read's file differs from the paced one's" >&2
    compare=$(median compare "$@" "$work/demo.TSP")
    quickCompare=$(median compare --quick "$@" "$work/demo.TSP")
    awk -v n="$name" -v p="$paced" -v q="$quick" -v c="$compare" -v qc="$quickCompare" 'BEGIN {
        printf "%-16s read %6.1f s  read --quick %6.1f s (x%.2f)  compare %6.1f s  compare --quick %6.1f s (x%.2f)\n",
               n, p, q, p / q, c, qc, c / qc }'
}

echo "medians of $rounds whole commands each, identification included"
measure "simulated port"
for clock in 10000 16700; do
    "$bin/tastra" bridge simulate demo --clock "$clock" >"$work/board" 2>&1 &
    simulator=$!
    until grep -q '^/dev/' "$work/board" 2>/dev/null; do sleep 0.1; done
    measure "bridge $((clock / 1000)).$(((clock % 1000) / 100))k" --port "serial:$(grep -m1 "^/dev/" "$work/board")"
    kill "$simulator"
    wait "$simulator" 2>/dev/null || true
    simulator=
done
echo "the line, paced:"
"$top/bench/line_bench.sh" "$build" 5 | tail -2
echo "the line, --quick:"
LINE_FLAGS=--quick "$top/bench/line_bench.sh" "$build" 5 | tail -2
