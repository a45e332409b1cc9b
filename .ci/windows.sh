#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build, cross-compiled with mingw-w64 and linked statically,
# with the whole test suite run under Wine. About two minutes on two cores,
# most of it building GoogleTest and the first start of Wine.
set -euo pipefail
source "$(dirname "$0")/install.sh"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine wine64)
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || need+=(googletest)
# mandoc renders the pages as the text manuals of the .zip.
command -v mandoc >/dev/null || need+=(mandoc)
# script(1) lends the console cases a terminal.
command -v script >/dev/null || need+=(bsdutils)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

# A Wine of our own for this run, silent, removed at the end.
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# The first start sets the prefix up; the tests should not pay for it.
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
ctest --preset windows -j "$(nproc)"
