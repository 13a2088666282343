#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The serio backend against the real kernel: boots Debian's kernel in QEMU with the installed
# tastra and Padlink in an initramfs, once with the keyboard controller translating (no
# i8042.direct=1) and once without, and runs the port as a user would on QEMU's PS/2 keyboard
# (which is no keypad): translation, a ready port, jobs that fail clearly, a device held by another
# process, a device the user may not open, a port bound again, a device that goes away during a
# job, and no controller command byte on the wire (i8042.debug=1 logs every byte). Prints one
# PASS or FAIL line a check and exits 1 when any check fails, 77 when QEMU, a kernel or busybox
# is missing.
#
#   scripts/kernel-test.sh [BUILD]      (default build/, or $TASTRA_BUILD; it must be built)
#
# QEMU emulates the machine (TCG): its KVM acceleration can hang in the kernel's decompressor
# here. TASTRA_QEMU_KVM=1 tries KVM. TASTRA_KERNEL names another kernel image; its modules are
# taken from /lib/modules/<version>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TASTRA_BUILD:-$top/build}}

skip() {
    echo "kernel-test: skipped: $*"
    exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (package qemu-system-x86)"
command -v cpio >/dev/null || skip "no cpio"
kernel=${TASTRA_KERNEL:-$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)}
[ -r "$kernel" ] || skip "no readable kernel in /boot (package linux-image-amd64)"
version=${kernel##*/vmlinuz-}
modules=/lib/modules/$version
serio_raw=$(find "$modules" -name 'serio_raw.ko*' 2>/dev/null | head -n 1)
[ -n "$serio_raw" ] || skip "no serio_raw module in $modules"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "no static busybox (busybox-static)"

work=$(mktemp -d /tmp/tastra-kernel-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The installed suite, as users get it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$root"/{bin,dev,proc,sys,tmp,root,etc,opt}
cp -a "$work/prefix" "$root/opt/tastra"
rm -f "$root"/opt/tastra/bin/{Mirrorpad,Factorypad}

# Shared libraries where the programs look for them: every library of the programs and of Qt's
# offscreen platform plugin, at its own path.
qt_plugins=$(find /usr/lib -path '*qt6/plugins/platforms/libqoffscreen.so' | head -n 1)
elves=("$root/opt/tastra/bin/tastra" "$root/opt/tastra/libexec/tastra/Padlink")
if [ -n "$qt_plugins" ]; then
    mkdir -p "$root$(dirname "$qt_plugins")"
    cp "$qt_plugins" "$root$qt_plugins"
    elves+=("$qt_plugins")
fi
for elf in "${elves[@]}"; do
    ldd "$elf" | awk '/=> \//{print $3} /^\t\/lib/{print $1}'
done | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done

cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
case $serio_raw in
*.xz) xz -dc "$serio_raw" >"$root/serio_raw.ko" ;;
*.zst) zstd -qdc "$serio_raw" >"$root/serio_raw.ko" ;;
*) cp "$serio_raw" "$root/serio_raw.ko" ;;
esac
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' \
    >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
cp "$top/scripts/kernel-test-guest.sh" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

accel=tcg
[ "${TASTRA_QEMU_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && accel=kvm
failed=0
for mode in translated direct; do
    params="console=ttyS0 quiet loglevel=3 panic=-1 log_buf_len=4M i8042.debug=1 tastra.mode=$mode"
    [ $mode = direct ] && params="$params i8042.direct=1"
    # The guest's lines of interest start with PASS or FAIL; it ends with END.
    timeout 150 qemu-system-x86_64 -machine pc -accel $accel -m 1024 -smp 1 -nographic \
        -no-reboot -kernel "$kernel" -initrd "$work/initrd.cpio" -append "$params" \
        </dev/null >"$work/$mode.log" 2>&1 || true
    tr -d '\r' <"$work/$mode.log" | grep -E '^(PASS|FAIL) |^    [|] ' | sed "s/^/$mode: /" || true
    if grep -q '^FAIL ' "$work/$mode.log" || ! grep -q '^END' "$work/$mode.log"; then
        failed=1
        grep -q '^END' "$work/$mode.log" || {
            echo "$mode: FAIL the guest did not finish; its console:"
            tr -d '\r' <"$work/$mode.log" | tail -n 30
        }
    fi
done
if [ $failed -ne 0 ]; then
    echo "kernel-test: FAILED"
    exit 1
fi
echo "kernel-test: all passed ($kernel, $accel)"
