// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16, as names and text cross to and from a system whose
// own names are UTF-16. Each wchar_t holds one UTF-16 code unit, on a
// system with a wider wchar_t too, so that the same cases hold everywhere.
// A surrogate's three-byte form is a character: the system's names are
// UTF-16 that need not be valid, and a lone surrogate of a name comes and
// goes in that form.
#ifndef KTF_PLATFORM_UTF8_H
#define KTF_PLATFORM_UTF8_H

#include <cstddef>
#include <string>

// One character of UTF-8 at `s`, of `left` > 0 bytes: the bytes it takes,
// or 0 when they begin a character that goes on past `left`. A byte that
// begins no character is taken alone as U+FFFD.
std::size_t decodeCharacter(const unsigned char *s, std::size_t left, char32_t &code);

// UTF-8 as UTF-16, each "\n" as "\r\n" when `lineEnds` asks for it. Returns
// the bytes used: all but an unfinished character at the end, which the
// caller keeps until the rest comes.
std::size_t appendWideText(std::wstring &out, const char *text, std::size_t count, bool lineEnds);

// The whole text as UTF-16, an unfinished character at its end as U+FFFD
// for each of its bytes.
std::wstring wideText(const std::string &text);

// UTF-16 as UTF-8: each pair of surrogates as one character, a surrogate
// without its pair in its own three-byte form.
std::string utf8Text(const wchar_t *text, std::size_t count);
std::string utf8Text(const wchar_t *text);

#endif
