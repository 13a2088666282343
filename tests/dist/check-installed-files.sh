#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the desktop entries with desktop-file-validate and renders the manual pages with man,
# failing on any warning either gives: a typo there passes every other test unseen. Each page's
# title line carries its release date (YYYY-MM-DD), which man shows in its footer. The type of
# the data files is read by update-mime-database into a folder of its own: .TSP files, in either
# case, must be of the type that Mirrorpad's entry opens.
# Usage: check-installed-files.sh SOURCE_DIST_DIR BUILD_DIST_DIR
set -euo pipefail
source=$1
built=$2
status=0
for entry in "$source"/*.desktop; do
    if ! out=$(desktop-file-validate "$entry" 2>&1) || [ -n "$out" ]; then
        echo "$entry: $out"
        status=1
    fi
done
for page in "$built"/*.1; do
    if ! grep -Eq '^\.TH [A-Z]+ 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$page"; then
        echo "$page: no date in its title line: $(grep '^\.TH' "$page")"
        status=1
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    if [ -n "$warnings" ] || [ -z "$(MANWIDTH=80 man -l "$page" 2>/dev/null)" ]; then
        echo "$page: ${warnings:-renders nothing}"
        status=1
    fi
done
xml="$source/tastra.xml"
if ! out=$(xmllint --noout "$xml" 2>&1); then
    echo "$xml: $out"
    status=1
fi
mime=$(mktemp -d)
trap 'rm -rf "$mime"' EXIT
mkdir -p "$mime/mime/packages"
cp "$xml" "$mime/mime/packages/"
if ! out=$(XDG_DATA_HOME="$mime" update-mime-database "$mime/mime" 2>&1) || [ -n "$out" ]; then
    echo "$xml: update-mime-database: $out"
    status=1
fi
type=$(sed -n 's|^MimeType=\(.*\);$|\1|p' "$source/org.tastra.Mirrorpad.desktop")
if [ -z "$type" ] || ! grep -qx "[0-9]*:$type:\*\.tsp" "$mime/mime/globs2" ||
    [ "$(sed -n "s|^$type \(.*\)|\1|p" "$mime/mime/subclasses")" != text/plain ]; then
    echo "$xml: .TSP files are not of the type '$type' that Mirrorpad opens, a kind of text"
    status=1
fi
# Where xdg-utils is installed, the desktop's own query says the same.
if command -v xdg-mime >/dev/null; then
    touch "$mime/KEYS.TSP" "$mime/keys.tsp"
    for file in "$mime/KEYS.TSP" "$mime/keys.tsp"; do
        got=$(XDG_DATA_HOME="$mime" XDG_DATA_DIRS="$mime:/usr/share" xdg-mime query filetype "$file" 2>&1 || true)
        if [ "$got" != "$type" ]; then
            echo "$file: xdg-mime gives '$got', not '$type'"
            status=1
        fi
    done
fi
exit $status
