#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of the suite the Debian way (debian/, debhelper, dpkg-buildpackage)
# into build-package/ (or $TASTRA_PACKAGE_BUILD): tastra_<version>_<arch>.deb and its debugging
# symbols, tastra-dbgsym_<version>_<arch>.deb. The tree is copied there first, since
# dpkg-buildpackage leaves its results beside the tree it builds. Then lintian checks the
# packages (any error or warning fails) and hardening-check each program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_PACKAGE_BUILD:-$top/build-package}
say() { printf 'package.sh: %s\n' "$*"; }

# The packaging tools, and the build dependencies of debian/control beyond what the programs
# need (dpkg-buildpackage refuses to start when one is missing).
"$top/scripts/setup.sh" --run debhelper dpkg-dev lintian devscripts \
    gcc-avr avr-libc binutils-avr libsimavr-dev libelf-dev

# The package's version is the project's.
project=$(sed -n 's/^project(Tastra VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
package=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [ "$project" != "$package" ]; then
    echo "package.sh: debian/changelog is at $package, CMakeLists.txt at $project: add an entry" \
        "for $project (dch -v $project)" >&2
    exit 1
fi

rm -rf "$build"
mkdir -p "$build/tastra-$project"
tar -C "$top" --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . |
    tar -C "$build/tastra-$project" -xf -
say "building tastra $project in $build (log: $build/build.log)"
if ! (cd "$build/tastra-$project" && dpkg-buildpackage -us -uc -b -J"$(nproc)") \
    >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log" >&2
    exit 1
fi
debs=("$build"/tastra_*.deb "$build"/tastra-dbgsym_*.deb)
ls -l "${debs[@]}"

say "lintian"
lintian --fail-on error,warning "${debs[@]}"
# Control-flow protection (CET) is no hardening flag of Debian 12, and no program can have it
# there: the C library's start files carry no CET property. The rest must hold.
say "hardening-check"
for program in "$build/tastra-$project"/debian/tastra/usr/bin/*; do
    hardening-check --nocfprotection "$program"
done
