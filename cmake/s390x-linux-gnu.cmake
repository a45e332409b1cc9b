# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit big-endian IBM Z Linux with Debian's s390x cross
# compiler, linked statically, and runs the programs and the tests under
# qemu's user-mode emulator (Debian's qemu-user-static), named explicitly so
# that the system need not have it registered:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KTF_CROSS_PREFIX s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

find_program(KTF_QEMU NAMES qemu-s390x-static qemu-s390x)
if(KTF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KTF_QEMU})
endif()
