#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark driver builds with warnings as errors; it is never run here
# (bench/run runs it by hand). About 15 seconds.
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need g++ g++
# The baseline of the folder of many files, and the option it is run with.
ci_need rsync rsync
ci_install_needed

cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
rsync --help | grep -- --fsync >/dev/null || { echo "rsync has no --fsync: the benchmark's baseline cannot run" >&2; exit 1; }
