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

ci_need cmake cmake
ci_need "$target-g++" "g++-$target"
ci_need /usr/src/googletest/googletest/CMakeLists.txt googletest
ci_need mandoc mandoc
ci_install_needed

cmake --preset "$machine"
cmake --build --preset "$machine" -j "$(nproc)"
ctest --preset "$machine" -j "$(nproc)"
echo "Why the cases that ctest lists as skipped could not run on $target:"
grep -h -B1 '^\[  SKIPPED \] .* ms)$' "build-$machine/Testing/Temporary/LastTest.log" | grep -v '^--$' || echo "(none skipped)"
