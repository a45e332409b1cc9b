// SPDX-License-Identifier: MIT
// The cases that hold only on Windows: drive letters, '\' paths, names that
// ignore case, file attributes, and '/' as the start of every switch.
#include "filenames.h"
#include "ktfcomp_cases.h"
#include "ktfinfo_cases.h"
#include "platform.h"

#include <windows.h>

namespace {

DWORD attributesOf(const std::string &path) { return GetFileAttributesA(path.c_str()); }

void setAttributes(const std::string &path, DWORD attributes) {
    ASSERT_NE(SetFileAttributesA(path.c_str(), attributes), 0) << path;
}

bool readOnly(const std::string &path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The drive of the folders the tests make, as "C:", and in lower case.
std::string driveOf(const TempDir &dir) { return dir.path.substr(0, 2); }
std::string lowerDriveOf(const TempDir &dir) {
    return std::string(1, static_cast<char>(dir.path[0] | 0x20)) + ":";
}

namespace compactor {

using namespace ktfcomp_cases;

const std::string A = ktf({Prod, obj(255, 7, "dead"), Tiles});
const std::string AC = ktf({Prod, Tiles});
const std::string NotKtf = "plain text, not an object file";

TEST(KtfcompCommandLine, DriveLetters) {
    TempDir probe;
    ASSERT_EQ(probe.path.substr(1, 1), ":") << probe.path;
    const std::string drive = driveOf(probe);
    const std::string lowerDrive = lowerDriveOf(probe);
    const std::string b = ktf({obj(255, 1, ""), Export});
    const std::string bC = ktf({Export});

    struct DriveCase {
        RunCase run;
        bool fromRoot; // the argument and the output begin with the folder's full name
    };
    const DriveCase cases[] = {
        {{"a pattern with the drive and the full folder", {{"a.ktf", A}, {"b.KTF", b}, {"c.txt", A}}, {"\\*.ktf"}, "",
          0, {{"a.BAK", A}, {"a.ktf", AC}, {"b.BAK", b}, {"b.KTF", bC}, {"c.txt", A}}},
         true},
        {{"a name with the drive and the full folder", {{"t.ktf", A}}, {"\\T"}, "", 0, {{"t.BAK", A}, {"t.ktf", AC}}},
         true},
        {{"the message shows the drive and folder as typed", {{"t.ktf", A}, {"t.BAK/", ""}}, {"\\t"},
          "Error: cound not backup %\\t.ktf.", 255, {{"t.ktf", A}}},
         true},
        {{"a drive and a name in its current folder", {{"t.ktf", A}}, {lowerDrive + "t"}, "", 0,
          {{"t.BAK", A}, {"t.ktf", AC}}},
         false},
        {{"a drive and a pattern below its current folder", {{"sub/", ""}, {"sub/A.KTF", A}, {"a.ktf", b}},
          {lowerDrive + "sub\\*"}, "", 0, {{"sub/A.BAK", A}, {"sub/A.KTF", AC}, {"a.ktf", b}}},
         false},
        {{"a drive in a message is upper-cased", {{"t.ktf", A}, {"t.BAK/", ""}}, {lowerDrive + "t"},
          "Error: cound not backup " + drive + "t.ktf.", 255, {{"t.ktf", A}}},
         false},
    };
    for (const DriveCase &c : cases) {
        TempDir dir;
        RunCase run = c.run;
        if (c.fromRoot) {
            run.arguments[0] = dir.path + run.arguments[0];
            const std::size_t mark = run.output.find('%');
            if (mark != std::string::npos)
                run.output.replace(mark, 1, upperCase(dir.path));
        }
        checkRunCase(dir, run);
    }
}

TEST(KtfcompCommandLine, NamesIgnoreCase) {
    const RunCase cases[] = {
        {"folder and name in another case", {{"Sub/", ""}, {"Sub/Tiles.Ktf", A}}, {"sUB\\tILES"}, "", 0,
         {{"Sub/Tiles.BAK", A}, {"Sub/Tiles.Ktf", AC}}},
        {"messages show the name as on disk", {{"Sub/", ""}, {"Sub/Tiles.Ktf", NotKtf}}, {"sub\\tiles"},
         "Error: SUB\\Tiles.Ktf is not a KTF file.", 1, {{"Sub/Tiles.Ktf", NotKtf}}},
        {"an older backup in another case is replaced, keeping its spelling", {{"a.ktf", A}, {"A.bak", "older"}},
         {"a"}, "", 0, {{"A.bak", A}, {"a.ktf", AC}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfcompCommandLine, EverySlashStartsASwitch) {
    const RunCase cases[] = {
        {"/h.ktf shows the usage", {{"h.ktf", A}}, {"/h.ktf"}, Usage, 0, {{"h.ktf", A}}},
        {"/?", {}, {"/?"}, Usage, 0, {}},
        {"/t.ktf", {{"t.ktf", A}}, {"/t.ktf"}, "Error: unknown switch (/t.ktf).\n", 1, {{"t.ktf", A}}},
        {"/sub/t.ktf", {{"sub/", ""}, {"sub/t.ktf", A}}, {"/sub/t.ktf"}, "Error: unknown switch (/sub/t.ktf).\n", 1,
         {{"sub/t.ktf", A}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfcompFileSet, AttributesDecideWhatIsAPlainFile) {
    TempDir dir;
    lay(dir, {{"a.ktf", A}, {"h.ktf", A}, {"s.ktf", A}, {"r.ktf", A}, {"x.ktf", A}});
    setAttributes(dir.at("h.ktf"), FILE_ATTRIBUTE_HIDDEN);
    setAttributes(dir.at("s.ktf"), FILE_ATTRIBUTE_SYSTEM);
    setAttributes(dir.at("r.ktf"), FILE_ATTRIBUTE_READONLY);
    setAttributes(dir.at("x.ktf"), FILE_ATTRIBUTE_ARCHIVE);
    const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", A},
                                         {"a.ktf", AC},
                                         {"h.ktf", A},
                                         {"s.ktf", A},
                                         {"r.BAK", A},
                                         {"r.ktf", AC},
                                         {"x.BAK", A},
                                         {"x.ktf", AC}}));
    EXPECT_TRUE(readOnly(dir.at("r.ktf")));
    EXPECT_FALSE(readOnly(dir.at("x.ktf")));
}

// A read-only match is compacted and stays read-only; its backup is
// read-only too, so a later run cannot delete it and stops there.
TEST(KtfcompSafety, AReadOnlyMatchKeepsItsAttribute) {
    TempDir dir;
    lay(dir, {{"t.ktf", A}, {"u.ktf", A}});
    setAttributes(dir.at("t.ktf"), FILE_ATTRIBUTE_READONLY);

    RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}, {"u.ktf", A}}));
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
    EXPECT_TRUE(readOnly(dir.at("t.BAK")));

    run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner + "Error: cound not backup t.ktf."));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", A}, {"t.ktf", AC}, {"u.ktf", A}}));
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
}

} // namespace compactor

namespace info {

using namespace ktfinfo_cases;

TEST(KtfinfoCommandLine, DrivesFoldersAndSwitches) {
    TempDir probe;
    const std::string drive = driveOf(probe);
    const std::string lowerDrive = lowerDriveOf(probe);
    const Files t = {{"t.ktf", Sample}};
    const RunCase cases[] = {
        {"a drive and a name in its current folder", t, {"-b", lowerDrive + "t"}, basicOf(drive + "T.KTF"), 0},
        {"a drive and a folder below its current one", {{"Sub/", ""}, {"Sub/Tiles.Ktf", Sample}},
         {"-l", lowerDrive + "sub\\tiles"}, listOf(drive + "SUB\\TILES.KTF"), 0},
        {"a missing file on a drive", t, {lowerDrive + "nofile"},
         "Error: could not open file '" + drive + "NOFILE.KTF'.", 1},
        {"folders in another case", {{"Sub/", ""}, {"Sub/Deeper/", ""}, {"Sub/Deeper/T.ktf", Sample}},
         {"-s", "SUB\\deeper\\t"}, summaryOf("SUB\\DEEPER\\T.KTF"), 0},
        {"/b", t, {"/b", "t"}, basicOf("T.KTF"), 0},
        {"/s", t, {"/s", "t"}, summaryOf("T.KTF"), 0},
        {"/t.ktf is a switch", t, {"/t.ktf"}, "Error: unknown switch (/t.ktf).\n", 1},
        {"/sub/t.ktf is the switch s, with no name", {{"sub/", ""}, {"sub/t.ktf", Sample}}, {"/sub/t.ktf"},
         "Error: no filename specified. ", 1},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

TEST(KtfinfoCommandLine, AFullPathWithItsDrive) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    const RunResult run = runProgram(KTFINFO_PATH, {"-l", dir.path + "\\t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner + listOf(upperCase(dir.path) + "\\T.KTF")));
    EXPECT_EQ(run.status, 0);
}

TEST(KtfinfoCommandLine, AReadOnlyFileIsRead) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), Sample);
    setAttributes(dir.at("t.ktf"), FILE_ATTRIBUTE_READONLY);
    const RunResult run = runProgram(KTFINFO_PATH, {"-f", "t"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner + fullOf("T.KTF")));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readOnly(dir.at("t.ktf")));
}

} // namespace info

struct RootCase {
    const char *path;
    std::size_t root;
    const char *directory;
};

TEST(FileNames, DrivesAndNetworkNames) {
    const RootCase cases[] = {
        {"C:TILES.KTF", 2, "C:"},
        {"c:\\sub\\*.ktf", 3, "c:\\sub\\"},
        {"C:/sub/a", 3, "C:/sub/"},
        {"\\\\server\\share\\sub\\a.ktf", 15, "\\\\server\\share\\sub\\"},
        {"\\\\server\\share", 14, "\\\\server\\share"},
        {"\\sub\\a", 1, "\\sub\\"},
        {"1:a", 0, ""},
        {"sub\\a", 0, "sub\\"},
    };
    for (const RootCase &c : cases) {
        EXPECT_EQ(rootLength(c.path), c.root) << c.path;
        std::string directory, name;
        splitPath(c.path, directory, name);
        EXPECT_EQ(directory, c.directory) << c.path;
    }
    for (const char *argument : {"/h", "/x", "/sub/a.ktf", "-", "/"})
        EXPECT_TRUE(isSwitch(argument)) << argument;
    for (const char *argument : {"", "a", "sub\\a", "C:/a"})
        EXPECT_FALSE(isSwitch(argument)) << argument;
}

TEST(FileNames, FindsFilesAsSpelledOnDisk) {
    TempDir dir;
    makeDirectory(dir.at("Sub"));
    makeDirectory(dir.at("Sub/folder.ktf"));
    lay(dir, {{"Sub/Tiles.KTF", "x"}, {"Sub/other.ktf", "y"}, {"Sub/.dot.ktf", "d"}, {"Sub/hidden.ktf", "h"},
              {"Sub/locked.ktf", "l"}});
    setAttributes(dir.at("Sub/hidden.ktf"), FILE_ATTRIBUTE_HIDDEN);
    setAttributes(dir.at("Sub/locked.ktf"), FILE_ATTRIBUTE_READONLY);

    std::string found;
    ASSERT_TRUE(findDirectory(dir.path + "\\SUB\\", found));
    EXPECT_TRUE(equalIgnoringCase(found, dir.path + "\\Sub\\")) << found;
    EXPECT_FALSE(findDirectory(dir.path + "\\sub\\missing\\", found));
    ASSERT_TRUE(findDirectory(dir.path + "/sub/", found));
    EXPECT_EQ(findPlainFiles(found, "*.KTF"), (std::vector<std::string>{"locked.ktf", "other.ktf", "Tiles.KTF"}));
    EXPECT_EQ(findPlainFiles(found, "TILES.ktf"), (std::vector<std::string>{"Tiles.KTF"}));
    EXPECT_EQ(findPlainFiles(found, "hidden.ktf"), std::vector<std::string>{});
    EXPECT_EQ(findPlainFiles(found, "folder.ktf"), std::vector<std::string>{});
    EXPECT_EQ(findPlainFiles(found, ".dot.ktf"), std::vector<std::string>{});
}

} // namespace
