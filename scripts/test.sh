#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Set-up, build and tests. Without arguments: the whole run, as CI does it (the formatting check,
# the fuzz targets, every test). With arguments: only the tests that ctest selects with them
# (for example -R Station), no fuzzing and no formatting check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
"$top/scripts/setup.sh"
setup=$((SECONDS - start))
"$top/scripts/build.sh"
build=$((SECONDS - start - setup))
if [ $# -eq 0 ]; then
    "$top/scripts/format.sh" --check
    # Fuzzing first, so that the test summary stays the last thing printed.
    "$top/scripts/fuzz.sh"
    fuzz=$((SECONDS - start - setup - build))
    echo "test.sh: set-up ${setup}s, build ${build}s, format check and fuzz ${fuzz}s; tests follow"
fi
cd "${TASTRA_BUILD:-$top/build}"
# Twice as many tests as processors: the real-time tests spend their time waiting at the
# keypad's pace, not computing. A test that fails is run once more, and its first failure stays
# in the output: a few real-time process tests have failed once in a full run on a loaded
# two-core machine and never when run again; the likeliest cause (a message lost while Padlink's
# window was being made) is mended in the station, and the rerun stays until that is proven.
ctest --output-on-failure -j"$(($(nproc) * 2))" --repeat until-pass:2 "$@"
