#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures (once) and builds the whole suite with its tests into build/ (or $TASTRA_BUILD). A
# build folder that scripts/run.sh configured for the programs alone is configured again, with
# the tests and the build type RelWithDebInfo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_BUILD:-$top/build}
if [ ! -f "$build/build.ninja" ] || grep -qx 'BUILD_TESTING:BOOL=OFF' "$build/CMakeCache.txt"; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        >/dev/null
fi
cmake --build "$build" -- -j"$(nproc)"
