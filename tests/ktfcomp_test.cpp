// SPDX-License-Identifier: MIT
// ktfcomp end to end: run in a fresh folder as a user would, with the exact
// standard output, the exit status and every file of the folder afterwards.
// These cases hold on every system; posix_test.cpp and windows_test.cpp
// have the ones of each system.
#include "tests/ktfcomp_cases.h"
#include "platform/platform.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace ktfcomp_cases;

// A file and what compaction makes of it.
struct CompactionCase {
    const char *name;
    // The whole file as laid down; after the run the same bytes must be found in t.BAK.
    std::string input;
    std::string output;
};

TEST(Compaction, WritesEveryLiveObjectInOrder) {
    // Type 255 marks a deleted object. Its 77 payload bytes must go together with its header,
    // wherever the cases put it.
    const std::string dead = obj(255, 9, fill(77, 2));
    // Payloads of 16383, 16384 and 16385 lie around a power of two, where copying in blocks is
    // easily wrong by one. A deleted Size is believed even past the end: with Size 1000 and only 5
    // bytes of its own, the Tiles after it count as payload and go too. A live object cut short is
    // kept as it is, but a tail too short for an object header is dropped. Size 2^32-8 plus a
    // header of 8 bytes would wrap to 0 in 32 bits.
    const CompactionCase cases[] = {
        {"nothing deleted is copied byte for byte", ktf({Prod, Tiles, Export}), ktf({Prod, Tiles, Export})},
        {"header only", "KTM0", "KTM0"},
        {"deleted at the start", ktf({dead, Prod, Tiles}), ktf({Prod, Tiles})},
        {"deleted between two", ktf({Prod, dead, Tiles}), ktf({Prod, Tiles})},
        {"deleted at the end", ktf({Prod, Tiles, dead}), ktf({Prod, Tiles})},
        {"every object deleted", ktf({dead, obj(255, 10, "")}), "KTM0"},
        {"payload of 0", ktf({obj(3, 5, ""), dead}), ktf({obj(3, 5, "")})},
        {"payload of 16383", ktf({obj(3, 5, fill(16383, 3)), dead}), ktf({obj(3, 5, fill(16383, 3))})},
        {"payload of 16384", ktf({dead, obj(3, 5, fill(16384, 4))}), ktf({obj(3, 5, fill(16384, 4))})},
        {"payload of 16385", ktf({obj(3, 5, fill(16385, 5)), dead}), ktf({obj(3, 5, fill(16385, 5))})},
        {"payload of 40000", ktf({dead, obj(3, 5, fill(40000, 6)), dead, Prod}),
         ktf({obj(3, 5, fill(40000, 6)), Prod})},
        {"payload of 300000", ktf({obj(3, 5, fill(300000, 7)), dead, obj(5, 6, "x")}),
         ktf({obj(3, 5, fill(300000, 7)), obj(5, 6, "x")})},
        {"deleted Size 2^32-8 ends the copy", ktf({Prod, objSized(255, 4, 0xFFFFFFF8u, fill(20, 8))}), ktf({Prod})},
        {"deleted Size past the end", ktf({Prod, objSized(255, 4, 1000, "short"), Tiles}), ktf({Prod})},
        {"live object cut short", ktf({Prod, objSized(3, 4, 1000, "only these")}),
         ktf({Prod, objSized(3, 4, 1000, "only these")})},
        {"large live object cut short", ktf({objSized(3, 4, 200000, fill(100000, 9))}),
         ktf({objSized(3, 4, 200000, fill(100000, 9))})},
        {"tail of 1", ktf({Prod}) + hex("01"), ktf({Prod})},
        {"tail of 4", ktf({dead, Prod}) + hex("01 00 02 00"), ktf({Prod})},
        {"tail of 7", ktf({Prod, dead}) + hex("01 00 02 00 10 00 00"), ktf({Prod})},
        {"unknown types are copied", ktf({obj(0, 1, "zero"), obj(6, 2, "six"), obj(0x01FF, 3, "1ff"), dead}),
         ktf({obj(0, 1, "zero"), obj(6, 2, "six"), obj(0x01FF, 3, "1ff")})},
        {"ids and duplicates kept", ktf({obj(2, 65535, "a"), dead, obj(2, 0, "b"), obj(2, 65535, "c")}),
         ktf({obj(2, 65535, "a"), obj(2, 0, "b"), obj(2, 65535, "c")})},
    };
    for (const CompactionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, so no case can meet the backup that the one before it left.
        TempDir dir;
        writeFile(dir.at("t.ktf"), c.input);
        // The bare name gets the extension .KTF and finds t.ktf ignoring case, so each case goes
        // through the search for files as well.
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
        EXPECT_EQ(run.output, consoleText(Banner));
        EXPECT_EQ(run.status, 0);
        // The backup is expected even where nothing was deleted, and comparing every file also
        // shows that no temporary one stays behind. The outer parentheses keep the commas inside
        // the braces from splitting the macro's arguments.
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", c.input}, {"t.ktf", c.output}}));
    }
}

// Objects of every small size, so that headers and payloads, live and
// deleted, end at every place around the boundaries of the program's read
// buffer, with a deleted and a live payload larger than the buffer among
// them.
TEST(Compaction, ObjectsAcrossTheReadBuffer) {
    // Input and expected output grow side by side, so the live objects are expected in input
    // order, closed up behind the 4 bytes of the file header.
    std::string input = "KTM0", output = "KTM0";
    for (unsigned i = 0; i < 9000; ++i) {
        // Deletion repeats every 21 objects and the size below every 41. These have no common
        // factor, so they meet in every combination within 861 objects, and each size from 0 to 40
        // comes both live and deleted. For example, object 1 is deleted (1 % 3 == 1), 2 is live,
        // and 14 is deleted (14 % 7 == 0).
        const bool deleted = i % 3 == 1 || i % 7 == 0;
        std::size_t size = i % 41;
        if (i == 2000 || i == 4001)
            size = 70000 + i;
        // Live types run from 0 to 5 and so never equal 255. The index is also the id: the
        // largest, 8999, fits in 16 bits, so no two objects are alike and a lost or swapped one is
        // noticed.
        const std::string object =
            obj(deleted ? 255 : static_cast<std::uint16_t>(i % 6), static_cast<std::uint16_t>(i), fill(size, i));
        input += object;
        if (!deleted)
            output += object;
    }
    TempDir dir;
    writeFile(dir.at("t.ktf"), input);
    const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.status, 0);
    // EXPECT_EQ would print both strings on a failure, hundreds of kilobytes of them, so only the
    // result of the comparison is checked.
    EXPECT_TRUE(readFile(dir.at("t.ktf")) == output);
}

// The pattern alone does not decide what is a match: * stands for *.KTF, yet .hidden.ktf, folders
// and names ending in .bak in either case are passed over, although matchWildcard itself accepts a
// name such as .ktf.
TEST(CommandLine, SwitchesFileSetsAndFailures) {
    // A name ending in C is the compacted form: a loses its one object of type 255 and becomes aC,
    // b loses its empty one and becomes bC. The two forms differ, so the files afterwards show
    // which matches were compacted and which were left alone.
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string aC = ktf({Prod, Tiles});
    const std::string b = ktf({obj(255, 1, ""), Export});
    const std::string bC = ktf({Export});
    const std::string notKtf = "plain text, not an object file";
    // The deleted object is there so that a run that accepted this header would change the file
    // and fail the case.
    const std::string rev1 = std::string("KTM1") + obj(255, 1, "");
    // Equals none of the object files, so a backup that still holds this text was never replaced.
    const std::string old = "an older backup";

    // Status 1 stands for an unknown switch, no match or a file of another kind, 255 for a backup
    // that cannot be made. Messages give the folder in capitals with the separator as typed, and
    // the name as on disk: sub/b finds sub/b.Ktf and reports SUB/b.Ktf. In the last row the second
    // run backs up the result of the first, so t.BAK ends as aC and the original contents are
    // gone.
    const RunCase cases[] = {
        {"no argument shows the usage", {{"t.ktf", a}}, {}, Usage, 0, {{"t.ktf", a}}},
        {"-h", {{"t.ktf", a}}, {"-h"}, Usage, 0, {{"t.ktf", a}}},
        {"/H", {}, {"/H"}, Usage, 0, {}},
        {"-?", {}, {"-?"}, Usage, 0, {}},
        {"-help counts only its first letter", {}, {"-help"}, Usage, 0, {}},
        {"/Hx", {}, {"/Hx"}, Usage, 0, {}},
        {"-x", {{"t.ktf", a}}, {"-x"}, "Error: unknown switch (-x).\n", 1, {{"t.ktf", a}}},
        {"/x", {}, {"/x"}, "Error: unknown switch (/x).\n", 1, {}},
        {"- alone", {}, {"-"}, "Error: unknown switch (-).\n", 1, {}},
        {"/ alone", {}, {"/"}, "Error: unknown switch (/).\n", 1, {}},
        {"-t.ktf is a switch", {{"t.ktf", a}}, {"-t.ktf"}, "Error: unknown switch (-t.ktf).\n", 1, {{"t.ktf", a}}},
        {"a name gets .KTF", {{"tiles.ktf", a}, {"tiles.bin", b}}, {"tiles"}, "", 0,
         {{"tiles.BAK", a}, {"tiles.ktf", aC}, {"tiles.bin", b}}},
        {"a name with an extension", {{"tiles.ktf", a}, {"tiles.bin", b}}, {"tiles.bin"}, "", 0,
         {{"tiles.BAK", b}, {"tiles.bin", bC}, {"tiles.ktf", a}}},
        {"case is ignored, names kept as on disk", {{"Tiles.Ktf", a}}, {"TILES"}, "", 0,
         {{"Tiles.BAK", a}, {"Tiles.Ktf", aC}}},
        {"case is ignored in every letter", {{"abcdefghijklmnopqrstuvwxyz.ktf", a}}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
         "", 0, {{"abcdefghijklmnopqrstuvwxyz.BAK", a}, {"abcdefghijklmnopqrstuvwxyz.ktf", aC}}},
        {"* means *.KTF",
         {{"a.ktf", a}, {"B.KTF", b}, {"c.txt", a}, {".hidden.ktf", a}, {"dir.ktf/", ""}},
         {"*"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"B.BAK", b}, {"B.KTF", bC}, {"c.txt", a}, {".hidden.ktf", a}}},
        {"*.* leaves backups alone", {{"a.ktf", a}, {"x.bak", b}, {"Y.BAK", old}}, {"*.*"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"x.bak", b}, {"Y.BAK", old}}},
        {"an older backup is replaced", {{"a.ktf", a}, {"a.BAK", old}}, {"a"}, "", 0, {{"a.BAK", a}, {"a.ktf", aC}}},
        {"only backups match", {{"a.bak", a}}, {"*.bak"}, "Error: could not find file(s).", 1, {{"a.bak", a}}},
        {"no match", {{"a.ktf", a}}, {"nofile"}, "Error: could not find file(s).", 1, {{"a.ktf", a}}},
        {"a folder is no match", {{"d.ktf/", ""}}, {"d"}, "Error: could not find file(s).", 1, {}},
        {"a missing folder", {}, {"nodir\\*.ktf"}, "Error: could not find file(s).", 1, {}},
        {"backslash folders", {{"sub/", ""}, {"sub/A.KTF", a}, {"a.ktf", b}}, {"sub\\*.ktf"}, "", 0,
         {{"sub/A.BAK", a}, {"sub/A.KTF", aC}, {"a.ktf", b}}},
        {"slash folders ignoring case", {{"Sub/", ""}, {"Sub/x/", ""}, {"Sub/x/a.ktf", a}}, {"sub/X/a"}, "", 0,
         {{"Sub/x/a.BAK", a}, {"Sub/x/a.ktf", aC}}},
        {"..\\TILES gets no extension", {{"sub/", ""}, {"TILES", a}, {"TILES.KTF", b}}, {"sub/..\\TILES"}, "", 0,
         {{"TILES.BAK", a}, {"TILES", aC}, {"TILES.KTF", b}}},
        {"three files print only the banner", {{"a.ktf", a}, {"b.ktf", b}, {"c.ktf", a}}, {"*"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"b.BAK", b}, {"b.ktf", bC}, {"c.BAK", a}, {"c.ktf", aC}}},
        {"the second of three is not an object file", {{"a.ktf", a}, {"b.ktf", notKtf}, {"c.ktf", a}}, {"*"},
         "Error: b.ktf is not a KTF file.", 1, {{"a.BAK", a}, {"a.ktf", aC}, {"b.ktf", notKtf}, {"c.ktf", a}}},
        // Nothing is touched before the match has shown itself an object
        // file: its older backup stays.
        {"revision 1 is refused", {{"t.ktf", rev1}, {"t.BAK", old}}, {"t"}, "Error: t.ktf is not a KTF file.", 1,
         {{"t.ktf", rev1}, {"t.BAK", old}}},
        {"the magic alone is refused", {{"t.ktf", "KTM"}, {"t.BAK", old}}, {"t"}, "Error: t.ktf is not a KTF file.",
         1, {{"t.ktf", "KTM"}, {"t.BAK", old}}},
        {"an empty file is refused", {{"t.ktf", ""}, {"t.BAK", old}}, {"t"}, "Error: t.ktf is not a KTF file.", 1,
         {{"t.ktf", ""}, {"t.BAK", old}}},
        {"a text file is refused", {{"notes.txt", notKtf}, {"notes.BAK", old}}, {"notes.txt"},
         "Error: notes.txt is not a KTF file.", 1, {{"notes.txt", notKtf}, {"notes.BAK", old}}},
        // The backup that a match made is never taken for an older backup
        // of the next match of that name.
        {"two matches with one backup name", {{"x.bin", a}, {"x.ktf", b}}, {"x.*"}, "Error: cound not backup x.ktf.",
         255, {{"x.BAK", a}, {"x.bin", aC}, {"x.ktf", b}}},
        {"a name without extension and the same with one", {{"x", a}, {"x.ktf", b}}, {"*.*"},
         "Error: cound not backup x.ktf.", 255, {{"x.BAK", a}, {"x", aC}, {"x.ktf", b}}},
        {"messages name the folder as typed", {{"sub/", ""}, {"sub/b.Ktf", notKtf}}, {"sub/b"},
         "Error: SUB/b.Ktf is not a KTF file.", 1, {{"sub/b.Ktf", notKtf}}},
        {"a backup that cannot be deleted", {{"t.ktf", a}, {"t.BAK/", ""}}, {"t"}, "Error: cound not backup t.ktf.",
         255, {{"t.ktf", a}}},
        {"a backup that cannot be deleted, folder as typed", {{"s/", ""}, {"s/t.ktf", a}, {"s/t.BAK/", ""}},
         {"s\\t"}, "Error: cound not backup S\\t.ktf.", 255, {{"s/t.ktf", a}}},
        {"running twice", {{"t.ktf", a}}, {"t"}, "", 0, {{"t.BAK", aC}, {"t.ktf", aC}}, 2},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// Several names and patterns, each its own run; a switch comes first or
// not at all; -n says what a compaction would change, changes nothing and
// ends with 0, 1 or 2; -v compacts with a line for each file.
TEST(CommandLine, SeveralNamesCheckModeAndALinePerFile) {
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string aC = ktf({Prod, Tiles});
    const std::string b = ktf({obj(255, 1, ""), Export});
    const std::string bC = ktf({Export});
    // Three bytes are too few for an object header, so they count as a tail and not as an object.
    const std::string tail = ktf({Export}) + "xyz";
    // The cut leaves the 8 bytes of the header and 2 of the 50 payload bytes. The object still
    // counts as deleted and all 10 bytes go, hence the cut.size() - 10 expected below.
    const std::string cut = ktf({Export, obj(3, 2, "")}) + obj(255, 3, fill(50, 6)).substr(0, 10);
    const std::string notKtf = "plain text, not an object file";
    // The sizes come from the strings themselves, so the line stays right when the shared objects
    // change. One object takes the singular, while 0 takes the plural in the rows below.
    const std::string aLine = "a.ktf: " + std::to_string(a.size()) + " -> " + std::to_string(aC.size()) +
                              " bytes, 1 deleted object\n";
    const std::string bLine = "b.ktf: " + std::to_string(b.size()) + " -> " + std::to_string(bC.size()) +
                              " bytes, 1 deleted object\n";
    // Under -n an error gives 2, which outranks the 1 for a file that would change: with x.ktf of
    // another kind and y.ktf still to be compacted, the status is 2. A switch after a name is
    // refused before any name is worked on, so t.ktf stays as it was. aLine.substr(5) drops the 5
    // characters of a.ktf, and y.ktf takes their place because it holds the same bytes.
    const RunCase cases[] = {
        {"two names", {{"a.ktf", a}, {"b.ktf", b}}, {"a", "b"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"b.BAK", b}, {"b.ktf", bC}}},
        {"two patterns, two folders", {{"a.ktf", a}, {"sub/", ""}, {"sub/b.ktf", b}}, {"*", "sub/*"}, "", 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"sub/b.BAK", b}, {"sub/b.ktf", bC}}},
        {"a failure in the middle ends only its name", {{"a.ktf", a}, {"c.ktf", b}}, {"a", "nofile", "c"},
         "Error: could not find file(s).", 1, {{"a.BAK", a}, {"a.ktf", aC}, {"c.BAK", b}, {"c.ktf", bC}}},
        {"a switch after a name changes nothing", {{"t.ktf", a}, {"u.ktf", a}}, {"t", "-x", "u"},
         "Error: unknown switch (-x).\n", 1, {{"t.ktf", a}, {"u.ktf", a}}},
        {"-n after a name is no check", {{"b.ktf", b}}, {"b", "-n"}, "Error: unknown switch (-n).\n", 1,
         {{"b.ktf", b}}},
        {"-n names what would change", {{"a.ktf", a}, {"e.ktf", bC}}, {"-n", "*"}, aLine, 1,
         {{"a.ktf", a}, {"e.ktf", bC}}},
        {"-n of compact files", {{"e.ktf", bC}, {"f.ktf", aC}}, {"-N", "e", "f"}, "", 0, {{"e.ktf", bC}, {"f.ktf", aC}}},
        {"-n: a tail and a payload cut short", {{"t.ktf", tail}, {"c.ktf", cut}}, {"-n", "t", "c"},
         "t.ktf: " + std::to_string(tail.size()) + " -> " + std::to_string(tail.size() - 3) +
             " bytes, 0 deleted objects, a tail of 3 bytes\nc.ktf: " + std::to_string(cut.size()) + " -> " +
             std::to_string(cut.size() - 10) + " bytes, 1 deleted object, the last payload cut short\n",
         1, {{"t.ktf", tail}, {"c.ktf", cut}}},
        {"-n: a tail of 1 byte", {{"t.ktf", ktf({Export}) + "x"}}, {"-n", "t"},
         "t.ktf: " + std::to_string(ktf({Export}).size() + 1) + " -> " + std::to_string(ktf({Export}).size()) +
             " bytes, 0 deleted objects, a tail of 1 byte\n",
         1, {{"t.ktf", ktf({Export}) + "x"}}},
        {"-n goes on past a file of another kind, with 2", {{"x.ktf", notKtf}, {"y.ktf", a}}, {"-n", "x", "y"},
         "Error: x.ktf is not a KTF file.y.ktf" + aLine.substr(5), 2, {{"x.ktf", notKtf}, {"y.ktf", a}}},
        {"-n checks every match of a pattern", {{"x.ktf", notKtf}, {"y.ktf", a}}, {"-n", "*"},
         "Error: x.ktf is not a KTF file.y.ktf" + aLine.substr(5), 2, {{"x.ktf", notKtf}, {"y.ktf", a}}},
        {"-n: a name matching nothing is 2", {{"e.ktf", bC}}, {"-n", "e", "nofile"}, "Error: could not find file(s).",
         2, {{"e.ktf", bC}}},
        {"-n: a switch after a name is 2", {{"e.ktf", bC}}, {"-n", "e", "-x"}, "Error: unknown switch (-x).\n", 2,
         {{"e.ktf", bC}}},
        {"-n alone shows the usage", {}, {"-n"}, Usage, 0, {}},
        {"-v", {{"a.ktf", a}, {"b.ktf", b}}, {"-v", "*"}, aLine + bLine, 0,
         {{"a.BAK", a}, {"a.ktf", aC}, {"b.BAK", b}, {"b.ktf", bC}}},
        {"--help", {}, {"--help"}, Usage, 0, {}},
        {"another long switch", {}, {"--helpme"}, "Error: unknown switch (--helpme).\n", 1, {}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
    // This run cannot go through checkRunCase, which expects the banner before the output:
    // --version prints its text without one.
    TempDir dir;
    const RunResult version = runProgram(KTFCOMP_PATH, {"--version"}, dir.path);
    EXPECT_EQ(version.output, consoleText("ktfcomp 1.0\nCopyright (c) 2026 The KTF tools authors\n"
                                          "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                          "This is free software: you are free to change and redistribute it.\n"
                                          "There is NO WARRANTY, to the extent permitted by law.\n"));
    EXPECT_EQ(version.status, 0);
}

// Names and patterns as a shell or find passes them: each its own run, a
// failure ending only its own matches, with its message on standard output
// and, with -v, its reason on standard error; the status is the first
// failure's.
TEST(ManyNames, EachNameItsOwnRunWithItsReason) {
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string aC = ktf({Prod, Tiles});
    const std::string b = ktf({obj(255, 1, ""), Export});
    const std::string bC = ktf({Export});
    const std::string notKtf = "plain text, not an object file";
    // Fits only pairs that differ by one deleted object, as a and aC or b and bC do. The name is
    // passed as the program prints it, with the folder in capitals.
    const auto line = [](const std::string &name, const std::string &before, const std::string &after) {
        return name + ": " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) +
               " bytes, 1 deleted object\n";
    };
    // Like RunCase, but with the text of standard error, which checkRunCase does not compare.
    struct Batch {
        const char *name;
        Files before;
        std::vector<std::string> arguments;
        std::string output; // after the banner
        // Compared exactly as well: an empty string means that the run may write nothing there.
        std::string errors;
        int status;
        Files after;
    };
    // In the first batch zz fails first with 1, so the later 255 does not become the status; in
    // the third the second a fails first and 255 stands. That second a fails because this same run
    // made a.BAK: a.ktf is compacted by then, and replacing the backup would lose the original.
    // Messages about files end without a line break, so the next output follows on the same line.
    const Batch batches[] = {
        {"names and patterns mixed, each its own run",
         {{"a.ktf", a}, {"b.ktf", notKtf}, {"c.ktf", b}, {"sub/", ""}, {"sub/d.ktf", a}, {".h.ktf", a}},
         {"-v", "a", "zz", "b.ktf", "sub/*", ".h.ktf", "a", "c"},
         line("a.ktf", a, aC) + "Error: could not find file(s).Error: b.ktf is not a KTF file." +
             line("SUB/d.ktf", a, aC) + "Error: could not find file(s).Error: cound not backup a.ktf." +
             line("c.ktf", b, bC),
         "ktfcomp: zz: no file matches\nktfcomp: b.ktf: not a KTF file\nktfcomp: .h.ktf: no file matches\n"
         "ktfcomp: a.ktf: the backup name is taken by another match of this run\n",
         1,
         {{"a.ktf", aC}, {"a.BAK", a}, {"b.ktf", notKtf}, {"c.ktf", bC}, {"c.BAK", b}, {"sub/d.ktf", aC},
          {"sub/d.BAK", a}, {".h.ktf", a}}},
        {"without -v the same, and nothing on standard error",
         {{"a.ktf", a}, {"b.ktf", notKtf}, {"c.ktf", b}},
         {"a", "zz", "b", "c"},
         "Error: could not find file(s).Error: b.ktf is not a KTF file.", "", 1,
         {{"a.ktf", aC}, {"a.BAK", a}, {"b.ktf", notKtf}, {"c.ktf", bC}, {"c.BAK", b}}},
        {"the first failure's status: 255 before 1", {{"a.ktf", a}, {"b.ktf", notKtf}}, {"a", "a", "b"},
         "Error: cound not backup a.ktf.Error: b.ktf is not a KTF file.", "", 255,
         {{"a.ktf", aC}, {"a.BAK", a}, {"b.ktf", notKtf}}},
        {"a missing folder", {{"a.ktf", a}}, {"-v", "nodir/a", "a"},
         "Error: could not find file(s)." + line("a.ktf", a, aC), "ktfcomp: nodir/a: no such folder\n", 1,
         {{"a.ktf", aC}, {"a.BAK", a}}},
        {"a failure ends the rest of its pattern only", {{"p.ktf", a}, {"q.ktf", notKtf}, {"r.ktf", a}, {"s.ktf", b}},
         {"*", "s"}, "Error: q.ktf is not a KTF file.", "", 1,
         {{"p.ktf", aC}, {"p.BAK", a}, {"q.ktf", notKtf}, {"r.ktf", a}, {"s.ktf", bC}, {"s.BAK", b}}},
        {"-- ends the switches", {{"-a.ktf", a}, {"b.ktf", b}}, {"-v", "--", "-a", "b"},
         line("-a.ktf", a, aC) + line("b.ktf", b, bC), "", 0,
         {{"-a.ktf", aC}, {"-a.BAK", a}, {"b.ktf", bC}, {"b.BAK", b}}},
        {"-- first", {{"-a.ktf", a}}, {"--", "-a"}, "", "", 0, {{"-a.ktf", aC}, {"-a.BAK", a}}},
        {"-- alone shows the usage", {}, {"--"}, Usage, "", 0, {}},
        {"-- after a name is a name", {{"a.ktf", a}}, {"a", "--"}, "Error: unknown switch (--).\n", "", 1,
         {{"a.ktf", a}}},
    };
    for (const Batch &c : batches) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lay(dir, c.before);
        const RunResult result = runProgram(KTFCOMP_PATH, c.arguments, dir.path);
        // The two streams are compared apart, so nothing is checked about the order of a message
        // and its reason.
        EXPECT_EQ(result.output, consoleText(Banner + c.output));
        EXPECT_EQ(result.errors, consoleText(c.errors));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(snapshot(dir.path), filesOnly(c.after));
    }
}

// The new switches are exact; the help switches keep their first-letter
// rule. Nothing is touched by a switch that is refused.
TEST(ManyNames, SwitchesAreExact) {
    // It has something to drop, so if a refused switch let the run go on, t.ktf would change and a
    // backup would appear beside it.
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    // For n and v the whole switch must fit: -vn is neither -v nor both together, whereas -hx is
    // still taken for -h. The last file has nothing to drop, so -N ends with 0 and prints no line.
    const RunCase cases[] = {
        {"-vn", {{"t.ktf", a}}, {"-vn", "t"}, "Error: unknown switch (-vn).\n", 1, {{"t.ktf", a}}},
        {"-nv", {{"t.ktf", a}}, {"-nv", "t"}, "Error: unknown switch (-nv).\n", 1, {{"t.ktf", a}}},
        {"-verbose", {{"t.ktf", a}}, {"-verbose", "t"}, "Error: unknown switch (-verbose).\n", 1, {{"t.ktf", a}}},
        {"/version", {{"t.ktf", a}}, {"/version", "t"}, "Error: unknown switch (/version).\n", 1, {{"t.ktf", a}}},
        {"-hx keeps the first-letter rule", {}, {"-hx"}, Usage, 0, {}},
        {"-N is -n", {{"t.ktf", ktf({Prod})}}, {"-N", "t"}, "", 0, {{"t.ktf", ktf({Prod})}}},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// A run keeps many matches in flight, their copies syncing together, and
// commits them in order: the first failure, wherever it falls among them,
// leaves the matches before it compacted, in order, and every match of its
// pattern from it on as it was, as one after the other would; given by
// names of their own, every other match is compacted. A hundred matches,
// more than are ever in flight at once.
TEST(CommandLine, ManyMatchesEndAsOneAfterTheOther) {
    constexpr unsigned Count = 100;
    const std::string notKtf = "plain text, not an object file";
    for (const bool byNames : {false, true}) {
        // The index never reaches Count, so the first value is a run without a failure. The others
        // put it at the first match, inside the row and at the last match.
        for (const unsigned failing : {Count, 0u, 70u, Count - 1}) {
            // Starts as a successful run on an empty folder. The loop below adds files, arguments
            // and output in the order in which the matches must be committed.
            RunCase c{byNames ? "by names" : "by a pattern", {}, {"-v"}, "", 0, {}};
            SCOPED_TRACE("a file of another kind at " + std::to_string(failing));
            for (unsigned i = 0; i < Count; ++i) {
                // The zero before a single digit makes the order of names the order of numbers.
                // Without it m10 would come before m2, and the lines expected here would stand in
                // another order than those of the run.
                const std::string stem = std::string("m") + (i < 10 ? "0" : "") + std::to_string(i);
                // The length grows with the index, so the contents of one match under the name of
                // another would be noticed.
                const std::string kept = obj(3, 2, fill(10 + i, i));
                // For index 0 the deleted object has no payload, but it still counts as one and
                // its header still goes.
                const std::string original = i == failing ? notKtf : ktf({Prod, obj(255, 1, fill(i, i)), kept});
                const std::string compacted = ktf({Prod, kept});
                c.before[stem + ".ktf"] = original;
                if (byNames)
                    c.arguments.push_back(stem);
                if (i == failing) {
                    c.output += "Error: " + stem + ".ktf is not a KTF file.";
                    c.status = 1;
                }
                // With the failure at 70, the pattern leaves m00 to m69 compacted and m70 to m99
                // as they were. By names all but m70 are compacted, as each name is a run of its
                // own.
                if (i < failing || (byNames && i != failing)) {
                    c.after[stem + ".BAK"] = original;
                    c.after[stem + ".ktf"] = compacted;
                    c.output += stem + ".ktf: " + std::to_string(original.size()) + " -> " +
                                std::to_string(compacted.size()) + " bytes, 1 deleted object\n";
                } else {
                    c.after[stem + ".ktf"] = original;
                }
            }
            // Added after -v, because a switch is accepted only before the first name or pattern.
            if (!byNames)
                c.arguments.push_back("*");
            checkRunCase(c);
        }
    }
}

// What -n says of a file is what the compaction then does to it.
TEST(CommandLine, CheckModeAgreesWithTheCompaction) {
    // Both outcomes are among these. The first, second and fourth lose something: deleted objects,
    // a tail of 2 bytes, or a deleted object of which 30 bytes are left. The third ends in a live
    // object cut short, which is kept, and the last is a bare header, so for these two -n must
    // print no line and end with 0.
    const std::string files[] = {
        ktf({Prod, obj(255, 7, fill(20000, 1)), Tiles, obj(255, 8, ""), Export}) + "\x01\x02",
        ktf({obj(255, 1, fill(70000, 2)), obj(3, 2, fill(40000, 3))}),
        ktf({Prod, obj(3, 2, fill(100, 4))}) + obj(3, 9, fill(50, 5)).substr(0, 30),
        ktf({Prod, obj(3, 2, fill(100, 4))}) + obj(255, 9, fill(50, 5)).substr(0, 30),
        ktf({}),
    };
    for (const std::string &file : files) {
        TempDir dir;
        writeFile(dir.at("t.ktf"), file);
        const RunResult check = runProgram(KTFCOMP_PATH, {"-n", "t"}, dir.path);
        // Checked between the two runs: -n may leave neither a change nor a backup, and the
        // compaction then starts from the very bytes that were checked.
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.ktf", file}}));
        const RunResult run = runProgram(KTFCOMP_PATH, {"-v", "t"}, dir.path);
        // ASSERT ends the test here, since the text and the file compared below mean something
        // only after a compaction that worked.
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string compacted = readFile(dir.at("t.ktf"));
        // The check's line is the compaction's, and it is there exactly
        // when the file changed.
        const std::string line = run.output.substr(consoleText(Banner).size());
        // With -v a line is printed even for a file that stays the same, with -n it is not, so the
        // check is expected to print one only where the bytes differ.
        EXPECT_EQ(check.output, compacted == file ? consoleText(Banner) : consoleText(Banner) + line);
        EXPECT_EQ(check.status, compacted == file ? 0 : 1);
        // Ties the printed size to the real one. The comparison of the two outputs would also hold
        // if both runs printed the same wrong number.
        EXPECT_NE(line.find(" -> " + std::to_string(compacted.size()) + " bytes"), std::string::npos) << line;
    }
}

// A match or an older backup that another run holds, as this test process
// holds it here: the run stops before it changes anything.
TEST(Safety, AFileThatAnotherRunHoldsIsLeftAlone) {
    const std::string a = ktf({Prod, obj(255, 7, "dead"), Tiles});
    const std::string old = "an older backup";
    // A hold on either file is enough to stop the run, and the message names t.ktf both times,
    // also when t.BAK is the one held.
    for (const char *heldName : {"t.ktf", "t.BAK"}) {
        SCOPED_TRACE(heldName);
        TempDir dir;
        writeFile(dir.at("t.ktf"), a);
        writeFile(dir.at("t.BAK"), old);
        NativeFile held;
        // Without the hold the run would simply succeed, so the test ends here if it cannot be
        // had.
        ASSERT_EQ(openHeld(dir.at(heldName), held), FileError::None);
        const RunResult run = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
        // Released only after the program has ended, so that the hold lasts through the whole run,
        // and before snapshot reads the folder with this file in it.
        closeFile(held);
        EXPECT_EQ(run.output, consoleText(Banner + "Error: cound not backup t.ktf."));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", old}, {"t.ktf", a}}));
    }
}

TEST(RunsAtOnce, NoFileIsEverLostOrDamaged) {
    std::vector<Match> matches;
    for (unsigned i = 0; i < 6; ++i) {
        // Grows from 20000 bytes in a to 55000 in f, while the second live object keeps its size.
        // No two matches are equally long, so mixed up contents cannot pass for the right ones.
        const std::string live1 = obj(3, 1, fill(20000 + 7000 * i, i));
        const std::string live2 = obj(2, 2, fill(90000, i + 10));
        matches.push_back(matchNamed(std::string(1, static_cast<char>('a' + i)),
                                     ktf({obj(255, 9, fill(3000, i)), live1, obj(255, 8, "x"), live2}),
                                     ktf({live1, live2})));
    }
    // Each start of a program costs much more under Wine.
#if defined(_WIN32)
    const int trials = 12;
#else
    // The planned number. If the runs never meet, the loop below stops at four times as many, here
    // 480.
    const int trials = 120;
#endif
    // A run and the moments just before it started and just after it ended,
    // as this test saw them.
    using Clock = std::chrono::steady_clock;
    // Each element is written by the thread of its own run and read only after the join, so no
    // lock is needed.
    struct TimedRun {
        RunResult result;
        // A steady clock is never set back, so times taken in different threads can be compared.
        Clock::time_point start, end;
    };
    // Counts runs, while met and overlapped count trials: a trial of three runs of which two stop
    // adds 2 here and 1 to met.
    int stopped = 0;
    // The trials in which the runs met: one stopped at a match that another
    // held, or one started before another had ended. The trials go on past
    // their number, up to a bound, until the runs have met once.
    int met = 0, overlapped = 0, trial = 0;
    for (; trial < trials || (met == 0 && trial < 4 * trials); ++trial) {
        // Even trials start 2 runs and odd ones 3, so a match may also be wanted by two others
        // while one holds it.
        const int runs = 2 + trial % 2;
        SCOPED_TRACE("trial " + std::to_string(trial) + " with " + std::to_string(runs) + " runs");
        TempDir dir;
        lay(dir, folderBefore(matches));
        // Has its full size before the first thread starts: the threads keep references to the
        // elements, and growing the vector would leave those dangling.
        std::vector<TimedRun> timed(static_cast<std::size_t>(runs));
        std::vector<std::thread> threads;
        for (TimedRun &run : timed)
            threads.emplace_back([&run, &dir] {
                // The two times also enclose the starting and ending of the program, so runs that
                // overlap by them need not have worked on the files at the same moment.
                run.start = Clock::now();
                run.result = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
                run.end = Clock::now();
            });
        // The results may be read only after this, and a thread destroyed while still joinable
        // would end the whole test program.
        for (std::thread &thread : threads)
            thread.join();
        bool meeting = false, overlapping = false;
        // Looks at each pair once. Two spans overlap if each starts before the other ends: 0 to 5
        // and 3 to 8 do, as 0 < 8 and 3 < 5, but 0 to 5 and 6 to 8 do not, as 6 < 5 is false.
        for (std::size_t i = 0; i < timed.size(); ++i)
            for (std::size_t j = i + 1; j < timed.size(); ++j)
                overlapping = overlapping || (timed[i].start < timed[j].end && timed[j].start < timed[i].end);
        for (const TimedRun &run : timed) {
            const RunResult &result = run.result;
            // A run that meets a match held by another stops there, saying so.
            if (result.status == 255) {
                ++stopped;
                meeting = true;
            }
            // Status 1 is a failure here: it would mean that a run found no match, or saw a file
            // that was no object file, while another was replacing it.
            EXPECT_TRUE(result.status == 0 || result.status == 255) << result.status << result.output;
            if (result.status == 255) {
                EXPECT_NE(result.output.find("Error: cound not backup "), std::string::npos) << result.output;
            }
        }
        // Each match as one run or the other left it, compacted by both
        // perhaps, or untouched by a run that stopped there.
        ASSERT_EQ(wrongIn(snapshot(dir.path), matches, everyMatch(matches, Ending::Stopped, true)), "");
        // Every run that stopped left the rest for the next: one more run
        // finishes the folder.
        EXPECT_EQ(runProgram(KTFCOMP_PATH, {"*"}, dir.path).status, 0);
        if (overlapping)
            ++overlapped;
        if (meeting || overlapping)
            ++met;
    }
    // Keeps the test from passing for nothing: runs that never met would only have shown that one
    // run after another works.
    EXPECT_GT(met, 0) << "in " << trial << " trials the runs never met: each ran after the other had ended";
    std::printf("%d runs met a match that another run held; the runs of %d of %d trials were at work at once\n",
                stopped, overlapped, trial);
}

// A sparse file larger than 4 GiB: positions past 2^32 are walked right.
TEST(Safety, FilesLargerThan4GiB) {
    TempDir dir;
    const std::string path = dir.at("big.ktf");
    // Only the header of the deleted object is written here. Its payload is the gap that reaches
    // up to the next piece.
    const std::string head = ktf({Prod, objectHeader(255, 2, 0xFFFFFFF0u)});
    // Widened to 64 bits before the addition, since 0xFFFFFFF0 plus the size of head may pass 2^32
    // and would wrap in a 32-bit size.
    const std::uint64_t second = std::uint64_t{head.size()} + 0xFFFFFFF0u;
    const std::string middle = objectHeader(255, 3, 0x10000000u);
    // Size counts the payload alone, so the next object starts after the header plus Size. The two
    // gaps together make 0x10FFFFFF0 bytes, which puts this position past 2^32 whatever the size
    // of head.
    const std::uint64_t third = second + middle.size() + 0x10000000u;
    // Two live objects with a deleted one between them, all beyond 4 GiB: a position that lost its
    // upper bits would miss them, and the output would lack their bytes.
    const std::string last = obj(3, 4, fill(70000, 4)) + obj(255, 5, "gone") + obj(5, 6, "end");
    writeSparseFile(path, {{0, head}, {second, middle}, {third, last}});
    const RunResult run = runProgram(KTFCOMP_PATH, {"big"}, dir.path);
    EXPECT_EQ(run.output, consoleText(Banner));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(dir.at("big.ktf")), ktf({Prod, obj(3, 4, fill(70000, 4)), obj(5, 6, "end")}));
    // The size alone is compared, because reading the backup would bring more than 4 GiB into
    // memory.
    EXPECT_EQ(std::filesystem::file_size(dir.at("big.BAK")), third + last.size());
}

} // namespace
