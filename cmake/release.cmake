# SPDX-License-Identifier: MIT
# The release that a build makes: its version is project()'s and nothing
# else's, its date is the one of that version's entry in NEWS.md, and the
# packages are stamped with the time of the commit that the sources are.
# From these it makes the version header of the programs, the manual
# pages, the Debian changelog and copyright file and, on Windows, the
# version resources of the programs.

set(KTF_PACKAGE_MAINTAINER "KTF tools developers <ktftools@example.org>"
  CACHE STRING "The maintainer that the packages name")
set(KTF_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# A date of NEWS.md, YEAR-MONTH-DAY, as the pages and the changelog write
# it: "December 22, 2026" and "Tue, 22 Dec 2026 00:00:00 +0000".
function(ktf_format_date year month day out_page out_changelog)
  set(months January February March April May June July August September October November December)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  # Sakamoto's rule for the day of the week, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month} - 1")
  list(GET months ${m} month_name)
  list(GET offsets ${m} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekdays ${weekday} weekday_name)
  string(SUBSTRING "${month_name}" 0 3 month_short)
  math(EXPR day_number "${day}")
  set(${out_page} "${month_name} ${day_number}, ${year}" PARENT_SCOPE)
  set(${out_changelog} "${weekday_name}, ${day} ${month_short} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# NEWS.md in the form of a Debian changelog: each entry "## VERSION (DATE)"
# becomes one, its list items the changelog's, and the entry of this
# version gives the release date.
file(READ ${PROJECT_SOURCE_DIR}/NEWS.md news)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md)
string(REPLACE "\r" "" news "\n${news}")
set(KTF_CHANGELOG "")
set(KTF_RELEASE_DATE "")
while(TRUE)
  string(FIND "${news}" "\n## " at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + 4")
  string(SUBSTRING "${news}" ${at} -1 news)
  string(FIND "${news}" "\n## " next)
  string(SUBSTRING "${news}" 0 ${next} entry)
  if(NOT entry MATCHES "^([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)\n(.*)$")
    string(REGEX MATCH "^[^\n]*" heading "${entry}")
    message(FATAL_ERROR "NEWS.md: the heading \"## ${heading}\" is not \"## VERSION (YEAR-MONTH-DAY)\"")
  endif()
  set(entry_version ${CMAKE_MATCH_1})
  set(items "\n${CMAKE_MATCH_5}")
  ktf_format_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} page_date changelog_date)
  if(entry_version STREQUAL PROJECT_VERSION)
    set(KTF_RELEASE_DATE "${page_date}")
  endif()
  # Markdown's "- " items and their indented lines, as a changelog's
  # "  * " items, without the code marks.
  string(REGEX REPLACE "\n- " "\n  * " items "${items}")
  string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" items "${items}")
  string(REPLACE "`" "" items "${items}")
  string(STRIP "${items}" items)
  if("\n  ${items}" MATCHES "\n[^ \n]")
    message(FATAL_ERROR "NEWS.md: the entry of ${entry_version} holds a line that is "
      "neither a list item nor part of one")
  endif()
  string(APPEND KTF_CHANGELOG
    "${PROJECT_NAME} (${entry_version}) unstable; urgency=medium\n\n"
    "  ${items}\n\n"
    " -- ${KTF_PACKAGE_MAINTAINER}  ${changelog_date}\n\n")
endwhile()
if(NOT KTF_RELEASE_DATE)
  message(FATAL_ERROR "NEWS.md has no entry for version ${PROJECT_VERSION}: "
    "add one under the heading \"## ${PROJECT_VERSION} (YEAR-MONTH-DAY)\"")
endif()
string(STRIP "${KTF_CHANGELOG}" KTF_CHANGELOG)
file(WRITE ${KTF_GENERATED_DIR}/changelog "${KTF_CHANGELOG}\n")

# The time of the packages' files: SOURCE_DATE_EPOCH when it is set, else
# the time of the last commit, which a source archive carries in
# cmake/source-date-epoch. Without any, the packages carry the time they
# are made at.
set(KTF_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KTF_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE KTF_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit configures the build again, for its own time.
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(name HEAD ${branch} packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${name}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      get_filename_component(path "${path}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS "${path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
  endif()
else()
  file(READ ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch KTF_SOURCE_DATE_EPOCH)
  string(STRIP "${KTF_SOURCE_DATE_EPOCH}" KTF_SOURCE_DATE_EPOCH)
endif()
if(NOT KTF_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "No commit time for these sources: the packages carry the time they are made at")
  set(KTF_SOURCE_DATE_EPOCH "")
endif()

# The copyright line and the licence text, from LICENSE as it stands.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\n(Copyright \\(c\\) ([0-9]+) ([^\n]+))\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
endif()
set(KTF_COPYRIGHT "${CMAKE_MATCH_1}")
set(KTF_COPYRIGHT_YEARS "${CMAKE_MATCH_2}")
set(KTF_COPYRIGHT_HOLDER "${CMAKE_MATCH_3}")
# In the copyright file a licence's lines are indented by one space, and
# its empty lines are a lone ".".
string(STRIP "${CMAKE_MATCH_4}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " KTF_LICENSE_TEXT " ${license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${KTF_GENERATED_DIR}/copyright @ONLY)

configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${KTF_GENERATED_DIR}/version.h @ONLY)
# A Windows build's pages speak to users of the command prompt: their
# examples and the system's own words (register Wi in the pages).
if(WIN32)
  set(KTF_WINDOWS_PAGE 1)
else()
  set(KTF_WINDOWS_PAGE 0)
endif()
foreach(page ktfcomp.1 ktfinfo.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page} ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
endforeach()

if(WIN32)
  # The version resource that Explorer shows in a program's properties.
  enable_language(RC)
  if(NOT PROJECT_VERSION_PATCH)
    set(PROJECT_VERSION_PATCH 0)
  endif()
  # Each program is described by the second line of its banner.
  set(description_ktfcomp "KTF file compacter")
  set(description_ktfinfo "KTF file information retrieval utility")
  foreach(KTF_PROGRAM ktfcomp ktfinfo)
    set(KTF_PROGRAM_DESCRIPTION "${description_${KTF_PROGRAM}}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${KTF_GENERATED_DIR}/${KTF_PROGRAM}.rc @ONLY)
  endforeach()
  # The linker stamps the programs with SOURCE_DATE_EPOCH, when it is set.
  if(KTF_SOURCE_DATE_EPOCH)
    set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KTF_SOURCE_DATE_EPOCH})
  endif()
endif()
