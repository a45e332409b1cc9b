#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux build with warnings as errors and the whole test suite, by the
# test command of the README; then a build without GoogleTest.
set -euo pipefail
source "$(dirname "$0")/install.sh"

ci_need cmake cmake
ci_need g++ g++
ci_need mandoc mandoc
ci_need /usr/include/gtest/gtest.h libgtest-dev
ci_need strace strace
# The JSON report read back by Python's parser, and the README's jq line.
ci_need python3 python3
ci_need jq jq
# The transaction tests: a power cut (xfs_io), access control lists
# (setfacl), capabilities (setcap) and FAT through FUSE.
ci_need xfs_io xfsprogs
ci_need setfacl acl
ci_need setcap libcap2-bin
ci_need fusefat fusefat
ci_need mkfs.fat dosfstools
# Network shares, modelled by the tests' own FUSE file system.
ci_need pkg-config pkg-config
ci_need /usr/include/fuse/fuse.h libfuse-dev
ci_need fusermount fuse
ci_install_needed

cmake --preset default && cmake --build --preset default -j "$(nproc)" && ctest --preset default -j "$(nproc)"

# Without GoogleTest the build leaves the tests out, says why, and builds
# the programs and the sample all the same; the programs list its objects.
notests=build-notests
rm -rf "$notests"
mkdir "$notests"
cmake -S . -B "$notests" -DKTF_WARNINGS_AS_ERRORS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$notests/configure.log" 2>&1 ||
  { cat "$notests/configure.log"; echo "FAIL: the build does not configure without GoogleTest"; exit 1; }
grep -q 'The test suite is off: GoogleTest was not found' "$notests/configure.log" ||
  { cat "$notests/configure.log"; echo "FAIL: configure does not say that the tests are off without GoogleTest"; exit 1; }
cmake --build "$notests" -j "$(nproc)"
[ ! -e "$notests/CTestTestfile.cmake" ] || { echo "FAIL: a build without GoogleTest has tests"; exit 1; }
list=$("$notests/ktfinfo" -l "$notests/sample.ktf")
grep -q '^     5      6      4  KTMTileExport         180$' <<<"$list" ||
  { echo "FAIL: the build without GoogleTest lists no objects of its sample"; exit 1; }
# makesample takes no option, and writes nothing for one.
status=0
(cd "$notests" && ./makesample --help 2>/dev/null) || status=$?
[ "$status" = 2 ] && [ ! -e "$notests/--help" ] ||
  { echo "FAIL: makesample --help ends with $status or writes a file"; exit 1; }
echo "the build without GoogleTest: tests off, programs and sample built"
