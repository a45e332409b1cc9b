// SPDX-License-Identifier: MIT
// The cases that hold only on POSIX systems: names that differ only in
// case, paths that begin with '/'. (Permission bits, and the limits on the
// size of a file and on the files open at once, have their tests in
// transaction_test.cpp, faults_test.cpp and safety_test.cpp.)
#include "names/filenames.h"
#include "objectfile/stream.h"
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "tests/support/posix_support.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace compactor {

using namespace ktfcomp_cases;

TEST(KtfcompCommandLine, NamesThatDifferInCase) {
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string aC = ktf({Prod, Tiles});
    const std::string b = ktf({obj(255, 1, ""), Export});
    const RunCase cases[] = {
        {"an exact spelling wins", {{"tiles.ktf", a}, {"TILES.KTF", b}}, {"TILES"}, "", 0,
         {{"TILES.BAK", b}, {"TILES.KTF", ktf({Export})}, {"tiles.ktf", a}}},
        {"an older backup in another case is replaced", {{"a.ktf", a}, {"A.BAK", "older"}}, {"*.*"}, "", 0,
         {{"A.BAK", a}, {"a.ktf", aC}}},
        {"two matches that differ in case have one backup name", {{"x.ktf", a}, {"x.KTF", b}}, {"x.*"},
         "Error: cound not backup x.ktf.", 255, {{"x.BAK", b}, {"x.KTF", ktf({Export})}, {"x.ktf", a}}},
        {"of two older backups the exact spelling is replaced", {{"a.ktf", a}, {"A.BAK", "older"}, {"a.BAK", "b"}},
         {"a"}, "", 0, {{"A.BAK", "older"}, {"a.BAK", a}, {"a.ktf", aC}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// Names are bytes here: a pattern folds the case of ASCII letters only and
// '?' stands for one byte, whatever the bytes encode.
TEST(KtfcompCommandLine, NamesAreBytes) {
    const std::string a = ktf({Prod, obj(255, 7, "dead")});
    const RunCase cases[] = {
        {"only ASCII letters fold", {{"\xC3\x89" "1.ktf", a}}, {"\xC3\xA9*"}, "Error: could not find file(s).", 1,
         {{"\xC3\x89" "1.ktf", a}}},
        {"? is one byte", {{"\xCF\x84ile.ktf", a}}, {"??ile"}, "", 0,
         {{"\xCF\x84ile.BAK", a}, {"\xCF\x84ile.ktf", ktf({Prod})}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfcompCommandLine, AbsolutePathsAreNamesNotSwitches) {
    TempDir dir;
    const std::string a = ktf({Prod, obj(255, 7, "dead")});
    writeFile(dir.at("t.ktf"), a);
    const RunResult run = runProgram(KTFCOMP_PATH, {dir.at("t.ktf")}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", a}, {"t.ktf", ktf({Prod})}}));
}

// With -v each failure's reason is the system's, taken at the call that
// failed: a limit on the size of files, a full file system, and a folder
// that this user may not write to.
TEST(KtfcompReasons, TheSystemsReasonForAFailedWrite) {
    const std::string a = ktf({obj(255, 1, "dead"), obj(3, 2, fill(100000, 3))});
    {
        SCOPED_TRACE("a limit on the size of files");
        TempDir dir;
        writeFile(dir.at("t.ktf"), a);
        writeFile(dir.at("u.ktf"), a);
        RunOptions options;
        options.fileSizeLimit = 20000;
        const RunResult run = runProgram(KTFCOMP_PATH, {"-v", "t", "u"}, dir.path, options);
        EXPECT_EQ(run.output, Banner + "Error: could not write t.ktf.Error: could not write u.ktf.");
        EXPECT_EQ(run.errors, "ktfcomp: t.ktf: File too large\nktfcomp: u.ktf: File too large\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.ktf", a}, {"u.ktf", a}}));
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a full file system and another user need root";
    }
    {
        SCOPED_TRACE("a full file system");
        TempDir dir;
        const std::string full = dir.at("full");
        makeDirectory(full);
        if (std::system(("mount -t tmpfs -o size=160k tmpfs '" + full + "'").c_str()) != 0)
            GTEST_SKIP() << "a small file system could not be mounted";
        writeFile(full + "/t.ktf", a);
        const RunResult run = runProgram(KTFCOMP_PATH, {"-v", "t"}, full);
        const Files after = snapshot(full);
        EXPECT_EQ(std::system(("umount '" + full + "'").c_str()), 0);
        EXPECT_EQ(run.output, Banner + "Error: could not write t.ktf.");
        EXPECT_EQ(run.errors, "ktfcomp: t.ktf: No space left on device\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(after, (Files{{"t.ktf", a}}));
    }
    if (!noOtherUsers().empty())
        GTEST_SKIP() << noOtherUsers();
    {
        SCOPED_TRACE("a folder that the user may not write to");
        TempDir dir;
        writeFile(dir.at("t.ktf"), a);
        ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        const RunResult run = runProgramAs(OtherUser(), KTFCOMP_PATH, {"-v", "t"}, dir.path);
        // The message names the file, as ever; the reason names the folder,
        // which is what the user must change.
        EXPECT_EQ(run.output, Banner + "Error: could not open t.ktf.");
        EXPECT_EQ(run.errors, "ktfcomp: ./: Permission denied\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.ktf", a}}));
    }
}

// A symbolic link is no match, by a pattern or by its own name; -v says
// that it is left as it is.
TEST(KtfcompReasons, ASymbolicLinkIsLeftAsItIs) {
    const std::string a = ktf({obj(255, 1, "dead"), obj(3, 2, "live")});
    const std::string aC = ktf({obj(3, 2, "live")});
    TempDir dir;
    writeFile(dir.at("a.ktf"), a);
    writeFile(dir.at("target.dat"), a);
    ASSERT_EQ(symlink("target.dat", dir.at("link.ktf").c_str()), 0);
    const RunResult run = runProgram(KTFCOMP_PATH, {"-v", "*", "link"}, dir.path);
    EXPECT_EQ(run.output, Banner + "a.ktf: " + std::to_string(a.size()) + " -> " + std::to_string(aC.size()) +
                              " bytes, 1 deleted object\nError: could not find file(s).");
    EXPECT_EQ(run.errors, "ktfcomp: link.ktf: a symbolic link; left as it is\n"
                          "ktfcomp: link.ktf: a symbolic link; left as it is\nktfcomp: link: no file matches\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", a}, {"a.ktf", aC}, {"target.dat", a}}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.at("link.ktf")));
}

} // namespace compactor

namespace info {

using namespace ktfinfo_cases;

TEST(KtfinfoCommandLine, NamesThatDifferInCase) {
    const std::string other = ktf({obj(1, 1, producer("Other", "2.0", "another file"))});
    const std::string otherBasic = head("T.KTF") + "\n- Producer\n"
                                                   "  Name    : Other\n"
                                                   "  Version : 2.0\n"
                                                   "  Info    : another file\n";
    const RunCase cases[] = {
        {"an exact spelling wins", {{"t.ktf", other}, {"T.KTF", Sample}}, {"-b", "T"}, basicOf("T.KTF"), 0},
        {"an exact spelling wins, lower case", {{"t.ktf", other}, {"T.KTF", Sample}}, {"-b", "t.ktf"}, otherBasic,
         0},
        {"a folder and a file of the same name", {{"T.KTF/", ""}, {"t.ktf", Sample}}, {"-b", "T"},
         basicOf("T.KTF"), 0},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfinfoCommandLine, AnAbsolutePathIsANameNotASwitch) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    const std::string path = dir.at("t.ktf");
    const RunResult run = runProgram(KTFINFO_PATH, {"-b", path}, dir.path);
    EXPECT_EQ(run.output, Banner + basicOf(upperCase(path)));
    EXPECT_EQ(run.status, 0);
}

TEST(KtfinfoReports, AFailedWriteGivesStatus1) {
    // The one device that refuses every write: where it is missing, there
    // is nothing to run this on.
    if (!std::filesystem::exists("/dev/full") || !std::filesystem::exists("/bin/sh"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    for (const char *sw : {"-l", "-b", "-s", "-f", "-h", "-z"}) {
        SCOPED_TRACE(sw);
        const std::string command = shellWords(KTFINFO_PATH) + " " + sw + " t >/dev/full";
        const RunResult run = runProgram("/bin/sh", {"-c", command}, dir.path);
        EXPECT_EQ(run.status, 1);
    }
}

// Read rights bind only a user other than root: the run is made as nobody.
TEST(KtfinfoCommandLine, AFileThatCannotBeReadCannotBeOpened) {
    if (!noOtherUsers().empty())
        GTEST_SKIP() << noOtherUsers();
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    for (const char *sw : {"-b", "-s", "-l", "-f"}) {
        SCOPED_TRACE(sw);
        const RunResult run = runProgramAs(OtherUser(), KTFINFO_PATH, {sw, "t"}, dir.path);
        EXPECT_EQ(run.output, Banner + "Error: could not open file 'T.KTF'.");
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(readFile(dir.at("t.ktf")), Sample);
}

} // namespace info

// A stream keeps the system's code of its first failed read or write, as
// it was at that call: later calls that fail otherwise do not change it.
TEST(Streams, KeepTheCodeOfTheirOwnFailure) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), "KTM0");
    const int writeOnly = open(dir.at("t.ktf").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    InputStream in;
    attachInput(in, writeOnly, 4);
    char bytes[4];
    EXPECT_EQ(readBytes(in, bytes, sizeof bytes), 0u);
    NativeFile none;
    EXPECT_EQ(openForReading(dir.at("missing.ktf"), none), FileError::Missing);
    EXPECT_TRUE(readFailed(in));
    EXPECT_EQ(readError(in), EBADF);
    EXPECT_EQ(lastSystemError(), ENOENT);

    const int readOnly = open(dir.at("t.ktf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    OutputStream out;
    attachOutput(out, readOnly);
    EXPECT_TRUE(writeBytes(out, "KTM0", 4));
    EXPECT_EQ(openForReading(dir.at("missing.ktf"), none), FileError::Missing);
    EXPECT_FALSE(flushOutput(out));
    EXPECT_EQ(writeError(out), EBADF);
}

// A name that begins with a dot is hidden here, even given exactly, as
// the wildcards leave it out.
TEST(FileNames, AHiddenNameGivenExactlyIsNoMatch) {
    TempDir dir;
    const std::string file = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    writeFile(dir.at(".hidden.ktf"), file);
    for (const char *name : {".hidden.ktf", ".hidden", "./.hidden.ktf"}) {
        SCOPED_TRACE(name);
        const RunResult run = runProgram(KTFCOMP_PATH, {name}, dir.path);
        EXPECT_EQ(run.output, ktfcomp_cases::Banner + "Error: could not find file(s).");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(dir.path), (Files{{".hidden.ktf", file}}));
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
