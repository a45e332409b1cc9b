# Cross-compiles for 32-bit x86 Linux with Debian's i686 cross compiler,
# linked statically so that the programs and the tests run directly on an
# x86-64 Linux machine:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KTF_CROSS_PREFIX i686-linux-gnu)
set(CMAKE_C_COMPILER ${KTF_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KTF_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KTF_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
