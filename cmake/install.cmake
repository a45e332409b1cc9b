# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the packages that cpack makes of
# it: a .deb on Debian, a .zip on Windows.
include(GNUInstallDirs)

find_program(GZIP_EXECUTABLE gzip)

# The folders that an install makes are the same for every umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Unzipped, the folder holds the programs, a README, the two manual pages
  # as text, the changelog, the licence and the sample file, and nothing
  # else; every text with CR LF line ends. The pages are rendered by mandoc
  # as the build runs, in their Windows form (KTF_WINDOWS_PAGE), with the
  # bold and underline that a terminal would show left out.
  install(TARGETS ktfcomp ktfinfo RUNTIME DESTINATION .)
  configure_file(doc/README-windows.txt README.txt NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(NEWS.md NEWS.txt @ONLY NEWLINE_STYLE CRLF)
  find_program(MANDOC_EXECUTABLE mandoc)
  set(text_pages "")
  if(MANDOC_EXECUTABLE)
    foreach(page ktfcomp ktfinfo)
      add_custom_command(OUTPUT ${page}.txt
        COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC_EXECUTABLE} -DPAGE=${PROJECT_BINARY_DIR}/doc/${page}.1
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${page}.txt -P ${PROJECT_SOURCE_DIR}/cmake/textpage.cmake
        DEPENDS ${PROJECT_BINARY_DIR}/doc/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/textpage.cmake VERBATIM)
      list(APPEND text_pages ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
    endforeach()
  else()
    message(WARNING "mandoc is not installed (on Debian: apt-get install mandoc): "
      "the .zip will carry no manual pages")
  endif()
  add_custom_target(manpages ALL DEPENDS ${text_pages})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${text_pages} ${CMAKE_CURRENT_BINARY_DIR}/NEWS.txt
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  # The sample file, to try the programs on.
  if(TARGET sample)
    install(FILES ${PROJECT_BINARY_DIR}/sample.ktf DESTINATION .)
  endif()
else()
  install(TARGETS ktfcomp ktfinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The pages, the changelog and the README go compressed where gzip is at
  # hand, as Debian keeps them; -n leaves out the name and time, so that a
  # build makes the same bytes again.
  foreach(file doc/ktfcomp.1 doc/ktfinfo.1 generated/changelog README.md)
    get_filename_component(name ${file} NAME)
    if(file STREQUAL "README.md")
      set(input ${PROJECT_SOURCE_DIR}/${file})
    else()
      set(input ${PROJECT_BINARY_DIR}/${file})
    endif()
    if(GZIP_EXECUTABLE)
      add_custom_command(OUTPUT ${name}.gz
        COMMAND ${GZIP_EXECUTABLE} -9nc ${input} > ${name}.gz
        DEPENDS ${input} VERBATIM)
      set(installed_${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    else()
      set(installed_${name} ${input})
    endif()
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${installed_ktfcomp.1} ${installed_ktfinfo.1})
  add_custom_target(changelog ALL DEPENDS ${installed_changelog} ${installed_README.md})
  install(FILES ${installed_ktfcomp.1} ${installed_ktfinfo.1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${installed_README.md} ${installed_changelog} ${KTF_GENERATED_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The sample file, to try the programs on.
  if(TARGET sample)
    install(FILES ${PROJECT_BINARY_DIR}/sample.ktf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  endif()
endif()

set(CPACK_PACKAGE_NAME ktftools)
set(CPACK_PACKAGE_VENDOR "KTF tools developers")
set(CPACK_PACKAGE_CONTACT "${KTF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compact and inspect KTF tile object files")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Two console utilities for KTF object files, the files in which tile"
  "graphics are kept as objects together with a record of the program that"
  "produced them. ktfcomp compacts the object files that names and"
  "patterns match, each name in turn, keeping a .BAK backup of each file;"
  "ktfinfo prints basic information, a summary, a table of all objects or a"
  "full report, as text or JSON, on each file named.")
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

# cpack stamps the packages with the commit's time, and makes no source
# archive: that is the dist target's, from the tracked files alone.
configure_file(cmake/cpack-options.cmake.in CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake)

include(CPack)

# The source archive: the files of the last commit, under the folder
# ktftools-VERSION, with the commit's time.
find_package(Git QUIET)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
    -DSOURCE=${PROJECT_SOURCE_DIR} -DNAME=${PROJECT_NAME}-${PROJECT_VERSION}
    -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz
    -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
  VERBATIM)
