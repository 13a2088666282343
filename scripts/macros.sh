#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the sample factory data files in Macros/ by reading simulated keypads with the real
# Padlink: the demo keypad (58 keys) and a 20-key checkout keypad programmed here. Run it again
# when the data file layout changes; the files it writes are kept in the repository.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TASTRA_BUILD:-$top/build}
"$top/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/station"
export TASTRA_STATION=$work/station TASTRA_PORT=$work/port TASTRA_UI_LOG=$work/ui.log
# The reads run in a program folder of their own, so that build/bin keeps its working files.
mkdir "$work/bin"
cp "$build/bin/Padlink" "$build/bin/tastra" "$build/bin/ReadTS.txt" "$work/bin/"
tastra=$work/bin/tastra

# The checkout keypad: the digits, Enter and Ctrl+P on its 20 keys, a second layer on Enter.
printf '%s\r\n' 'PS2' 'StartDev' 'ClearBuffer' 'S BE R2 ' 'SetGen 00 05 02 10 02 01 b8' \
    'SetLayer 01' \
    'SetKey 00 00 00 01 02 3d f0 3d b5' 'SetKey 01 00 00 01 02 3e f0 3e b5' \
    'SetKey 02 00 00 01 02 46 f0 46 b5' 'SetKey 08 00 00 01 02 25 f0 25 b5' \
    'SetKey 09 00 00 01 02 2e f0 2e b5' 'SetKey 0a 00 00 01 02 36 f0 36 b5' \
    'SetKey 10 00 00 01 02 16 f0 16 b5' 'SetKey 11 00 00 01 02 1e f0 1e b5' \
    'SetKey 12 00 00 01 02 26 f0 26 b5' 'SetKey 18 00 00 01 02 45 f0 45 b5' \
    'SetKey 19 08 00 01 02 5a f0 5a b5' 'SetLayer 02' 'SetKey 19 00 00 01 02 0d f0 0d b5' \
    'SetLayer 01' 'SetKey 1a 00 00 02 04 14 4d f0 4d f0 14 b5' >"$work/checkout.txt"
"$tastra" keypad list >/dev/null # the port folder with the demo keypad
"$tastra" keypad create checkout --model 2 --from "$work/checkout.txt" >/dev/null

mkdir -p "$top/Macros"
read_into() { # keypad, file in Macros/
    "$tastra" keypad plug "$1" >/dev/null
    "$tastra" read "$work/$2" >/dev/null 2>"$work/read.err" || { cat "$work/read.err" >&2; exit 1; }
    mv "$work/$2" "$top/Macros/$2"
    echo "Macros/$2"
}
read_into demo office-58.TSP
read_into checkout checkout-20.TSP
