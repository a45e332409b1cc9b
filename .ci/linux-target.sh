#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build for another Linux machine with Debian's cross compiler for TARGET,
# by the preset of its machine (the toolchain file cmake/TARGET.cmake, in
# build-MACHINE/, with warnings as errors), then the whole test suite and
# the reasons of the tests that could not run there. The steps that call
# it install what their machine needs beyond this.
#   linux-target.sh TARGET
set -euo pipefail
source "$(dirname "$0")/install.sh"
target=$1
machine=${target%%-*}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v "$target-g++" >/dev/null || need+=("g++-$target")
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || need+=(googletest)
command -v mandoc >/dev/null || need+=(mandoc)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake --preset "$machine"
cmake --build --preset "$machine" -j "$(nproc)"
ctest --preset "$machine" -j "$(nproc)"
echo "Why the cases that ctest lists as skipped could not run on $target:"
grep -h -B1 '^\[  SKIPPED \] .* ms)$' "build-$machine/Testing/Temporary/LastTest.log" | grep -v '^--$' || echo "(none skipped)"
