// The cases that hold only on POSIX systems: names that differ only in
// case, paths that begin with '/', permission bits, and a file-size limit.
#include "filenames.h"
#include "ktfcomp_cases.h"

#include <sys/stat.h>

namespace {

TEST(CommandLine, NamesThatDifferInCase) {
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string aC = ktf({Prod, Tiles});
    const std::string b = ktf({obj(255, 1, ""), Export});
    const RunCase cases[] = {
        {"an exact spelling wins", {{"tiles.ktf", a}, {"TILES.KTF", b}}, {"TILES"}, "", 0,
         {{"TILES.BAK", b}, {"TILES.KTF", ktf({Export})}, {"tiles.ktf", a}}},
        {"a backup in another case is another file", {{"a.ktf", a}, {"A.BAK", "older"}}, {"*.*"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"A.BAK", "older"}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(CommandLine, AbsolutePathsAreNamesNotSwitches) {
    TempDir dir;
    const std::string a = ktf({Prod, obj(255, 7, "dead")});
    writeFile(dir.at("t.ktf"), a);
    const RunResult run = runProgram(KTFCOMP_PATH, {dir.at("t.ktf")}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", a}, {"t.ktf", ktf({Prod})}}));
}

TEST(Safety, AWriteFailurePutsTheFileBack) {
    const std::string big = ktf({obj(255, 1, "dead"), obj(3, 2, fill(100000, 3)), obj(3, 3, fill(50000, 4))});
    for (const std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{4}, std::uint64_t{20000}, std::uint64_t{120000}}) {
        SCOPED_TRACE(limit);
        TempDir dir;
        writeFile(dir.at("t.ktf"), big);
        writeFile(dir.at("t.BAK"), "older");
        RunOptions options;
        options.fileSizeLimit = limit;
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path, options);
        EXPECT_EQ(run.output, Banner + "Error: could not write t.ktf.");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.ktf", big}}));
    }
}

TEST(Safety, TheCompactedFileKeepsThePermissionBits) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
        TempDir dir;
        writeFile(dir.at("t.ktf"), ktf({Prod, obj(255, 2, "x")}));
        ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), mode), 0);
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
        EXPECT_EQ(run.status, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.at("t.ktf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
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
