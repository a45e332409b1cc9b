# SPDX-License-Identifier: MIT
# Writes the source archive: the files of the commit that SOURCE has
# checked out, under the folder NAME, as the gzip-compressed tar file
# OUTPUT. git gives every entry the commit's time and writes them in the
# order of the tree, and gzip -n leaves its own name and time out, so the
# same commit always makes the same bytes.
#   cmake -DGIT=git -DGZIP=gzip -DSOURCE=DIR -DNAME=NAME -DOUTPUT=FILE -P dist.cmake
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "The source archive needs git and gzip")
endif()
if(NOT EXISTS ${SOURCE}/.git)
  message(FATAL_ERROR "${SOURCE} is not a git checkout: the source archive is made from one")
endif()
execute_process(COMMAND ${GIT} status --porcelain --untracked-files=no
  WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE changes RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git status fails in ${SOURCE}")
endif()
if(changes)
  message(WARNING "The source archive holds the last commit, without these changes:\n${changes}")
endif()
# Settings of the user that would change the bytes are set here.
execute_process(COMMAND ${GIT} -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix=${NAME}/ HEAD
  COMMAND ${GZIP} -9n
  WORKING_DIRECTORY ${SOURCE} OUTPUT_FILE ${OUTPUT}.part RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "git archive | gzip fails: ${statuses}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
message(STATUS "Source archive: ${OUTPUT}")
