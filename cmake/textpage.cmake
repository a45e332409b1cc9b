# SPDX-License-Identifier: MIT
# A manual page as plain text with CR LF line ends, for the Windows .zip:
#   cmake -DMANDOC=mandoc -DPAGE=page.1 -DOUTPUT=page.txt -P textpage.cmake
# mandoc's ASCII output marks bold as "X\bX" and underline as "_\bX"; the
# character before each backspace goes, and the one after it stays.
execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "mandoc could not render ${PAGE}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
