#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The init of scripts/kernel-test.sh's guest (busybox sh): runs the checks against the kernel's
# i8042 and serio_raw drivers and QEMU's PS/2 keyboard, prints PASS or FAIL a check, then END,
# and powers off. The kernel parameter tastra.mode says whether the controller translates
# (translated) or not (direct, booted with i8042.direct=1).
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
export PATH=/opt/tastra/bin:/bin HOME=/root QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY TASTRA_UI_LOG
mode=$(sed -n 's/.*tastra\.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
port=/sys/bus/serio/devices/serio0
out=/tmp/out

pass() { echo "PASS $*"; }
# A failed check shows what the command printed.
fail() {
    echo "FAIL $*"
    sed 's/^/    | /' $out
}
# check NAME EXPECTED-STATUS PATTERN COMMAND...: the command exits with EXPECTED-STATUS ("fail":
# any but 0 and timeout's 124) and prints a line matching PATTERN.
check() {
    name=$1 want=$2 pattern=$3
    shift 3
    begun=$(cut -d' ' -f1 /proc/uptime)
    timeout 60 "$@" >$out 2>&1
    status=$?
    took=$(awk -v a="$begun" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN{printf "%.1f", b - a}')
    case $want in
    fail) [ $status -ne 0 ] && [ $status -ne 124 ] && ok=1 || ok=0 ;;
    *) [ $status -eq "$want" ] && ok=1 || ok=0 ;;
    esac
    if [ $ok = 1 ] && grep -q -- "$pattern" $out; then
        pass "$name (${took} s): $(grep -- "$pattern" $out | head -n 1 | sed 's/^ *//')" \
            $(grep -m1 '^detail: ' $out | sed 's/^/(/; s/$/)/')
    else
        fail "$name (exit $status, expected $want and \"$pattern\")"
    fi
}
# says NAME PATTERN: the last command printed a line matching PATTERN.
says() {
    if grep -q -- "$2" $out; then
        pass "$1: $(grep -m1 -- "$2" $out)"
    else
        fail "$1 (no \"$2\")"
    fi
}
bind() {
    echo -n "$1" >$port/drvctl
    # The bind happens in the kernel's serio thread; the new device follows.
    for i in 1 2 3 4 5 6 7 8 9 10; do
        [ "$(readlink $port/driver | sed 's,.*/,,')" = "$1" ] && return
        sleep 0.2
    done
}
raw_node() { echo /dev/$(ls $port/misc 2>/dev/null); }

insmod /serio_raw.ko
bind serio_raw
first=$(raw_node)
[ -c "$first" ] && pass "serio0 bound to serio_raw: $first" || fail "serio0 bound to serio_raw"

if [ "$mode" = translated ]; then
    check "translation on: the port check refuses" 1 "translates the port's bytes" \
        env TASTRA_PORT=serio:serio0 tastra port check
    check "translation on: a job does not start" fail "Device Not Found" \
        env TASTRA_PORT=serio:serio0 tastra identify
    says "translation on: the job says why" "translates the port's bytes"
else
    # From here on the kernel log's bytes to the keyboard are the jobs' (and atkbd's at its binds).
    dmesg | grep -c '' >/tmp/log-start
    check "ready by port name" 0 "serio port serio0: ready ($first)" \
        env TASTRA_PORT=serio:serio0 tastra port check
    check "ready by device node" 0 "serio device $first: ready" \
        env TASTRA_PORT=serio:$first tastra port check
    export TASTRA_PORT=serio:serio0
    check "identify on a keyboard fails clearly" fail "Cannot identify Tastra" tastra identify
    check "read on a keyboard fails clearly" fail "Cannot identify Tastra" tastra read /tmp/k.TSP
    [ -e /tmp/k.TSP ] && fail "the failed read saved a file"

    cat $first >/dev/null &
    holder=$!
    sleep 0.5
    check "busy: a cat holding the device is named" 1 "device busy: held by cat (pid $holder)" \
        env TASTRA_PORT=serio:serio0 tastra port check
    check "busy: a job refuses to take the port" fail "Device Not Found" tastra identify
    says "busy: the job says why" "held by cat (pid $holder)"
    kill $holder
    wait $holder 2>/dev/null

    chmod 0600 $first
    check "permission: a user who may not open the device is told why" 1 "permission denied" \
        su -s /bin/sh nobody -c "TASTRA_PORT=serio:serio0 tastra port check"

    bind atkbd
    check "bound to the keyboard driver: the port check says so" 1 \
        "belongs to the driver atkbd, not serio_raw" env TASTRA_PORT=serio:serio0 tastra port check
    bind serio_raw
    second=$(raw_node)
    [ "$second" != "$first" ] && [ -c "$second" ] && [ ! -e "$first" ] &&
        pass "bound again: the device is $second now" || fail "bound again: no new device name"
    check "rebound: ready by port name" 0 "serio port serio0: ready ($second)" \
        env TASTRA_PORT=serio:serio0 tastra port check
    check "rebound: the old node leads to the new one" 0 "serio device $first: ready ($second)" \
        env TASTRA_PORT=serio:$first tastra port check

    # A read whose port goes away: unbound once the job's first byte (the reset) is on the wire;
    # it must end well before the link's 10 s limit.
    sent() { dmesg | grep -c -- '-> i8042 (kbd-data)'; }
    before=$(sent)
    TASTRA_PORT=serio:$first tastra read /tmp/gone.TSP >$out 2>&1 &
    job=$!
    for i in $(seq 1 300); do
        [ "$(sent)" -gt "$before" ] && break
        sleep 0.05
    done
    bind atkbd
    unbound=$(cut -d' ' -f1 /proc/uptime)
    wait $job
    status=$?
    took=$(awk -v a="$unbound" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN{printf "%.1f", b - a}')
    if [ $status -ne 0 ] && grep -q "Disconnect or Error in service 6" $out &&
        awk -v t="$took" 'BEGIN{exit !(t < 5)}'; then
        pass "a device gone mid-job ends the job ${took} s after: $(grep -m1 'service 6' $out);" \
            "$(grep -m1 'went away' $out)"
    else
        fail "a device gone mid-job (exit $status after ${took} s)"
    fi
    bind serio_raw
fi

# The controller command bytes (0x07 programming, 0x47 normal) are the backend's; none may go to
# the keypad as data. The jobs' own bytes are logged, so the log shows what went out.
if [ "$mode" = direct ]; then
    dmesg | tail -n +$(($(cat /tmp/log-start) + 1)) >/tmp/kernel.log
    sent_bytes=$(grep -c -- '-> i8042 (kbd-data)' /tmp/kernel.log)
    resets=$(grep -c -- '\] ff -> i8042 (kbd-data)' /tmp/kernel.log)
    grep -E '\] (07|47) -> i8042 \(kbd-data\)' /tmp/kernel.log >$out
    if [ -s $out ] || [ "$resets" -eq 0 ]; then
        fail "controller bytes on the wire ($sent_bytes bytes sent, $resets resets)"
    else
        pass "no controller command byte among the $sent_bytes bytes sent ($resets resets)"
    fi
fi
echo END
poweroff -f
