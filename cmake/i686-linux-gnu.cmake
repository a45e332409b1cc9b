# SPDX-License-Identifier: MIT
# Cross-compiles for 32-bit x86 Linux with Debian's i686 cross compiler,
# linked statically so that the programs and the tests run directly on an
# x86-64 Linux machine:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KTF_CROSS_PREFIX i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
