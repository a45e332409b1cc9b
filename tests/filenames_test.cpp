// SPDX-License-Identifier: MIT
// Names as users type them: patterns and path splitting. Finding the files
// that a name means is tested per system, in posix_test.cpp and
// windows_test.cpp.
#include "names/filenames.h"

#include <gtest/gtest.h>

namespace {

struct WildcardCase {
    const char *pattern;
    const char *name;
    bool matches;
};

TEST(FileNames, MatchWildcard) {
    // A ? stands for exactly one character, so T?LES.KTF misses tles.ktf and ? misses the empty
    // name, while * may stand for nothing: *.KTF matches .ktf. The pattern *.* matches README too,
    // although that name has no dot.
    const WildcardCase cases[] = {
        {"*.KTF", "tiles.ktf", true},      {"*.KTF", "TILES.KTF", true},     {"*.KTF", "tiles.ktf.old", false},
        {"*.KTF", ".ktf", true},           {"*.KTF", "tiles.bin", false},    {"*.*", "README", true},
        {"*.*", "a.b.c", true},            {"*", "anything", true},          {"T?LES.KTF", "tiles.ktf", true},
        {"T?LES.KTF", "tles.ktf", false},  {"T??.KTF", "tab.ktf", true},     {"*A*B*", "xxAyyBzz", true},
        {"*A*B*", "xxByyAzz", false},      {"A*", "a", true},                {"?", "", false},
        {"TILES.KTF", "tiles.ktf", true},  {"TILES.KTF", "tiles.ktx", false}, {"*.K?F", "a.kxf", true},
        {"**.KTF", "a.ktf", true},         {"*X", "aaaaaaaaaaaaaaaaaaaay", false},
    };
    for (const WildcardCase &c : cases)
        EXPECT_EQ(matchWildcard(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

struct SplitCase {
    const char *path;
    const char *directory;
    const char *name;
};

TEST(FileNames, SplitPathAtEitherSeparator) {
    // The cut comes after the last separator of either kind, and the separator stays with the
    // directory, so directory plus name gives the path back: a\b/c becomes a\b/ and c.
    const SplitCase cases[] = {
        {"TILES.KTF", "", "TILES.KTF"},      {"SUB\\*.KTF", "SUB\\", "*.KTF"},
        {"sub/a/b.ktf", "sub/a/", "b.ktf"},  {"..\\TILES", "..\\", "TILES"},
        {"/tiles.ktf", "/", "tiles.ktf"},    {"SUB/", "SUB/", ""},
        {"a\\b/c", "a\\b/", "c"},
    };
    for (const SplitCase &c : cases) {
        std::string directory, name;
        splitPath(c.path, directory, name);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::string stem, extension;
    splitExtension("a.b.ktf", stem, extension);
    EXPECT_EQ(stem, "a.b");
    EXPECT_EQ(extension, ".ktf");
    // The strings still hold a.b and .ktf from the call before, so this also shows that a name
    // without a dot empties the extension.
    splitExtension("README", stem, extension);
    EXPECT_EQ(stem, "README");
    EXPECT_EQ(extension, "");
}

TEST(FileNames, OrderIgnoresCaseThenBytes) {
    EXPECT_TRUE(lessIgnoringCase("a.ktf", "B.KTF"));
    // Names equal but for case fall back to byte order, where B (66) comes before b (98). The
    // reversed call below must then be false, which gives such names one fixed order.
    EXPECT_TRUE(lessIgnoringCase("B.KTF", "b.ktf"));
    EXPECT_FALSE(lessIgnoringCase("b.ktf", "B.KTF"));
    EXPECT_TRUE(lessIgnoringCase("ab", "abc"));
    EXPECT_EQ(upperCase("sub\\tiles.ktf"), "SUB\\TILES.KTF");
}

} // namespace
