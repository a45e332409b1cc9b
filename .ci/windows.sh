#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build, cross-compiled with mingw-w64 and linked statically,
# with the whole test suite run under Wine, the fault table through the
# table of system calls included (its four kinds of fault side by side,
# about two minutes of the run on two cores).
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
ci_need wine wine wine64
ci_need /usr/src/googletest/googletest/CMakeLists.txt googletest
# mandoc renders the pages as the text manuals of the .zip.
ci_need mandoc mandoc
# script(1) lends the console cases a terminal.
ci_need script bsdutils
ci_install_needed

# A Wine of our own for this run, silent, removed at the end.
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# The first start sets the prefix up; the tests should not pay for it.
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
ctest --preset windows -j "$(nproc)"
