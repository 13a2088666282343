#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the suite needs and does nothing when they are all there already.
#
#   scripts/setup.sh [--run] [PACKAGE...]
#
# Without --run: what it takes to build, test and run everything (the tests, the fuzz targets,
# the bridge's firmware and simulated board, the kernel test in QEMU). With --run: only what the
# programs need to build and run (scripts/run.sh). Packages named as arguments are added
# (scripts/package.sh adds its own).
set -euo pipefail

# To build the programs and run them (Qt's platform plugins come with qt6-base-dev; the window
# icon's sizes are drawn from its SVG by rsvg-convert; libssl-dev gives tastra libcrypto's SHA-256;
# the windows' translations are built with lrelease (qt6-l10n-tools) through the CMake package
# of qt6-tools-dev, and Qt's own, for its buttons and file dialogs, are qt6-translations-l10n).
run=(g++ cmake ninja-build pkg-config qt6-base-dev libxkbcommon-dev libcli11-dev
    nlohmann-json3-dev libssl-dev fonts-dejavu-core librsvg2-bin
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n)
# To build and run the tests, the fuzz targets, the formatting check and the checks of the
# installed files; the bridge's firmware and its simulated board; the kernel test.
more=(clang libclang-rt-14-dev clang-format git libgtest-dev libgmock-dev
    desktop-file-utils man-db appstream libxml2-utils shared-mime-info
    gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev avrdude
    qemu-system-x86 linux-image-amd64 busybox-static cpio)

packages=("${run[@]}")
if [ "${1:-}" = --run ]; then
    shift
else
    packages+=("${more[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "setup: updating the package lists" >&2
$sudo apt-get update -qq
echo "setup: installing ${missing[*]} and what they need" >&2
# Without an fsync for every file unpacked (a third of the time on a fresh machine): a crash in
# the middle is mended by installing again.
$sudo apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
    "${missing[@]}" >/dev/null
