#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzz targets: built with clang, libFuzzer and the sanitizers, the
# committed corpus replayed, then each target fuzzed for a short bounded
# time (KTF_FUZZ_SECONDS, 60 by default) on a copy of its corpus. Any
# crash, leak, timeout, sanitizer report or broken property fails the step;
# the input that caused it is left in build-fuzz/artifacts/.
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need clang++-14 clang-14
ci_need '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' libclang-rt-14-dev
ci_install_needed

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
