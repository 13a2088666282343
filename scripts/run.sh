#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# From a fresh clone to the main job (scripts/demo.sh), saying what it does at each step:
#   1. installs the Debian packages the programs need, not the tests' toolchains;
#   2. configures build/ (or $TASTRA_BUILD) unless it is configured already: without the tests,
#      unoptimised and without debugging information, the quickest build there is (the jobs run
#      at the keypad's pace all the same); scripts/build.sh, which test.sh runs, configures
#      such a folder again for the tests;
#   3. builds what the main job runs: with a display the four programs and their companions,
#      else tastra and the Padlink it starts;
#   4. runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_BUILD:-$top/build}
source "$top/scripts/windows.sh"
start=$SECONDS
say() { printf 'run.sh: [%3ds] %s\n' $((SECONDS - start)) "$*"; }

say "1/4 the Debian packages the programs need (scripts/setup.sh --run)"
"$top/scripts/setup.sh" --run
if [ -f "$build/build.ninja" ]; then
    say "2/4 $build is configured already"
else
    say "2/4 configuring $build: the programs only, unoptimised (CMake, Ninja)"
    mkdir -p "$build"
    if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
        >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        exit 1
    fi
fi
if shows_windows; then
    say "3/4 building Padlink, tastra, Mirrorpad, Factorypad and their companions ($(nproc) jobs)"
    targets=(programs)
else
    say "3/4 building tastra and Padlink, which the job without a display runs ($(nproc) jobs)"
    targets=(tastra Padlink)
fi
cmake --build "$build" --target "${targets[@]}" -- -j"$(nproc)"
say "4/4 the main job (scripts/demo.sh)"
exec "$top/scripts/demo.sh"
