#!/usr/bin/env bash
# Builds and runs the benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
bench="${TASTRA_BUILD:-$top/build}/bench"
"$bench/station_bench"
"$bench/padlink_start_bench"
"$bench/padlink_job_bench"
"$bench/serio_job_bench"
"$bench/padlink_idle_bench"
"$bench/client_job_bench"
