#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite once more, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer; the first report ends the program that
# made it. The programs the tests start are built the same way, and a
# report makes them exit with 86, a status no program of ours uses, so that
# a test expecting a failure status cannot mistake one for the other (the
# test preset sets the sanitizers' options).
set -euo pipefail
source "$(dirname "$0")/install.sh"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v clang++-14 >/dev/null || need+=(clang-14)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v strace >/dev/null || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake --preset sanitize
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"
