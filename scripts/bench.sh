#!/usr/bin/env bash
# Builds and runs the benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
bin="${TASTRA_BUILD:-$top/build}/bin"
"$bin/station_bench"
"$bin/padlink_start_bench"
