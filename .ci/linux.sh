#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux build with warnings as errors and the whole test suite, by the
# test command of the README.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v mandoc >/dev/null || need+=(mandoc)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v strace >/dev/null || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake -S . -B build -DKTF_WARNINGS_AS_ERRORS=ON && cmake --build build -j "$(nproc)" && ctest --test-dir build --output-on-failure
