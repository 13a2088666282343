#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run, and those named as
# arguments (scripts/package.sh adds its own); does nothing when they are all there already.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format git
    qt6-base-dev libxkbcommon-dev fonts-dejavu-core
    libgtest-dev libgmock-dev
    libcli11-dev nlohmann-json3-dev
    desktop-file-utils man-db librsvg2-bin
    gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev avrdude
    qemu-system-x86 linux-image-amd64 busybox-static cpio
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
