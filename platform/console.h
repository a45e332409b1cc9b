// SPDX-License-Identifier: MIT
// The command line and standard output, as UTF-8 text.
// posix.cpp and windows.cpp implement it for their system.
#ifndef KTF_PLATFORM_CONSOLE_H
#define KTF_PLATFORM_CONSOLE_H

#include <cstddef>
#include <string>
#include <vector>

// True when standard output is a terminal or console, not a file or pipe.
bool standardOutputIsTerminal();

// The command line's arguments, the program's name first, as UTF-8.
std::vector<std::string> commandArguments(int argc, char **argv);

// True where the shell expands the wildcards of a command line before the
// program starts (POSIX systems); false where the program gets them as
// typed (Windows: cmd.exe passes them on) and expands them itself.
bool shellExpandsPatterns();

// Writes text to standard output: UTF-8, shown as the characters it
// encodes where standard output is a console, else written as it is, each
// "\n" ending a line as the system ends lines. The text may wait in a
// buffer until flushStandardOutput. False when it could not be written.
bool putStandardOutput(const char *text, std::size_t count);
// printf through putStandardOutput: the length printed, or -1.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int printStandardOutput(const char *format, ...);
// Hands what waits to the system; false when any text since the start
// could not be written.
bool flushStandardOutput();

// Standard error, for a progress line that a terminal shows and rewrites
// in place: true when it is a terminal or console.
bool standardErrorIsTerminal();
// Writes UTF-8 text to standard error as it is, unbuffered.
bool putStandardError(const char *text, std::size_t count);

// The system's own text for one of its error codes (errno, GetLastError),
// without a final full stop or line end.
std::string systemErrorText(int code);

// True when standard output and standard error are the same terminal or
// console: a line on one shows where the other's cursor stands.
bool standardStreamsShareTerminal();

// The columns of the terminal or console of standard error; 0 when unknown.
std::size_t standardErrorWidth();

#endif
