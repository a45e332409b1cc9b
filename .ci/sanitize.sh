#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite once more, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer; the first report ends the program that
# made it. The programs the tests start are built the same way, and a
# report makes them exit with 86, a status no program of ours uses, so that
# a test expecting a failure status cannot mistake one for the other.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v clang++-14 >/dev/null || need+=(clang-14)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v strace >/dev/null || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DKTF_WARNINGS_AS_ERRORS=ON "-DCMAKE_CXX_FLAGS=$flags -O1" "-DCMAKE_EXE_LINKER_FLAGS=$flags"
cmake --build build-sanitize -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
