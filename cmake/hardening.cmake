# SPDX-License-Identifier: MIT
# The hardening of Debian's packages, on every POSIX build but the ones
# under the sanitizers (which check the same faults better): the stack
# protector, stack clash protection and control-flow protection where the
# compiler has them, checked string and memory calls where the sizes are
# known (optimized builds only, and only when the user's flags choose no
# level of their own), and relocations read-only from the start.
#
# Ours come first on the command line and the user's CXXFLAGS and LDFLAGS
# (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS) after them, so that a user's
# -fno-stack-protector, say, has the last word.
include(CheckCXXCompilerFlag)

if(MSVC OR WIN32 OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

set(ktf_hardening "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KTF_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    string(APPEND ktf_hardening " ${flag}")
  endif()
endforeach()
string(STRIP "${ktf_hardening} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)

if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  # -U first, for a compiler that sets a level of its own.
  add_compile_options("$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

string(STRIP "-Wl,-z,relro -Wl,-z,now ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
