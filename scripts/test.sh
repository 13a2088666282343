#!/usr/bin/env bash
# Set-up, build, and the whole test suite. Extra arguments go to ctest (for example -R Station).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
"$top/scripts/setup.sh"
setup=$((SECONDS - start))
"$top/scripts/build.sh"
build=$((SECONDS - start - setup))
# Fuzzing first, so that the test summary stays the last thing printed.
"$top/scripts/fuzz.sh"
fuzz=$((SECONDS - start - setup - build))
echo "test.sh: set-up ${setup}s, build ${build}s, fuzz ${fuzz}s; tests follow"
cd "${TASTRA_BUILD:-$top/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
