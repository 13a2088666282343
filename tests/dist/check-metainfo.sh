#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what software centres read of the programs, as CMake configured it: each metainfo file
# valid under appstreamcli's strictest rules (no network), its release the newest version of
# debian/changelog, and its launchable a desktop entry of the suite. Exits 77 (skipped) when
# appstreamcli is not installed.
# Usage: check-metainfo.sh SOURCE_DIR BUILD_DIST_DIR
set -euo pipefail
source=$1
built=$2
if ! command -v appstreamcli >/dev/null; then
    echo "appstreamcli is missing (apt-get install appstream): the metainfo files are not checked"
    exit 77
fi
version=$(sed -n '1s/^tastra (\([^)]*\)).*/\1/p' "$source/debian/changelog")
status=0
found=0
for file in "$built"/*.metainfo.xml; do
    found=$((found + 1))
    if ! out=$(appstreamcli validate --pedantic --no-net "$file" 2>&1); then
        echo "$file: $out"
        status=1
    fi
    if ! grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"/>" "$file"; then
        echo "$file: no release $version with a date: $(grep '<release ' "$file")"
        status=1
    fi
    entry=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$file")
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$file")
    if [ "$entry" != "$id.desktop" ] || [ ! -f "$source/dist/$entry" ]; then
        echo "$file: its launchable '$entry' is not the desktop entry $id.desktop of dist/"
        status=1
    fi
done
if [ "$found" -ne 2 ]; then
    echo "$built: $found metainfo files, one for each of Mirrorpad and Factorypad expected"
    status=1
fi
exit $status
