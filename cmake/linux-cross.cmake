# SPDX-License-Identifier: MIT
# What the toolchain files for other Linux machines share: Debian's cross
# compiler for KTF_CROSS_PREFIX, its libraries and headers only, and
# programs linked statically so that they need nothing of the target's at
# run time.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KTF_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KTF_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KTF_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
