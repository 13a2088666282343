#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/ and runs each for a short while ($TASTRA_FUZZ_SECONDS, default 10) from its seeds in
# tests/fuzz/corpus/<target>/. A crash or sanitizer report fails the script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_FUZZ_BUILD:-$top/build-fuzz}
seconds=${TASTRA_FUZZ_SECONDS:-10}
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTASTRA_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_targets -- -j"$(nproc)" >/dev/null
for target in "$build"/fuzz/*_fuzz; do
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds="$top/tests/fuzz/corpus/$name"
    [ -d "$seeds" ] && cp "$seeds"/* "$work"/ 2>/dev/null || true
    if ! "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
        -artifact_prefix="$build/" "$work" >"$build/$name.log" 2>&1; then
        tail -40 "$build/$name.log"
        echo "fuzz: $name failed (log: $build/$name.log)" >&2
        rm -rf "$work"
        exit 1
    fi
    echo "fuzz: $name ran ${seconds}s, $(grep -c . <(ls "$work")) inputs in corpus"
    rm -rf "$work"
done
