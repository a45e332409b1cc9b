// SPDX-License-Identifier: MIT
// The system's rules for names that users type: separators, roots, switches,
// the characters of a name and how names compare ignoring case.
// posix.cpp and windows.cpp implement it for their system.
#ifndef KTF_PLATFORM_NAMING_H
#define KTF_PLATFORM_NAMING_H

#include <cstddef>
#include <string>

// True for a character that separates directories in names given by users.
bool isSeparator(char c);

// The length of the part of `path` that names its root: a drive ("C:"),
// a leading separator, or both; 0 for a relative path.
std::size_t rootLength(const std::string &path);

// The separator the system puts between a directory and a name.
char nativeSeparator();

// True when the command-line argument is a switch ('-', or '/' where the
// system's paths cannot begin with it).
bool isSwitch(const std::string &argument);

// The bytes of the character of a name that begins at `text`, with `left`
// > 0 bytes from there: 1 where names are bytes.
std::size_t characterLength(const char *text, std::size_t left);

// True for a name that runs never match or list: one that begins with '.',
// on every system alike.
bool isHiddenName(const std::string &name);

// An ASCII letter in upper case; any other byte as it is.
char upperAscii(char c);

// Orders two names (or characters of names) as the system's names compare
// ignoring case: < 0, 0 or > 0. On a system whose names tell case apart,
// ASCII letters only.
int compareIgnoringCase(const char *a, std::size_t aLength, const char *b, std::size_t bLength);

#endif
