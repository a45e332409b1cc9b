# Cross-compiles for 64-bit big-endian IBM Z Linux with Debian's s390x cross
# compiler, linked statically, and runs the programs and the tests under
# qemu's user-mode emulator (Debian's qemu-user-static), explicitly, so that
# no binfmt registration is needed:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(KTF_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${KTF_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KTF_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KTF_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(KTF_QEMU NAMES qemu-s390x-static qemu-s390x)
if(KTF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KTF_QEMU})
endif()
