#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzz targets: built with clang, libFuzzer and the sanitizers, the
# committed corpus replayed, then each target fuzzed for a short bounded
# time (KTF_FUZZ_SECONDS, 60 by default) on a copy of its corpus. Any
# crash, leak, timeout, sanitizer report or broken property fails the step;
# the input that caused it is left in build-fuzz/artifacts/.
set -euo pipefail
source "$(dirname "$0")/install.sh"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v clang++-14 >/dev/null || need+=(clang-14)
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

seconds="${KTF_FUZZ_SECONDS:-60}"
options=(-malloc_limit_mb=64 -timeout=10 -max_len=140000)
mkdir -p build-fuzz/artifacts
for target in compact info; do
  echo "--- $target: replaying fuzz/corpus/$target"
  build-fuzz/${target}_fuzz "${options[@]}" -runs=0 "fuzz/corpus/$target"
  echo "--- $target: fuzzing for $seconds s"
  work=$(mktemp -d)
  cp "fuzz/corpus/$target"/* "$work"/
  build-fuzz/${target}_fuzz "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/ "$work"
  rm -rf "$work"
done
