#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Jobs through the bridge's real firmware on a simulated board (`tastra bridge simulate`), as
# users run them (the tastra command, a Padlink of its own, no UI log, no display), each checked
# byte for byte against the same job on the simulated port:
#   - identify, read, a verified write of a data file with the longest macros on both layers,
#     and compare, at the keypad's slowest and fastest clock (10 and 16.7 kHz);
#   - a read with the keypad taken from a terminal of `tastra keypad serve` (--keypad-pty);
#   - faults on the wire: the keypad unplugged mid-frame, a byte with a wrong parity, a keypad
#     that stops clocking, the board reset mid-job: each job must fail with its reason, and
#     nothing may hang.
# One line a check; exits 1 when any check fails.
#
#   scripts/bridge-e2e.sh [BUILD_BIN]     (default build/bin)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${TASTRA_BUILD:-$top/build}/bin}
tastra=$bin/tastra
work=$(mktemp -d /tmp/tastra-bridge-e2e.XXXXXX)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY TASTRA_UI_LOG
# A job that hangs fails the check instead of the script.
limit=120

failed=0
check() { # NAME CONDITION-STATUS [DETAIL]
    if [ "$2" -eq 0 ]; then
        printf 'PASS  %s\n' "$1"
    else
        printf 'FAIL  %s%s\n' "$1" "${3:+: ${3:0:400}}"
        failed=1
    fi
}

mkdir -p "$work/home" "$work/station"
chmod 700 "$work/home" "$work/station"
export TASTRA_HOME=$work/home TASTRA_STATION=$work/station

# The longest macros a key holds (1990 bytes) on both layers of key 8 (its flags 08 on layer 1 give
# it a layer 2), with a few ordinary keys, in the order a read lists them.
long=$work/long.TSP
{
    printf 'PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\nSetGen 00 05 04 00 01 0a b8\r\n'
    for layer in 1 2; do
        printf 'SetLayer 0%s\r\nSetKey 08 %s 07 c6 00' "$layer" "$([ $layer = 1 ] && echo 08 || echo 00)"
        for ((i = 0; i < 1990; i++)); do printf ' %02x' $(((i * 7 + layer) % 0x80)); done
        printf ' b5\r\n'
    done
    printf 'SetLayer 01\r\nSetKey 0c 08 00 01 02 1c f0 1c b5\r\n'
    printf 'SetLayer 02\r\nSetKey 0c 08 00 01 02 1c f0 1c b5\r\n'
    printf 'SetLayer 01\r\nSetKey 1f 00 00 01 02 76 f0 76 b5'
} >"$long"

# A port folder of simulated keypads: `long` programmed from the file, `target` of the same model.
ports() { # FOLDER
    TASTRA_PORT=$1 "$tastra" keypad create long --model 4 --from "$long" >/dev/null &&
        TASTRA_PORT=$1 "$tastra" keypad create target --model 4 >/dev/null
}

# Starts `tastra ARGS...` that serves on a terminal and sets $pty to the path it prints first.
serve() {
    local out=$work/serve.$RANDOM
    mkfifo "$out"
    "$tastra" "$@" >"$out" 2>>"$work/serve.log" &
    servers+=($!)
    served=$!
    exec 9<"$out"
    pty=""
    read -r -t 10 pty <&9
    exec 9<&-
    rm -f "$out"
    [ -n "$pty" ]
}
stop() { kill "$served" 2>/dev/null; wait "$served" 2>/dev/null; }

job() { # PORT ARGS... : runs a job, output in $work/out, status in $rc
    TASTRA_PORT=$1 timeout $limit "$tastra" "${@:2}" >"$work/out" 2>&1
    rc=$?
}

sim=$work/sim
ports "$sim" || { echo "bridge-e2e: cannot create the keypads" >&2; exit 1; }
TASTRA_PORT=$sim "$tastra" keypad plug long >/dev/null
job "$sim" identify
sim_identify=$(cat "$work/out")
job "$sim" read -q "$work/sim-read.TSP"
check "simulated port: read" $rc "$(cat "$work/out")"
TASTRA_PORT=$sim "$tastra" keypad plug target >/dev/null
job "$sim" write -q "$long"
check "simulated port: verified write" $rc "$(cat "$work/out")"

for hz in 10000 16700; do
    folder=$work/bridge-$hz
    ports "$folder"
    export TASTRA_PORT=$folder # where `bridge simulate` finds its keypads
    serve bridge simulate long --clock "$hz" || check "$hz Hz: bridge simulate starts" 1
    port=serial:$pty
    job "$port" identify
    check "$hz Hz: identify as on the simulated port" \
        $([ $rc -eq 0 ] && [ "$(cat "$work/out")" = "$sim_identify" ]; echo $?) "$(cat "$work/out")"
    job "$port" read -q "$work/read-$hz.TSP"
    check "$hz Hz: read, byte for byte the simulated port's" \
        $([ $rc -eq 0 ] && cmp -s "$work/read-$hz.TSP" "$work/sim-read.TSP"; echo $?) \
        "$(cat "$work/out")"
    stop
    serve bridge simulate target --clock "$hz"
    port=serial:$pty
    job "$port" write -q "$long"
    check "$hz Hz: verified write of the longest macros on both layers" $rc "$(cat "$work/out")"
    cmp -s "$folder/target.keypad" "$sim/target.keypad"
    check "$hz Hz: the written keypad's image equals the simulated port's" $?
    job "$port" compare "$long"
    check "$hz Hz: compare" $([ $rc -eq 0 ] && grep -q "compare: Pass" "$work/out"; echo $?) \
        "$(cat "$work/out")"
    stop
    unset TASTRA_PORT
done

# Any keypad implementation behind the simulated bridge: here the simulated keypad's terminal.
folder=$work/pty
ports "$folder"
export TASTRA_PORT=$folder
serve keypad serve long
keypad_pty=$pty
keypad_server=$served
serve bridge simulate --keypad-pty "$keypad_pty"
job "serial:$pty" read -q "$work/read-pty.TSP"
check "--keypad-pty: read, byte for byte the simulated port's" \
    $([ $rc -eq 0 ] && cmp -s "$work/read-pty.TSP" "$work/sim-read.TSP"; echo $?) "$(cat "$work/out")"
stop
kill "$keypad_server" 2>/dev/null
unset TASTRA_PORT

# Faults: each job must fail (exit 1) with a reason, within the time limit.
fault_run() { # NAME KEYPAD-FAULT SIMULATE-OPTIONS JOB... : a fresh keypad with the fault, the
    # job through the bridge
    local name=$1 fault=$2 options=$3
    shift 3
    folder=$work/fault-$RANDOM
    ports "$folder"
    export TASTRA_PORT=$folder
    [ -n "$fault" ] && "$tastra" keypad fault long $fault >/dev/null
    serve bridge simulate long $options
    local start=$SECONDS
    job "serial:$pty" "$@"
    local took=$((SECONDS - start))
    stop
    unset TASTRA_PORT
    check "$name: fails with its reason in ${took}s" \
        $([ $rc -eq 1 ] && [ -s "$work/out" ]; echo $?) "exit $rc: $(cat "$work/out")"
    sed 's/^/        /' "$work/out" | head -4
}
fault_run "keypad unplugged mid-frame" "unplug-after 150" "" read -q "$work/f1.TSP"
fault_run "parity error on every sending" "" "--bad-parity 100" read -q "$work/f2.TSP"
fault_run "keypad clock edge too late" "" "--slow-edge 100" read -q "$work/f7.TSP"

# Wire faults the board mends on its own: the job reads byte for byte what the simulated port does.
mended_run() { # NAME KEYPAD-FAULT SIMULATE-OPTIONS
    local name=$1 fault=$2 options=$3
    folder=$work/mended-$RANDOM
    ports "$folder"
    export TASTRA_PORT=$folder
    [ -n "$fault" ] && "$tastra" keypad fault long $fault >/dev/null
    serve bridge simulate long $options
    job "serial:$pty" read -q "$work/mended.TSP"
    stop
    unset TASTRA_PORT
    check "$name: mended, read byte for byte the simulated port's" \
        $([ $rc -eq 0 ] && cmp -s "$work/mended.TSP" "$work/sim-read.TSP"; echo $?) \
        "$(cat "$work/out")"
}
mended_run "parity error once (Resend)" "corrupt 100" ""
mended_run "glitch on the clock" "" "--glitch 100"
fault_run "keypad stops clocking while it sends" "" "--stall-sending 120" read -q "$work/f3.TSP"
fault_run "keypad stops clocking while it takes a byte" "" "--stall-taking 30" read -q "$work/f4.TSP"
fault_run "keypad does not acknowledge" "" "--no-ack 30" read -q "$work/f5.TSP"

# The board reset mid-job: the simulated board resets on SIGUSR1, as its reset button does.
folder=$work/reset
ports "$folder"
export TASTRA_PORT=$folder
serve bridge simulate long
(sleep 3 && kill -USR1 "$served") &
start=$SECONDS
job "serial:$pty" read -q "$work/f6.TSP"
took=$((SECONDS - start))
stop
unset TASTRA_PORT
check "board reset mid-job: fails with its reason in ${took}s" \
    $([ $rc -eq 1 ] && [ -s "$work/out" ]; echo $?) "exit $rc: $(cat "$work/out")"
sed 's/^/        /' "$work/out" | head -4

exit $failed
