// SPDX-License-Identifier: MIT
// The text of object files as the reports show it: text that is UTF-8, or
// else the bytes of a DOS program, in code page 437.
#ifndef KTF_DOSTEXT_H
#define KTF_DOSTEXT_H

#include <cstddef>
#include <string>

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut off.
bool isUtf8(const char *text, std::size_t length);

// Appends the bytes read as code page 437 to `utf8`: 0x00 to 0x7F as
// themselves, each byte from 0x80 as the character that DOS showed for it.
void appendCodePage437(std::string &utf8, const char *text, std::size_t length);

#endif
