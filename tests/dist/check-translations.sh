#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that each translation file holds every text the sources mark, and no text they no longer
# mark: lupdate is run on a copy of it, which must come out unchanged. A text marked since the
# last update would stay in English without a word; the fix is
# `cmake --build build --target translations_lupdate` and translating the new entries.
# Usage: check-translations.sh LUPDATE "OPTIONS" TS_FILE... -- SOURCE...
set -euo pipefail
lupdate=$1
read -r -a options <<<"$2"
shift 2
ts_files=()
while [ "$1" != -- ]; do
    ts_files+=("$1")
    shift
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for ts in "${ts_files[@]}"; do
    copy="$work/$(basename "$ts")"
    cp "$ts" "$copy"
    "$lupdate" -silent "${options[@]}" "$@" -ts "$copy"
    if ! diff -u "$ts" "$copy"; then
        echo "$ts: not up to date with the sources (cmake --build build --target translations_lupdate)"
        status=1
    fi
done
exit $status
