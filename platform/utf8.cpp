// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 and back, for names and text at a UTF-16 system's door.
#include "platform/utf8.h"

#include <cwchar>

namespace {

constexpr char32_t Replacement = 0xFFFD;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The character as one UTF-16 code unit, or two for one past U+FFFF.
void appendWide(std::wstring &out, char32_t code) {
    if (code >= 0x10000) {
        // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
        // give 0xDE00.
        code -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (code >> 10));
        out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
        out += static_cast<wchar_t>(code);
    }
}

} // namespace

std::size_t decodeCharacter(const unsigned char *s, std::size_t left, char32_t &code) {
    const unsigned char c = s[0];
    std::size_t length;
    // Narrowed below for three first bytes: after E0 and F0 a smaller second byte would be an
    // overlong form, and after F4 a larger one would pass U+10FFFF. ED is not narrowed, so ED A0
    // 80 decodes to the surrogate U+D800.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
        if (c == 0xE0)
            low = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte with no start, C0 or C1 (overlong forms only), or F5 and above.
        code = Replacement;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= left)
            return 0;
        const unsigned char next = s[i];
        if (i == 1 ? next < low || next > high : !continuation(next)) {
            // Only the first byte is used up, so the byte that did not fit is decoded afresh: E2
            // 28 gives U+FFFD and then "(".
            code = Replacement;
            return 1;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    return length;
}

std::size_t appendWideText(std::wstring &out, const char *text, std::size_t count, bool lineEnds) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t at = 0;
    while (at < count) {
        char32_t code;
        const std::size_t n = decodeCharacter(bytes + at, count - at, code);
        if (n == 0)
            break;
        if (lineEnds && code == '\n')
            out += L'\r';
        appendWide(out, code);
        at += n;
    }
    return at;
}

std::wstring wideText(const std::string &text) {
    std::wstring out;
    // Enough for the whole result: no character takes more UTF-16 units than it has bytes.
    out.reserve(text.size());
    const std::size_t used = appendWideText(out, text.data(), text.size(), false);
    // What is left is at most three bytes, the start of one character.
    out.append(text.size() - used, static_cast<wchar_t>(Replacement));
    return out;
}

std::string utf8Text(const wchar_t *text, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t code = static_cast<char32_t>(text[i]);
        // Joins a pair and steps past its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
        // which is U+1F600. A surrogate without its partner keeps its own value.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // Lone surrogates come here too: D800 becomes ED A0 80, which decodeCharacter reads
            // back as D800.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// The text must end in a null character, and the result stops before the first one.
std::string utf8Text(const wchar_t *text) { return utf8Text(text, std::wcslen(text)); }
