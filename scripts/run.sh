#!/usr/bin/env bash
# Set-up, build, and the main job on this machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
exec "$top/scripts/demo.sh"
