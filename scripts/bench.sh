#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${TASTRA_BUILD:-$top/build}"
"$top/scripts/build.sh" >/dev/null
# The benchmarks are out of the default build: turn them on in this build folder.
cmake -S "$top" -B "$build" -DTASTRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -- -j"$(nproc)" >/dev/null
bench="$build/bench"
"$bench/station_bench"
"$bench/padlink_start_bench"
"$bench/padlink_job_bench"
"$bench/serio_job_bench"
"$bench/padlink_idle_bench"
"$bench/client_job_bench"
