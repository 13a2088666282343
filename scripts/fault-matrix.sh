#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fault matrix: every fault of the simulated keypad during a read, a verified write, a write
# without verify and a compare, each run as users run them (the tastra command, a Padlink of its
# own, no UI log, no display). One line a run: the job, the fault, the exit status, whether the
# result holds exactly what was asked, and the controller byte after the job. A run that exits 0
# must leave the saved file or the keypad exactly as asked, and every run must leave the
# controller byte at 47 (the port handed back). Exits 1 when any run breaks either rule.
#
#   scripts/fault-matrix.sh [BUILD_BIN]     (default build/bin)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${TASTRA_BUILD:-$top/build}/bin}
tastra=$bin/tastra
work=$(mktemp -d /tmp/tastra-fault-matrix.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY TASTRA_UI_LOG

faults=("none" "absent" "unplug-after 20" "unplug-after 40" "unplug-after 80" "unplug-after 150"
    "dead-key 8" "corrupt 14" "corrupt 100" "corrupt 150" "slow 250" "fetch-fails 200"
    "noise 5")
jobs=("read" "read --confirm" "write" "write --no-verify" "compare")
# Set JOBS to run some of them only, e.g. JOBS="read --confirm".
[ -n "${JOBS:-}" ] && jobs=("$JOBS")

# A fresh station, working folder and port folder for every run, so that no run sees another's.
fresh() {
    rm -rf "$work/run"
    mkdir -p "$work/run/home" "$work/run/station"
    chmod 700 "$work/run/home" "$work/run/station"
    export TASTRA_HOME=$work/run/home TASTRA_STATION=$work/run/station TASTRA_PORT=$work/run/port
    "$tastra" keypad list >/dev/null
}

# The record lines a keypad holds, as a full read gives them.
records() { "$tastra" keypad show "$1" 2>/dev/null; }
# The record lines of a data file (what follows its four header lines).
file_records() { tail -n +5 "$1" | tr -d '\r'; echo; }

# The clean source data, read once from the demo keypad without faults.
fresh
"$tastra" read -q "$work/source.TSP" || { echo "fault-matrix: the clean read failed" >&2; exit 1; }

broken=0
printf '%-18s %-17s %4s  %-6s %s\n' job fault exit result controller
for job in "${jobs[@]}"; do
    for fault in "${faults[@]}"; do
        fresh
        case $job in
        read*) target=demo ;;
        compare) target=demo ;;
        *)
            # A blank destination of the same model, holding old data to be replaced.
            "$tastra" keypad create dest --model 4 >/dev/null
            target=dest
            ;;
        esac
        [ "$fault" != none ] && "$tastra" keypad fault "$target" $fault >/dev/null
        "$tastra" keypad plug "$target" >/dev/null
        case $job in
        read*) "$tastra" $job -q "$work/run/out.TSP" >"$work/run/log" 2>&1 ;;
        compare) "$tastra" compare -q "$work/source.TSP" >"$work/run/log" 2>&1 ;;
        *) "$tastra" $job -q "$work/source.TSP" >"$work/run/log" 2>&1 ;;
        esac
        status=$?
        "$tastra" keypad fault "$target" >/dev/null 2>&1 # clear, to look at what it holds
        case $job in
        read*)
            if [ -f "$work/run/out.TSP" ] && cmp -s "$work/run/out.TSP" "$work/source.TSP"; then
                result=exact
            elif [ -f "$work/run/out.TSP" ]; then result=differs; else result=none; fi
            ;;
        # The keypad holds the file's data: a comparison may pass or fail, never pass wrongly.
        compare) result=exact ;;
        *)
            if [ "$(records dest)" = "$(file_records "$work/source.TSP")" ]; then
                result=exact
            else result=differs; fi
            ;;
        esac
        controller=$(cat "$work/run/port/controller" 2>/dev/null || echo '?')
        verdict=""
        if [ "$status" -eq 0 ] && [ "$result" != exact ] && [ "$result" != n/a ]; then
            verdict=" <- exit 0 without the asked result"
            broken=1
        fi
        if [ "$controller" != 47 ]; then
            verdict="$verdict <- port not handed back"
            broken=1
        fi
        printf '%-18s %-17s %4s  %-6s %s%s\n' "$job" "$fault" "$status" "$result" "$controller" \
            "$verdict"
    done
done
exit $broken
