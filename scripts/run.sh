#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# From a fresh clone to the main job, saying what it does at each step: installs the Debian
# packages the programs need (not the tests' toolchains), configures build/ (or $TASTRA_BUILD)
# without the tests unless it is configured already, builds only the programs and their
# companions, and runs the main job (scripts/demo.sh). scripts/test.sh configures the same
# folder again with the tests when it needs them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_BUILD:-$top/build}
start=$SECONDS
say() { printf 'run.sh: [%3ds] %s\n' $((SECONDS - start)) "$*"; }

say "1/4 the Debian packages the programs need (scripts/setup.sh --run)"
"$top/scripts/setup.sh" --run
if [ -f "$build/build.ninja" ]; then
    say "2/4 $build is configured already"
else
    say "2/4 configuring $build without the tests (CMake, Ninja)"
    mkdir -p "$build"
    if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        exit 1
    fi
fi
say "3/4 building Padlink, tastra, Mirrorpad, Factorypad and their companions ($(nproc) jobs)"
cmake --build "$build" --target programs -- -j"$(nproc)"
say "4/4 the main job (scripts/demo.sh)"
exec "$top/scripts/demo.sh"
