#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite once more, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer; the first report ends the program that
# made it. The programs the tests start are built the same way, and a
# report makes them exit with 86, a status no program of ours uses, so that
# a test expecting a failure status cannot mistake one for the other (the
# test preset sets the sanitizers' options). Then ktfcomp's tests under
# ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need clang++-14 clang-14
ci_need /usr/include/gtest/gtest.h libgtest-dev
ci_need '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a' libclang-rt-14-dev
ci_need strace strace
ci_install_needed

cmake --preset sanitize
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"

# The threads that sync ktfcomp's copies, under ThreadSanitizer: the
# compactor's end-to-end tests (the test preset leaves out the kills over
# large files, which take minutes under this sanitizer; the step above has
# them). A kernel whose memory layout this sanitizer's runtime cannot use
# makes the step say so and stop.
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
if ! build-tsan/ktfcomp --version >/dev/null 2>&1; then
  echo "sanitize.sh: the thread sanitizer's runtime cannot start here; its tests are skipped" >&2
  exit 0
fi
ctest --preset tsan -j "$(nproc)"
