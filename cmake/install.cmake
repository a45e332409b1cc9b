# What `cmake --install` puts where, and the packages that cpack makes of
# it: a .deb on Debian, a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
  # Unzipped, the folder holds the programs and a README, and nothing else.
  install(TARGETS ktfcomp ktfinfo RUNTIME DESTINATION .)
  configure_file(doc/README-windows.txt README.txt NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
else()
  install(TARGETS ktfcomp ktfinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The pages go compressed where gzip is at hand, as Debian keeps them;
  # -n leaves out the time, so that a build makes the same bytes again.
  find_program(GZIP_EXECUTABLE gzip)
  set(pages)
  foreach(page ktfcomp.1 ktfinfo.1)
    if(GZIP_EXECUTABLE)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${GZIP_EXECUTABLE} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page} > ${page}.gz
        DEPENDS doc/${page} VERBATIM)
      list(APPEND pages ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    else()
      list(APPEND pages ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page})
    endif()
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(KTF_PACKAGE_MAINTAINER "KTF tools developers <ktftools@example.org>"
  CACHE STRING "The maintainer that the packages name")
set(CPACK_PACKAGE_NAME ktftools)
set(CPACK_PACKAGE_VENDOR "KTF tools developers")
set(CPACK_PACKAGE_CONTACT "${KTF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compact and inspect KTF tile object files")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Two console utilities for KTF object files, the files in which tile"
  "graphics are kept as objects together with a record of the program that"
  "produced them. ktfcomp compacts object files, keeping a .BAK backup of"
  "each; ktfinfo prints basic information, a summary, a table of all objects"
  "or a full report on one file.")
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries that the programs link, as dpkg-shlibdeps finds them;
  # none for a static build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
