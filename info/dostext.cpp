// SPDX-License-Identifier: MIT
// UTF-8 told apart from DOS text, and code page 437 read as UTF-8.
#include "info/dostext.h"

#include <cstdint>

namespace {

// The characters of code page 437 from 0x80 on.
constexpr char16_t CodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Continuation bytes have 10 as their top two bits, so they run from 0x80 to 0xBF.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

// Checks one sequence per round: the lead byte fixes its length n and the range of its second
// byte. Empty text and plain ASCII pass, while a sequence cut off by the end of the text fails.
bool isUtf8(const char *text, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        // The range that the second byte must lie in rules out the overlong
        // forms, the surrogates and what lies past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of characters
        // below 0x80.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so no byte past the text is read. As i is below length
        // here, the subtraction cannot wrap.
        if (length - i < n || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        // The second byte was checked above, so a two-byte sequence skips this loop.
        for (std::size_t k = 2; k < n; ++k)
            if (!continuation(bytes[i + k]))
                return false;
        i += n;
    }
    return true;
}

// Adds to what utf8 already holds. Bytes below 0x80, control characters included, are copied
// unchanged.
void appendCodePage437(std::string &utf8, const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
            continue;
        }
        const std::uint32_t u = CodePage437[c - 0x80];
        // Every table entry lies between 0xA0 and 0x25A0, so two or three bytes are enough. Byte
        // 0x82 gives U+00E9, written as C3 A9; byte 0xB0 gives U+2591, written as E2 96 91.
        if (u < 0x800) {
            utf8 += static_cast<char>(0xC0 | (u >> 6));
        } else {
            utf8 += static_cast<char>(0xE0 | (u >> 12));
            utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        // The low six bits end both forms, so this step is shared.
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
}
