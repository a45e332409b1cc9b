#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark driver builds with warnings as errors; it is never run here
# (bench/run runs it by hand). About 15 seconds.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
# The baseline of the folder of many files, and the option it is run with.
command -v rsync >/dev/null || need+=(rsync)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake -S . -B build-bench-ci -DCMAKE_BUILD_TYPE=Release -DKTF_BUILD_TESTS=OFF -DKTF_BUILD_BENCH=ON -DKTF_WARNINGS_AS_ERRORS=ON
cmake --build build-bench-ci -j "$(nproc)" --target ktfbench
rsync --help | grep -- --fsync >/dev/null || { echo "rsync has no --fsync: the benchmark's baseline cannot run" >&2; exit 1; }
