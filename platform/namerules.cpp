// SPDX-License-Identifier: MIT
// The rules for names that every system shares: the separators of names
// that users give, which names are hidden, and the upper case of ASCII
// letters.
#include "platform/platform.h"

// The DOS program's '\\' on every system, beside '/'.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isHiddenName(const std::string &name) { return !name.empty() && name[0] == '.'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
