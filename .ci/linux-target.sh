#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build for another Linux machine with Debian's cross compiler for TARGET
# and the toolchain file cmake/TARGET.cmake, in build-MACHINE/, with warnings
# as errors, then the whole test suite and the list of the tests that could
# not run there, each with its reason. The steps that call it install what
# their machine needs beyond this.
#   linux-target.sh TARGET
set -euo pipefail
target=$1
build=build-${target%%-*}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v "$target-g++" >/dev/null || need+=("g++-$target")
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || need+=(googletest)
command -v mandoc >/dev/null || need+=(mandoc)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$target.cmake" -DKTF_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
echo "Skipped on $target:"
grep -h -B1 '^\[  SKIPPED \] .* ms)$' "$build/Testing/Temporary/LastTest.log" || echo "nothing"
