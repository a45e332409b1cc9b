# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model), linked statically so that each .exe runs alone, and runs
# the test programs under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KTF_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KTF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KTF_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KTF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KTF_WINE NAMES wine wine64)
if(KTF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KTF_WINE})
endif()
