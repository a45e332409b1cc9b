// Names as users type them: patterns, path splitting, and finding the
// files that a name means on a file system that tells case apart.
#include "filenames.h"
#include "harness.h"

#include <gtest/gtest.h>

namespace {

struct WildcardCase {
    const char *pattern;
    const char *name;
    bool matches;
};

TEST(FileNames, MatchWildcard) {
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
    splitExtension("README", stem, extension);
    EXPECT_EQ(stem, "README");
    EXPECT_EQ(extension, "");
}

TEST(FileNames, OrderIgnoresCaseThenBytes) {
    EXPECT_TRUE(lessIgnoringCase("a.ktf", "B.KTF"));
    EXPECT_TRUE(lessIgnoringCase("B.KTF", "b.ktf"));
    EXPECT_FALSE(lessIgnoringCase("b.ktf", "B.KTF"));
    EXPECT_TRUE(lessIgnoringCase("ab", "abc"));
    EXPECT_EQ(upperCase("sub\\tiles.ktf"), "SUB\\TILES.KTF");
}

TEST(FileNames, FindsDirectoriesAndFilesIgnoringCase) {
    TempDir dir;
    makeDirectory(dir.at("Sub/Deeper"));
    makeDirectory(dir.at("SUB"));
    writeFile(dir.at("Sub/Deeper/Tiles.KTF"), "x");
    writeFile(dir.at("Sub/Deeper/tiles.ktf"), "y");
    writeFile(dir.at("Sub/Deeper/other.ktf"), "z");
    writeFile(dir.at("Sub/Deeper/.hidden.ktf"), "h");
    makeDirectory(dir.at("Sub/Deeper/folder.ktf"));
    const std::string root = dir.path + "/";

    std::string found;
    ASSERT_TRUE(findDirectory(root + "sub\\", found));
    EXPECT_EQ(found, root + "SUB/");
    ASSERT_FALSE(findDirectory(root + "sub\\missing\\", found));
    ASSERT_TRUE(findDirectory(root + "Sub/DEEPER/", found));
    EXPECT_EQ(found, root + "Sub/Deeper/");

    EXPECT_EQ(findPlainFiles(found, "*.KTF"), (std::vector<std::string>{"other.ktf", "Tiles.KTF", "tiles.ktf"}));
    EXPECT_EQ(findPlainFiles(found, "tiles.ktf"), (std::vector<std::string>{"tiles.ktf"}));
    EXPECT_EQ(findPlainFiles(found, "TILES.KTF"), (std::vector<std::string>{"Tiles.KTF", "tiles.ktf"}));
    EXPECT_EQ(findPlainFiles(found, "NONE.KTF"), std::vector<std::string>{});

    EXPECT_EQ(findFile(root + "Sub/Deeper/OTHER.KTF"), root + "Sub/Deeper/other.ktf");
    EXPECT_EQ(findFile(root + "Sub/Deeper/tiles.ktf"), root + "Sub/Deeper/tiles.ktf");
    EXPECT_EQ(findFile(root + "Sub/Deeper/TILES.KTF"), root + "Sub/Deeper/Tiles.KTF");
}

} // namespace
