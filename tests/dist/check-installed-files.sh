#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the desktop entries with desktop-file-validate and renders the manual pages with man,
# failing on any warning either gives: a typo there passes every other test unseen. Each page's
# title line carries its release date (YYYY-MM-DD), which man shows in its footer.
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
exit $status
