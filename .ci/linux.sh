#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux build with warnings as errors and the whole test suite, by the
# test command of the README.
set -euo pipefail
source "$(dirname "$0")/install.sh"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v mandoc >/dev/null || need+=(mandoc)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v strace >/dev/null || need+=(strace)
# The transaction tests: a power cut (xfs_io), access control lists
# (setfacl), capabilities (setcap) and FAT through FUSE.
command -v xfs_io >/dev/null || need+=(xfsprogs)
command -v setfacl >/dev/null || need+=(acl)
command -v setcap >/dev/null || need+=(libcap2-bin)
command -v fusefat >/dev/null || need+=(fusefat)
command -v mkfs.fat >/dev/null || need+=(dosfstools)
if [ ${#need[@]} -gt 0 ]; then ci_install "${need[@]}"; fi

cmake --preset default && cmake --build --preset default -j "$(nproc)" && ctest --preset default -j "$(nproc)"
