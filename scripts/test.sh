#!/usr/bin/env bash
# Set-up, build, and the whole test suite. Extra arguments go to ctest (for example -R Station).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
# Fuzzing first, so that the test summary stays the last thing printed.
"$top/scripts/fuzz.sh"
cd "${TASTRA_BUILD:-$top/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
