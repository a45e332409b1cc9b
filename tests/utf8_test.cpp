// SPDX-License-Identifier: MIT
// The UTF-8 and UTF-16 codec of names and console text, on every system:
// what each byte sequence decodes to, where a text cut short stops, and
// what each run of UTF-16 code units becomes.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// UTF-16 code units as numbers, so that a failure shows their values
// rather than whatever the terminal makes of them.
std::vector<unsigned> unitsOf(const std::wstring &text) {
    std::vector<unsigned> units;
    for (wchar_t unit : text)
        units.push_back(static_cast<unsigned>(unit));
    return units;
}

std::wstring wide(std::initializer_list<unsigned> units) {
    std::wstring text;
    for (unsigned unit : units)
        text += static_cast<wchar_t>(unit);
    return text;
}

struct DecodeCase {
    const char *bytes; // as many as the decoder is given
    std::size_t taken; // 0: the character goes on past them
    char32_t code;     // when taken > 0
};

TEST(Utf8, DecodeOneCharacter) {
    const DecodeCase cases[] = {
        {"A", 1, 0x41},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xC3\xA9", 2, 0xE9},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        // Lone surrogates in their three-byte form, high and low.
        {"\xED\xA0\x80", 3, 0xD800},
        {"\xED\xAF\xBF", 3, 0xDBFF},
        {"\xED\xB0\x80", 3, 0xDC00},
        {"\xED\xBF\xBF", 3, 0xDFFF},
        // Overlong forms: the first byte alone, as U+FFFD.
        {"\xC0\x80", 1, 0xFFFD},
        {"\xC1\xBF", 1, 0xFFFD},
        {"\xE0\x80\x80", 1, 0xFFFD},
        {"\xE0\x9F\xBF", 1, 0xFFFD},
        {"\xF0\x80\x80\x80", 1, 0xFFFD},
        {"\xF0\x8F\xBF\xBF", 1, 0xFFFD},
        // Past U+10FFFF, and bytes that begin nothing.
        {"\xF4\x90\x80\x80", 1, 0xFFFD},
        {"\xF5\x80\x80\x80", 1, 0xFFFD},
        {"\xF8\x88\x80\x80", 1, 0xFFFD},
        {"\xFE", 1, 0xFFFD},
        {"\xFF", 1, 0xFFFD},
        {"\x80", 1, 0xFFFD},
        {"\xBF\xBF", 1, 0xFFFD},
        // A continuation missing inside the bytes given.
        {"\xC3\x41", 1, 0xFFFD},
        {"\xE2\x82\x41", 1, 0xFFFD},
        {"\xF0\x9F\x98\x41", 1, 0xFFFD},
        {"\xE2\x41", 1, 0xFFFD},
        // Cut short: a good beginning that goes on past the bytes given.
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xF0\x9F\x98", 0, 0},
        {"\xF4\x8F", 0, 0},
        {"\xED\xA0", 0, 0},
    };
    for (const DecodeCase &c : cases) {
        char32_t code = 0x12345;
        const std::size_t taken =
            decodeCharacter(reinterpret_cast<const unsigned char *>(c.bytes), std::strlen(c.bytes), code);
        EXPECT_EQ(taken, c.taken) << testing::PrintToString(c.bytes);
        if (c.taken > 0 && taken == c.taken) {
            EXPECT_EQ(static_cast<unsigned>(code), static_cast<unsigned>(c.code)) << testing::PrintToString(c.bytes);
        }
    }
}

struct TextCase {
    const char *bytes;
    bool lineEnds;
    std::size_t used;
    std::wstring units;
};

TEST(Utf8, TextToUtf16StopsBeforeAnUnfinishedCharacter) {
    const TextCase cases[] = {
        {"", false, 0, wide({})},
        {"a\nb\n", false, 4, wide({0x61, 0x0A, 0x62, 0x0A})},
        {"a\nb\n", true, 4, wide({0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x0A})},
        {"\xC3\xA9\xE2\x82\xAC", false, 5, wide({0xE9, 0x20AC})},
        {"\xF0\x9F\x98\x80", false, 4, wide({0xD83D, 0xDE00})},
        {"\xF4\x8F\xBF\xBF", false, 4, wide({0xDBFF, 0xDFFF})},
        {"\xED\xA0\x80x", false, 4, wide({0xD800, 0x78})},
        {"x\xED\xBF\xBF", false, 4, wide({0x78, 0xDFFF})},
        // Two lone surrogates in three-byte forms come out as the pair they
        // spell, as the system would read them.
        {"\xED\xA0\xBD\xED\xB8\x80", false, 6, wide({0xD83D, 0xDE00})},
        {"\xFF\x41\xC0\x80", false, 4, wide({0xFFFD, 0x41, 0xFFFD, 0xFFFD})},
        {"\xE0\x80\x80", false, 3, wide({0xFFFD, 0xFFFD, 0xFFFD})},
        // The rest of a character that goes on past the text is left over.
        {"ok\n\xF0\x9F\x98", true, 3, wide({0x6F, 0x6B, 0x0D, 0x0A})},
        {"x\xC3", false, 1, wide({0x78})},
        {"\xE2\x82", false, 0, wide({})},
        // An invalid byte before the end is no unfinished character.
        {"x\xE2\x41", false, 3, wide({0x78, 0xFFFD, 0x41})},
    };
    for (const TextCase &c : cases) {
        // Appended after what is there already.
        std::wstring out = wide({0x2A});
        const std::size_t used = appendWideText(out, c.bytes, std::strlen(c.bytes), c.lineEnds);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
        EXPECT_EQ(unitsOf(out), unitsOf(wide({0x2A}) + c.units)) << testing::PrintToString(c.bytes);
    }
    // The whole of a text, an unfinished character at its end as one
    // U+FFFD per byte.
    EXPECT_EQ(unitsOf(wideText("a\xF0\x9F\x98")), unitsOf(wide({0x61, 0xFFFD, 0xFFFD, 0xFFFD})));
    EXPECT_EQ(unitsOf(wideText("\xC3\xA9\xC3")), unitsOf(wide({0xE9, 0xFFFD})));
}

// Text handed over in two parts, as a console gets it from two writes:
// whatever the cut, the part left over goes before the next one and the
// result is the text's as if it came whole.
TEST(Utf8, TextCutAtAnyByteAndResumed) {
    const std::string text = "a\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80z";
    const std::vector<unsigned> whole =
        unitsOf(wide({0x61, 0xE9, 0x0D, 0x0A, 0x20AC, 0xD83D, 0xDE00, 0xD800, 0x7A}));
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::wstring out;
        const std::size_t used = appendWideText(out, text.data(), cut, true);
        const std::string rest = text.substr(used, cut - used) + text.substr(cut);
        EXPECT_LE(cut - used, 3u) << cut;
        EXPECT_EQ(appendWideText(out, rest.data(), rest.size(), true), rest.size()) << cut;
        EXPECT_EQ(unitsOf(out), whole) << cut;
    }
}

struct Utf16Case {
    std::wstring units;
    std::string bytes;
};

TEST(Utf8, Utf16ToUtf8) {
    const Utf16Case cases[] = {
        {wide({}), ""},
        {wide({0x41, 0x7F}), "A\x7F"},
        {wide({0x80}), "\xC2\x80"},
        {wide({0x7FF}), "\xDF\xBF"},
        {wide({0x800}), "\xE0\xA0\x80"},
        {wide({0x20AC}), "\xE2\x82\xAC"},
        {wide({0xFFFD, 0xFFFF}), "\xEF\xBF\xBD\xEF\xBF\xBF"},
        // Surrogate pairs: one four-byte character each.
        {wide({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
        {wide({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {wide({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        // A surrogate without its pair in its own three-byte form.
        {wide({0xD800}), "\xED\xA0\x80"},
        {wide({0xDFFF}), "\xED\xBF\xBF"},
        {wide({0xD83D, 0x41}), "\xED\xA0\xBD" "A"},
        {wide({0x41, 0xDBFF}), "A\xED\xAF\xBF"},
        {wide({0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD"},
        {wide({0xD83D, 0xD83D, 0xDE00}), "\xED\xA0\xBD\xF0\x9F\x98\x80"},
    };
    for (const Utf16Case &c : cases)
        EXPECT_EQ(utf8Text(c.units.data(), c.units.size()), c.bytes) << testing::PrintToString(unitsOf(c.units));
    // Up to the terminating zero.
    const std::wstring terminated = wide({0xE9, 0xD83D, 0xDE00, 0, 0x41});
    EXPECT_EQ(utf8Text(terminated.c_str()), "\xC3\xA9\xF0\x9F\x98\x80");
}

// Every code point, surrogates included, through UTF-16 to UTF-8 and back:
// one character each way, of the length that its value calls for.
TEST(Utf8, RoundTripOfEveryCodePoint) {
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        const unsigned value = code;
        const std::wstring units = code < 0x10000
                                       ? wide({value})
                                       : wide({0xD800 + ((value - 0x10000) >> 10), 0xDC00 + ((value - 0x10000) & 0x3FF)});
        const std::string bytes = utf8Text(units.data(), units.size());
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        char32_t back = 0;
        ASSERT_EQ(bytes.size(), length) << value;
        ASSERT_EQ(decodeCharacter(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), back), length)
            << value;
        ASSERT_EQ(static_cast<unsigned>(back), value);
        std::wstring again;
        ASSERT_EQ(appendWideText(again, bytes.data(), bytes.size(), false), length) << value;
        ASSERT_EQ(unitsOf(again), unitsOf(units)) << value;
    }
}

} // namespace
