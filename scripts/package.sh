#!/usr/bin/env bash
# Builds the Debian package of the suite into build-package/ (or $TASTRA_PACKAGE_BUILD): the
# programs without the tests, installed under /usr and packed by CPack. The package's version is
# the project's, and its dependencies are what dpkg-shlibdeps finds the programs linked against.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" dpkg-dev file
build=${TASTRA_PACKAGE_BUILD:-$top/build-package}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -- -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tastra_*.deb
