// SPDX-License-Identifier: MIT
// ktfinfo end to end: run in a fresh folder as a user would, with the exact
// standard output and exit status, and the folder unchanged afterwards.
// These cases hold on every system; posix_test.cpp and windows_test.cpp
// have the ones of each system.
#include "tests/ktfinfo_cases.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

using namespace ktfinfo_cases;

// Runs the built ktfinfo on small files made in memory and compares all it prints, byte for byte,
// with texts written out here. The command line tests go through checkRunCase, or through their
// own loop where no banner is printed, and cover switches, names, errors and exit status. The
// report tests go through runReports, which expects success, so a malformed object has to show up
// as text in the report and not as an error. Two tests also run ktfcomp on the same file, after
// ktfinfo, to hold the promised compacted size against the real one.
TEST(CommandLine, SwitchesNamesAndFailures) {
    // The cases ask for "t" and expect "T.KTF" in the output while the disk has "t.ktf": the
    // extension is added, the printed name is upper-cased, and the file is still found where the
    // case of names matters.
    const Files t = {{"t.ktf", Sample}};
    // Has one object against the four of Sample. It lies as "t.ktf" beside "t.bin", so a program
    // that replaced the given extension would list one row and fail the case.
    const std::string other = ktf({obj(1, 1, producer("Other", "2.0", "another file"))});
    // Lacks the leading "KTM", and so does the lower-case "ktm0". Both get the "not a KTF file"
    // error, which names the file.
    const std::string notKtf = "plain text, not an object file";
    // Comes once the first three bytes are "KTM" but no '0' follows. The bare "KTM" of three bytes
    // belongs here too, not to the error for files of another kind. The text names no file and has
    // no newline at its end.
    const std::string revision = "Error: this type of KTF file is not supported by this version of KTFINFO.";

    // Just the first argument can be a switch, and its first letter decides: "-bx" works as "-b"
    // and "-list" as "-l". An extension is added when the last part of the path has no dot, so
    // "sub.d/t" stays "SUB.D/T" while "sub/t" becomes "SUB/T.KTF". The help switches win over the
    // file: "-h nofile" prints the usage with status 0 and never complains about the name. The
    // unknown switch error ends in a newline, unlike the errors about files, and the expected
    // texts keep that difference.
    const RunCase cases[] = {
        {"no argument shows the usage", t, {}, Usage, 0},
        {"a name alone gives the summary", t, {"t"}, summaryOf("T.KTF"), 0},
        {"-b", t, {"-b", "t"}, basicOf("T.KTF"), 0},
        {"-B", t, {"-B", "t"}, basicOf("T.KTF"), 0},
        {"-bx counts only its first letter", t, {"-bx", "t"}, basicOf("T.KTF"), 0},
        {"-s", t, {"-s", "t"}, summaryOf("T.KTF"), 0},
        {"-S", t, {"-S", "t"}, summaryOf("T.KTF"), 0},
        {"-l", t, {"-l", "t"}, listOf("T.KTF"), 0},
        {"-L", t, {"-L", "t"}, listOf("T.KTF"), 0},
        {"-list", t, {"-list", "t"}, listOf("T.KTF"), 0},
        {"/l", t, {"/l", "t"}, listOf("T.KTF"), 0},
        {"-f", t, {"-f", "t"}, fullOf("T.KTF"), 0},
        {"/F", t, {"/F", "t"}, fullOf("T.KTF"), 0},
        {"-h does not open the file", {}, {"-h", "nofile"}, Usage, 0},
        {"-H", t, {"-H", "t"}, Usage, 0},
        {"-?", {}, {"-?"}, Usage, 0},
        {"/?", {}, {"/?"}, Usage, 0},
        {"-z", t, {"-z", "t"}, "Error: unknown switch (-z).\n", 1},
        {"- alone", t, {"-"}, "Error: unknown switch (-).\n", 1},
        {"/ alone", t, {"/"}, "Error: unknown switch (/).\n", 1},
        {"-t.ktf is a switch", t, {"-t.ktf"}, "Error: unknown switch (-t.ktf).\n", 1},
        {"a switch without a name", t, {"-l"}, "Error: no filename specified. ", 1},
        {"a switch with an empty name", t, {"-l", ""}, "Error: no filename specified. ", 1},
        {"an empty name alone", t, {""}, "Error: no filename specified. ", 1},
        {"only the first argument is a switch", t, {"t", "-l"}, summaryOf("T.KTF"), 0},
        {"a missing file", t, {"nofile"}, "Error: could not open file 'NOFILE.KTF'.", 1},
        {"a missing file with -f", t, {"-f", "nofile"}, "Error: could not open file 'NOFILE.KTF'.", 1},
        {"a folder is no file", {{"d.ktf/", ""}}, {"d"}, "Error: could not open file 'D.KTF'.", 1},
        {"not an object file", {{"t.ktf", notKtf}}, {"t"}, "Error: 'T.KTF' is not a KTF file.", 1},
        {"an empty file", {{"t.ktf", ""}}, {"-l", "t"}, "Error: 'T.KTF' is not a KTF file.", 1},
        {"lower-case magic", {{"t.ktf", "ktm0"}}, {"t"}, "Error: 'T.KTF' is not a KTF file.", 1},
        {"the magic alone", {{"t.ktf", "KTM"}}, {"t"}, revision, 1},
        {"revision 1", {{"t.ktf", "KTM1" + Prod}}, {"-b", "t"}, revision, 1},
        {"revision X", {{"t.ktf", "KTMX"}}, {"-f", "t"}, revision, 1},
        {"an extension is kept", {{"t.bin", Sample}, {"t.ktf", other}}, {"-l", "t.bin"}, listOf("T.BIN"), 0},
        {"case is ignored on disk", {{"Tiles.Ktf", Sample}}, {"-b", "tiles"}, basicOf("TILES.KTF"), 0},
        {"every letter is upper-cased", {{"abcdefghijklmnopqrstuvwxyz.ktf", Sample}},
         {"-b", "abcdefghijklmnopqrstuvwxyz"}, basicOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ.KTF"), 0},
        {"folders with '/'", {{"Sub/", ""}, {"Sub/t.ktf", Sample}}, {"-b", "sub/t"}, basicOf("SUB/T.KTF"), 0},
        {"folders with '\\'", {{"sub/", ""}, {"sub/T.KTF", Sample}}, {"-b", "sub\\t"}, basicOf("SUB\\T.KTF"), 0},
        {"a '.' in a folder means no extension", {{"sub.d/", ""}, {"sub.d/t", Sample}}, {"-b", "sub.d/t"},
         basicOf("SUB.D/T"), 0},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// Every name after the switch (or none) is reported on, in turn; a switch
// among them is passed over.
TEST(CommandLine, SeveralNames) {
    // Holds a producer and nothing else, so that its reports cannot be mistaken for those of
    // Sample, and so that its summary takes the path without tiles.
    const std::string other = ktf({obj(1, 1, producer("Other", "2.0", "another file"))});
    // Two good files and one for each kind of rejected content. With "nofile", which is not laid
    // out, the cases can put different failures before, between and after good reports.
    const Files files = {{"t.ktf", Sample}, {"u.ktf", other}, {"bad.ktf", "not an object file"}, {"rev.ktf", "KTM1"}};
    const std::string otherProducer = "\n- Producer\n  Name    : Other\n  Version : 2.0\n  Info    : another file\n";
    const std::string basicU = head("U.KTF") + otherProducer;
    // A summary is the basic report plus the part on tiles, which here is the line for finding
    // none.
    const std::string summaryU = basicU + "\nNo Tiles found.\n";
    // The row number starts from 0 again for each file of a run.
    const std::string listU = head("U.KTF") + TableHead + "     0      1      1  KTMProducer           120\n";
    // Error texts have no newline at their end, whereas reports do. The blank line between two
    // files therefore takes "\n\n" after an error but a single "\n" after a report, and nothing is
    // added after the last file.
    const std::string missing = "Error: could not open file 'NOFILE.KTF'.";
    const std::string revision = "Error: this type of KTF file is not supported by this version of KTFINFO.";
    // One failure makes the status 1 without stopping the run: "-l t nofile u" lists t, prints the
    // error and still lists u. The argument right after the switch is taken as a name, even "-b",
    // whereas later ones that look like switches are skipped. After "--" nothing is skipped: with
    // "-b -- -t /u u" the program reports on "-T.KTF", fails to open "/U.KTF" and goes on to
    // "U.KTF". The long switches match only whole, in lower case and as the first argument.
    const RunCase cases[] = {
        {"two names after a switch", files, {"-b", "t", "u"}, basicOf("T.KTF") + "\n" + basicU, 0},
        {"names alone: their summaries", files, {"t", "u"}, summaryOf("T.KTF") + "\n" + summaryU, 0},
        {"a failure in the middle", files, {"-l", "t", "nofile", "u"},
         listOf("T.KTF") + "\n" + missing + "\n\n" + listU, 1},
        {"a failure at the end", files, {"-b", "t", "bad"}, basicOf("T.KTF") + "\nError: 'BAD.KTF' is not a KTF file.", 1},
        {"failures in a row", files, {"-b", "nofile", "rev", "t"},
         missing + "\n\n" + revision + "\n\n" + basicOf("T.KTF"), 1},
        {"an empty name among them", files, {"-b", "t", ""}, basicOf("T.KTF") + "\nError: no filename specified. ", 1},
        {"the same file twice", files, {"-b", "t", "T.KTF"}, basicOf("T.KTF") + "\n" + basicOf("T.KTF"), 0},
        {"later switches are passed over", files, {"-l", "t", "-b", "u", "/f"}, listOf("T.KTF") + "\n" + listU, 0},
        {"a later switch after a name", files, {"t", "-l", "u"}, summaryOf("T.KTF") + "\n" + summaryU, 0},
        {"the argument after a switch is a name", files, {"-l", "-b", "t"},
         "Error: could not open file '-B.KTF'.\n\n" + listOf("T.KTF"), 1},
        {"-h opens none of them", files, {"-h", "nofile", "t"}, Usage, 0},
        {"--help", files, {"--help"}, Usage, 0},
        {"--help with names", files, {"--help", "t", "u"}, Usage, 0},
        {"-- first: every later argument a name, as summaries", {{"-t.ktf", Sample}, {"u.ktf", other}},
         {"--", "-t", "u"}, summaryOf("-T.KTF") + "\n" + summaryU, 0},
        {"-- after the switch", {{"-t.ktf", Sample}, {"u.ktf", other}}, {"-b", "--", "-t", "/u", "u"},
         basicOf("-T.KTF") + "\nError: could not open file '/U.KTF'.\n\n" + basicU, 1},
        {"-- alone shows the usage", files, {"--"}, Usage, 0},
        {"-- after the switch alone: no name", files, {"-l", "--"}, "Error: no filename specified. ", 1},
        {"--help later is passed over", files, {"t", "--help"}, summaryOf("T.KTF"), 0},
        {"--version after a switch is a name", files, {"-b", "--version"},
         "Error: could not open file '--VERSION.KTF'.", 1},
        {"other long switches stay unknown", files, {"--verbose", "t"}, "Error: unknown switch (--verbose).\n", 1},
        {"long switches keep their case", files, {"--HELP"}, "Error: unknown switch (--HELP).\n", 1},
        {"--help= is no --help", files, {"--help=all"}, "Error: unknown switch (--help=all).\n", 1},
    };
    for (const RunCase &c : cases)
        checkRunCase(c);
}

// The runs whose output has no banner: the version, and the JSON report.
TEST(CommandLine, VersionAndJsonHaveNoBanner) {
    const Files t = {{"t.ktf", Sample}};
    // A type of its own in place of RunCase, because checkRunCase would put Banner before the
    // expected output. With -j a failure is still a complete JSON array on standard output, with
    // one element that holds the error, and the status is 1 as in the text reports.
    const struct {
        const char *name;
        std::vector<std::string> arguments;
        // The whole output, from its first byte.
        std::string output;
        int status;
    } cases[] = {
        {"--version", {"--version"}, VersionText, 0},
        {"--version ignores what follows", {"--version", "t", "-l"}, VersionText, 0},
        {"-j without a name", {"-j"},
         "[\n{\"name\":\"\",\"error\":\"Error: no filename specified. \",\"reason\":\"no file name given\"}\n]\n", 1},
        // A missing file's code is 2 on either system.
        {"-J of a missing file", {"-J", "nofile"},
         "[\n{\"name\":\"NOFILE.KTF\",\"error\":\"Error: could not open file 'NOFILE.KTF'.\","
         "\"reason\":\"" + systemErrorText(2) + "\"}\n]\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lay(dir, t);
        const RunResult run = runProgram(KTFINFO_PATH, c.arguments, dir.path);
        // Compared without Banner, so a banner printed before the JSON, which would make it
        // unreadable to a parser, fails here.
        EXPECT_EQ(run.output, consoleText(c.output));
        EXPECT_EQ(run.status, c.status);
    }
}

// The JSON report of the sample file and of a file that is not one, as
// the page shows it; json_test.cpp reads it with a JSON parser.
TEST(JsonReport, TheSampleAndAFailure) {
    TempDir dir;
    // The second file has the right magic and revision 1, so it is opened and then rejected. Its
    // entry can therefore carry the path found on disk, which the entry of a missing file above
    // does not have.
    lay(dir, {{"t.ktf", Sample}, {"bad.ktf", "KTM1"}});
    const RunResult run = runProgram(KTFINFO_PATH, {"-j", "t", "bad"}, dir.path);
    // The text is exact down to the line breaks, with one object on each line. "name" is the
    // printed form, "T.KTF", and "path" is the name on disk, "t.ktf". "held" equals "size" because
    // no object of the sample is cut short. A deleted object has no "fields", and tile data
    // reports "tileBytes" where the others report "extraBytes". The failed file is one more
    // element of the same array, so the JSON stays whole.
    EXPECT_EQ(run.output,
              consoleText(
                  "[\n"
                  "{\"name\":\"T.KTF\",\"path\":\"t.ktf\",\"revision\":0,\"objects\":[\n"
                  "{\"offset\":4,\"objectId\":1,\"id\":1,\"type\":\"KTMProducer\",\"size\":120,\"held\":120,"
                  "\"fields\":{\"Name\":\"Tiler\",\"Version\":\"1.0\",\"Info\":\"made for the tests\"},\"extraBytes\":0},\n"
                  "{\"offset\":132,\"objectId\":4,\"id\":255,\"type\":\"[Deleted]\",\"size\":50,\"held\":50},\n"
                  "{\"offset\":190,\"objectId\":2,\"id\":2,\"type\":\"KTMTileData\",\"size\":296,\"held\":296,"
                  "\"fields\":{\"Name\":\"Font\",\"Width\":8,\"Height\":16,\"Count\":2,\"ColorSet\":[1,2,3,4]},"
                  "\"tileBytes\":256},\n"
                  "{\"offset\":494,\"objectId\":3,\"id\":4,\"type\":\"KTMTileExport\",\"size\":180,\"held\":180,"
                  "\"fields\":{\"TileID\":1,\"FileName\":\"TILES.ASM\",\"FileType\":2,\"SectionName\":\"TILESEC\","
                  "\"LabelName\":\"FONT\",\"Bank\":1,\"TileArray\":0,\"Format\":3,\"Counter\":-1,\"From\":0,\"Upto\":63,"
                  "\"Compression\":0},\"extraBytes\":0}\n"
                  "],\"end\":\"endOfFile\",\"tail\":null,"
                  "\"producer\":{\"name\":\"Tiler\",\"version\":\"1.0\",\"info\":\"made for the tests\"},"
                  "\"tiles\":{\"width\":8,\"height\":16,\"count\":2},\"exportLabel\":\"FONT\","
                  "\"totals\":{\"objects\":4,\"deleted\":1,\"deletedBytes\":58,\"compacted\":624}},\n"
                  "{\"name\":\"BAD.KTF\",\"path\":\"bad.ktf\","
                  "\"error\":\"Error: this type of KTF file is not supported by this version of KTFINFO.\","
                  "\"reason\":\"not of revision 0\"}\n"
                  "]\n"));
    // The good report on the first file does not make up for the failure of the second.
    EXPECT_EQ(run.status, 1);
}

// One report on one file, with the exact text after the banner.
struct ReportCase {
    const char *name;
    std::string file;
    // Passed as one argument before the name, so a case can hold just one switch.
    const char *sw;
    // Starts after the lines with the file name and revision as well, since runReports puts
    // head("T.KTF") in front. A case that repeated them would fail.
    std::string output;
};

// Takes two pointers so that arrays of different lengths can share it. Each file gets the same
// name in a new folder, which lets the expected head be fixed.
void runReports(const ReportCase *begin, const ReportCase *end) {
    for (const ReportCase *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        TempDir dir;
        writeFile(dir.at("t.ktf"), c->file);
        const RunResult run = runProgram(KTFINFO_PATH, {c->sw, "t"}, dir.path);
        EXPECT_EQ(run.output, consoleText(Banner + head("T.KTF") + c->output));
        // Holds for the malformed files too: once the four header bytes are right, short or cut
        // objects are reported and do not count as failures.
        EXPECT_EQ(run.status, 0);
    }
}

// Stands for a missing producer and also for one too short to hold its name. A missing producer
// value reads [None] in this report, while the full report writes [Unknown].
const std::string NoProducer = "\n- Producer\n"
                               "  Name    : [None]\n"
                               "  Version : [None]\n"
                               "  Info    : [None]\n";

TEST(Reports, ProducerAndTiles) {
    // Fills the three fields to the brim, 30 + 10 + 80 = 120 bytes with no NUL between them. A
    // field read as a plain C string would run on into the next, and the last one into the "after"
    // that the case appends.
    const std::string longName = std::string(30, 'N') + std::string(10, 'V') + std::string(80, 'I');
    const std::string prod = producer("Tiler", "1.0", "made for the tests");
    // Just the record of 40 bytes, without tile bytes, so that cutting it at a given length cuts
    // through a known field.
    const std::string tiles = tileData("Font", 8, 16, 2);
    // Ends inside the height, whose two bytes are at 32 and 33. One byte of a number is not enough
    // to show it, so the height reads [Unknown]. Lengths 31 and 32 are cut from this string too.
    const std::string tiles33 = tiles.substr(0, 33);
    // Holds the height whole, but nothing of the count, which takes the bytes 34 and 35.
    const std::string tiles34 = tiles.substr(0, 34);
    // Cut at 171, 172 and 173 below. The summary shows the label from Size 173 on, although the
    // full report already shows it at 172, so the two limits must not be merged without changing
    // these cases.
    const std::string exp = tileExport("FONT");
    // Expected both when there is no tile data object and when the first one has Size 0.
    const std::string noTiles = "\nNo Tiles found.\n";
    const std::string producerOnly = SampleProducer + noTiles;
    // The tiles without a label line. That is right when the export is absent or has Size 0, while
    // an export that is present but too short gives the line with [Unknown].
    const std::string tiles82 = "\n- Tiles\n  Tile size    : 8 x 16\n  Count        : 2\n";
    // The answer for a Size from 30 to 39: the version takes the bytes 30 to 39, so at 39 its last
    // byte is still missing.
    const std::string nameOnly = "\n- Producer\n  Name    : Tiler\n  Version : [None]\n  Info    : [None]\n";
    // The answer for a Size from 40 to 119, where the version is whole and the info, which ends at
    // byte 119, is not.
    const std::string noInfo = "\n- Producer\n  Name    : Tiler\n  Version : 1.0\n  Info    : [None]\n";
    // The first object of a kind counts even when it is useless: an empty producer hides the good
    // one behind it, but a deleted one is passed over. The stated Size, not the bytes present,
    // decides whether a tile number is shown. With Size 40 and 32 bytes in the file, height and
    // count print as 0, while a true Size of 33 prints [Unknown] for both. The label depends on
    // tiles being found, but not on whether the export comes before or after them.
    const ReportCase cases[] = {
        {"only the header, summary", "KTM0", "-s", NoProducer + noTiles},
        {"only the header, basic", "KTM0", "-b", NoProducer},
        // A field shows from the Size that holds it whole: 30, 40 and 120.
        {"producer of Size 29", ktf({obj(1, 1, prod.substr(0, 29))}), "-b", NoProducer},
        {"producer of Size 30", ktf({obj(1, 1, prod.substr(0, 30))}), "-b", nameOnly},
        {"producer of Size 35 holds only its name", ktf({obj(1, 1, prod.substr(0, 35))}), "-b", nameOnly},
        {"producer of Size 39 lacks the end of its version", ktf({obj(1, 1, prod.substr(0, 39))}), "-b", nameOnly},
        {"producer of Size 40", ktf({obj(1, 1, prod.substr(0, 40))}), "-b", noInfo},
        {"producer of Size 119 lacks the end of its info", ktf({obj(1, 1, prod.substr(0, 119))}), "-b", noInfo},
        {"producer of Size 120", ktf({obj(1, 1, prod)}), "-b", SampleProducer},
        {"producer of Size 200", ktf({obj(1, 1, prod + fill(80, 1))}), "-b", SampleProducer},
        {"fields with no NUL print whole, never past their end", ktf({obj(1, 1, longName + "after")}), "-b",
         "\n- Producer\n  Name    : " + std::string(30, 'N') + "\n  Version : " + std::string(10, 'V') +
             "\n  Info    : " + std::string(80, 'I') + "\n"},
        {"the first producer counts", ktf({obj(1, 1, ""), Prod, obj(1, 2, producer("Second", "2", "no"))}), "-b",
         NoProducer},
        {"a deleted producer is no producer", ktf({obj(255, 1, producer("Gone", "1", "deleted")), Prod}), "-b",
         SampleProducer},
        {"tile data of Size 0", ktf({Prod, obj(2, 2, "")}), "-s", producerOnly},
        {"no tile data", ktf({Prod, Export}), "-s", producerOnly},
        {"tile data of Size 33", ktf({Prod, obj(2, 2, tiles33)}), "-s",
         SampleProducer + "\n- Tiles\n  Tile size    : 8 x [Unknown]\n  Count        : [Unknown]\n"},
        {"tile data of Size 34", ktf({Prod, obj(2, 2, tiles34)}), "-s",
         SampleProducer + "\n- Tiles\n  Tile size    : 8 x 16\n  Count        : [Unknown]\n"},
        {"tile data of Size 31", ktf({Prod, obj(2, 2, tiles33.substr(0, 31))}), "-s",
         SampleProducer + "\n- Tiles\n  Tile size    : [Unknown] x [Unknown]\n  Count        : [Unknown]\n"},
        // The width, height and count show from 32, 34 and 36.
        {"tile data of Size 32", ktf({Prod, obj(2, 2, tiles.substr(0, 32))}), "-s",
         SampleProducer + "\n- Tiles\n  Tile size    : 8 x [Unknown]\n  Count        : [Unknown]\n"},
        {"tile data of Size 35", ktf({Prod, obj(2, 2, tiles.substr(0, 35))}), "-s",
         SampleProducer + "\n- Tiles\n  Tile size    : 8 x 16\n  Count        : [Unknown]\n"},
        {"tile data of Size 36", ktf({Prod, obj(2, 2, tiles.substr(0, 36))}), "-s", SampleProducer + tiles82},
        {"two tile data objects: the first", ktf({Prod, Tiles, obj(2, 5, tileData("Big", 32, 32, 9))}), "-s",
         SampleProducer + tiles82},
        {"numbers print unsigned", ktf({obj(2, 2, tileData("Max", 65535, 0, 40000))}), "-s",
         NoProducer + "\n- Tiles\n  Tile size    : 65535 x 0\n  Count        : 40000\n"},
        {"tile data cut short reads as zero", ktf({objSized(2, 2, 40, tiles33.substr(0, 32))}), "-s",
         NoProducer + "\n- Tiles\n  Tile size    : 8 x 0\n  Count        : 0\n"},
        {"tile export of Size 171", ktf({Prod, Tiles, obj(4, 3, exp.substr(0, 171))}), "-s",
         SampleProducer + tiles82 + "  Export label : [Unknown]\n"},
        {"tile export of Size 172", ktf({Prod, Tiles, obj(4, 3, exp.substr(0, 172))}), "-s",
         SampleProducer + tiles82 + "  Export label : [Unknown]\n"},
        {"tile export of Size 173", ktf({Prod, Tiles, obj(4, 3, exp.substr(0, 173))}), "-s",
         SampleProducer + tiles82 + "  Export label : FONT\n"},
        {"tile export of Size 0 shows no label", ktf({Prod, Tiles, obj(4, 3, "")}), "-s", SampleProducer + tiles82},
        {"a label of 20 bytes with no NUL", ktf({Tiles, obj(4, 3, tileExport("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))}), "-s",
         NoProducer + tiles82 + "  Export label : ABCDEFGHIJKLMNOPQRST\n"},
        {"the label without tiles is not shown", ktf({Prod, Export}), "-s", producerOnly},
        {"the export before the tiles", ktf({Export, Tiles}), "-s", NoProducer + SampleTiles},
    };
    runReports(std::begin(cases), std::end(cases));
}

TEST(Reports, ObjectList) {
    // The type is looked up with all 16 bits of the ID, so 0x01FF shows as 511 and [Unknown],
    // although its low byte is 255. A Size of 2^32-8 plus the 8 header bytes is exactly 2^32: in
    // 32 bits that step would be 0 and the walk would stay on the same object for ever, so one row
    // is expected. The producers inside that payload get no rows. Fewer than 8 bytes at the end
    // cannot be an object header and get no row either.
    const ReportCase cases[] = {
        {"only the header", "KTM0", "-l", TableHead},
        {"the first row shows 0", ktf({Prod}), "-l", TableHead + "     0      1      1  KTMProducer           120\n"},
        {"every type, deleted and unknown ones included",
         ktf({obj(3, 10, "set"), obj(5, 11, ""), obj(0, 12, "a"), obj(6, 13, "bb"), obj(0x01FF, 14, "c"),
              obj(255, 15, fill(7))}),
         "-l",
         TableHead + "     0     10      3  KTMTileSettings         3\n"
                     "     1     11      5  KTMTileImport           0\n"
                     "     2     12      0  [Unknown]               1\n"
                     "     3     13      6  [Unknown]               2\n"
                     "     4     14    511  [Unknown]               1\n"
                     "     5     15    255  [Deleted]               7\n"},
        {"an ID of 65535 and a Size above 65535",
         ktf({objSized(65535, 65535, 70000, fill(70000, 3)), objSized(2, 0, 12345678, "cut short")}), "-l",
         TableHead + "     0  65535  65535  [Unknown]           70000\n"
                     "     1      0      2  KTMTileData      12345678\n"},
        {"a Size of nine digits widens its row", ktf({objSized(255, 1, 123456789, "")}), "-l",
         TableHead + "     0      1    255  [Deleted]        123456789\n"},
        {"a Size of 2^32-8 gets one row and ends the walk",
         ktf({Prod, objSized(255, 2, 0xFFFFFFF8u, Prod + Prod)}), "-l",
         TableHead + "     0      1      1  KTMProducer           120\n"
                     "     1      2    255  [Deleted]        4294967288\n"},
        {"a Size past the end ends the walk", ktf({objSized(3, 1, 100, "only this")}), "-l",
         TableHead + "     0      1      3  KTMTileSettings       100\n"},
        {"a tail of 7 bytes is no object", ktf({Prod}) + hex("01 00 02 00 00 00 00"), "-l",
         TableHead + "     0      1      1  KTMProducer           120\n"},
        {"a tail of 1 byte is no object", ktf({Prod}) + hex("01"), "-l",
         TableHead + "     0      1      1  KTMProducer           120\n"},
    };
    runReports(std::begin(cases), std::end(cases));
}

// The byte counts take 64 bits because one deleted object can pass 2^32 with its header.
// deletedBytes counts headers too, and compacted includes the 4 bytes of the file's header, so a
// file without objects has totals(0, 0, 0, 4).
std::string totals(int objects, int deleted, std::uint64_t deletedBytes, std::uint64_t compacted) {
    return "\n- Totals\n  Objects      : " + std::to_string(objects) + "\n  Deleted      : " +
           std::to_string(deleted) + " (" + std::to_string(deletedBytes) + " bytes)\n  Compacted    : " +
           std::to_string(compacted) + " bytes\n";
}

// The head of an object's section.
std::string object(int n, std::uint64_t offset, int objectId, int id, const char *type, std::uint64_t size) {
    // ObjectID comes before ID here, as in the report, while obj takes the ID first. The text
    // stops after the Size: callers add the fields, then "Extra bytes", then "Cut short", in that
    // order.
    return "\n- Object " + std::to_string(n) + "\n  Offset       : " + std::to_string(offset) +
           "\n  ObjectID     : " + std::to_string(objectId) + "\n  ID           : " + std::to_string(id) +
           "\n  Type         : " + type + "\n  Size         : " + std::to_string(size) + "\n";
}

// The values of SampleProducer again, but with the wider label column of the full report, so the
// two texts cannot be shared.
const std::string ProdFields = "  Name         : Tiler\n"
                               "  Version      : 1.0\n"
                               "  Info         : made for the tests\n";

// Checks what the full report prints for fields below zero and for objects whose Size and bytes do
// not agree. A producer with Size 120 but 35 bytes in the file shows its version as [Unknown],
// just like one whose Size is 35. What tells them apart is the "Cut short" line, which appears
// when the file holds less than the Size says.
TEST(FullReport, SignedFieldsAndMalformedFiles) {
    const std::string exp = tileExport("FONT");
    // Every signed byte of the records below zero, and the extremes.
    std::string signedTiles = tileData("Font", 8, 16, 2);
    // The explicit length 4 is needed because the last byte is NUL. Without it the replacement
    // would end after three bytes, and the record would shrink to 39. Read as signed bytes the
    // four are -1, -128, 127 and 0.
    signedTiles.replace(36, 4, "\xFF\x80\x7F\x00", 4);
    std::string signedExport = exp;
    // Pairs of a position in the export record and a byte with its top bit set. 0x9C is 156, and
    // 156 - 256 gives the -100 expected for the format; 0xF6 gives -10 in the same way.
    for (const auto &[at, value] : {std::pair<std::size_t, char>{130, '\x80'}, {171, '\xFF'}, {172, '\xFE'},
                                    {173, '\x9C'}, {174, '\x80'}, {179, '\xF6'}})
        signedExport[at] = value;
    // For tile data of Size 0: the object keeps its section, and each of its fields is listed as
    // [Unknown] instead of being left out.
    const std::string unknownTiles = "  Name         : [Unknown]\n"
                                     "  Width        : [Unknown]\n"
                                     "  Height       : [Unknown]\n"
                                     "  Count        : [Unknown]\n"
                                     "  ColorSet     : [Unknown]\n"
                                     "  Tile bytes   : [Unknown]\n";
    // Extra bytes are counted from the Size and totals from what the file holds. An export of Size
    // 300 with 200 bytes present has 300 - 180 = 120 extra bytes, yet compacts to 4 + 8 + 200 =
    // 212. A deleted object of Size 2^32-8 with 20 bytes present counts as 8 + 20 = 28 deleted
    // bytes. The tail of 3 bytes at 190 has a section of its own and enters neither total: 132 +
    // 58 + 3 = 193 is the file's size.
    const ReportCase cases[] = {
        {"only the header", "KTM0", "-f", totals(0, 0, 0, 4)},
        {"negative bytes", ktf({obj(2, 1, signedTiles), obj(4, 2, signedExport)}), "-f",
         object(0, 4, 1, 2, "KTMTileData", 40) +
             "  Name         : Font\n  Width        : 8\n  Height       : 16\n  Count        : 2\n"
             "  ColorSet     : -1 -128 127 0\n  Tile bytes   : 0\n" +
             object(1, 52, 2, 4, "KTMTileExport", 180) +
             "  TileID       : 1\n  FileName     : TILES.ASM\n  FileType     : -128\n  SectionName  : TILESEC\n"
             "  LabelName    : FONT\n  Bank         : -1\n  TileArray    : -2\n  Format       : -100\n"
             "  Counter      : -128\n  From         : 0\n  Upto         : 63\n  Compression  : -10\n" +
             totals(2, 0, 0, 240)},
        {"a producer cut short in its version", ktf({objSized(1, 7, 120, producer("Tiler", "1.0", "x").substr(0, 35))}),
         "-f",
         object(0, 4, 7, 1, "KTMProducer", 120) +
             "  Name         : Tiler\n  Version      : [Unknown]\n  Info         : [Unknown]\n"
             "  Cut short    : 35 bytes in the file\n" +
             totals(1, 0, 0, 47)},
        {"a producer of Size 35 is not cut short", ktf({obj(1, 7, producer("Tiler", "1.0", "x").substr(0, 35))}),
         "-f",
         object(0, 4, 7, 1, "KTMProducer", 35) +
             "  Name         : Tiler\n  Version      : [Unknown]\n  Info         : [Unknown]\n" +
             totals(1, 0, 0, 47)},
        {"a producer of Size 200", ktf({obj(1, 1, producer("Tiler", "1.0", "made for the tests") + fill(80))}),
         "-f", object(0, 4, 1, 1, "KTMProducer", 200) + ProdFields + "  Extra bytes  : 80\n" + totals(1, 0, 0, 212)},
        {"an export cut short past its record", ktf({objSized(4, 3, 300, exp + fill(20))}), "-f",
         object(0, 4, 3, 4, "KTMTileExport", 300) +
             "  TileID       : 1\n  FileName     : TILES.ASM\n  FileType     : 2\n  SectionName  : TILESEC\n"
             "  LabelName    : FONT\n  Bank         : 1\n  TileArray    : 0\n  Format       : 3\n"
             "  Counter      : -1\n  From         : 0\n  Upto         : 63\n  Compression  : 0\n"
             "  Extra bytes  : 120\n  Cut short    : 200 bytes in the file\n" +
             totals(1, 0, 0, 212)},
        {"an export of Size 172", ktf({obj(4, 3, exp.substr(0, 172))}), "-f",
         object(0, 4, 3, 4, "KTMTileExport", 172) +
             "  TileID       : 1\n  FileName     : TILES.ASM\n  FileType     : 2\n  SectionName  : TILESEC\n"
             "  LabelName    : FONT\n  Bank         : 1\n  TileArray    : [Unknown]\n  Format       : [Unknown]\n"
             "  Counter      : [Unknown]\n  From         : [Unknown]\n  Upto         : [Unknown]\n"
             "  Compression  : [Unknown]\n" +
             totals(1, 0, 0, 184)},
        {"tile data of Size 33 and 0",
         ktf({obj(2, 1, tileData("Font", 8, 16, 2).substr(0, 33)), obj(2, 2, "")}), "-f",
         object(0, 4, 1, 2, "KTMTileData", 33) +
             "  Name         : Font\n  Width        : 8\n  Height       : [Unknown]\n  Count        : [Unknown]\n"
             "  ColorSet     : [Unknown]\n  Tile bytes   : [Unknown]\n" +
             object(1, 45, 2, 2, "KTMTileData", 0) + unknownTiles + totals(2, 0, 0, 53)},
        {"tile data with no tile bytes", ktf({obj(2, 1, tileData("", 65535, 0, 1))}), "-f",
         object(0, 4, 1, 2, "KTMTileData", 40) +
             "  Name         : \n  Width        : 65535\n  Height       : 0\n  Count        : 1\n"
             "  ColorSet     : 1 2 3 4\n  Tile bytes   : 0\n" +
             totals(1, 0, 0, 52)},
        {"a Size of 2^32-8", ktf({Prod, objSized(255, 2, 0xFFFFFFF8u, fill(20))}), "-f",
         object(0, 4, 1, 1, "KTMProducer", 120) + ProdFields + object(1, 132, 2, 255, "[Deleted]", 4294967288u) +
             "  Cut short    : 20 bytes in the file\n" + totals(2, 1, 28, 132)},
        {"a large payload cut short", ktf({objSized(3, 1, 200000, fill(100001))}), "-f",
         object(0, 4, 1, 3, "KTMTileSettings", 200000) + "  Cut short    : 100001 bytes in the file\n" +
             totals(1, 0, 0, 100013)},
        {"a header and no payload", ktf({objectHeader(5, 1, 10)}), "-f",
         object(0, 4, 1, 5, "KTMTileImport", 10) + "  Cut short    : 0 bytes in the file\n" + totals(1, 0, 0, 12)},
        {"one byte of the payload: a byte", ktf({objectHeader(5, 1, 10)}) + "x", "-f",
         object(0, 4, 1, 5, "KTMTileImport", 10) + "  Cut short    : 1 byte in the file\n" + totals(1, 0, 0, 13)},
        {"a tail of 3 bytes", ktf({Prod, Dead}) + hex("01 00 02"), "-f",
         object(0, 4, 1, 1, "KTMProducer", 120) + ProdFields + object(1, 132, 4, 255, "[Deleted]", 50) +
             "\n- Tail\n  Offset       : 190\n  Length       : 3\n" + totals(2, 1, 58, 132)},
        {"unknown types and an ID of 65535", ktf({obj(0x01FF, 65535, "abc"), obj(65535, 9, fill(70000))}), "-f",
         object(0, 4, 65535, 511, "[Unknown]", 3) + object(1, 15, 9, 65535, "[Unknown]", 70000) +
             totals(2, 0, 0, 70023)},
    };
    runReports(std::begin(cases), std::end(cases));
}

// The number after `label` in the report, up to the next blank or newline.
std::uint64_t figure(const std::string &report, const std::string &label) {
    // Takes the first match, so the label must not occur earlier in the report, in the banner or
    // in a printed field. With no match the result is the largest value, which no file size
    // equals.
    const std::size_t at = report.find(label);
    if (at == std::string::npos)
        return UINT64_MAX;
    // stoull skips blanks and stops at the first character that is not a digit, so "58 bytes)"
    // gives 58. It throws if no number follows the label.
    return std::stoull(report.substr(at + label.size()));
}

// ktfinfo has to run first, because ktfcomp rewrites t.ktf in place and the original would be
// gone.
TEST(FullReport, CompactedIsWhatKtfcompWrites) {
    // Each entry strains the sum in its own way: nothing to remove, nothing left, a tail, a
    // deleted or a kept object cut short, payloads of many thousand bytes, and a last object that
    // is a header alone.
    const std::string files[] = {
        Sample,
        "KTM0",
        ktf({Dead, obj(255, 9, "")}),
        ktf({Prod, Dead, Tiles}) + hex("01 00 02 00 05"),
        ktf({Prod, objSized(255, 2, 0xFFFFFFF8u, fill(20))}),
        ktf({Dead, objSized(3, 2, 1000, fill(300))}),
        ktf({Tiles, objSized(2, 2, 200000, fill(70000))}),
        ktf({obj(3, 1, fill(300000)), Dead, objectHeader(4, 2, 180)}),
    };
    for (const std::string &file : files) {
        // The files have no names, but their sizes all differ, so the size identifies the failing
        // one.
        SCOPED_TRACE(file.size());
        TempDir dir;
        writeFile(dir.at("t.ktf"), file);
        const RunResult info = runProgram(KTFINFO_PATH, {"-f", "t"}, dir.path);
        // Stops the test at once, since the figures below mean nothing without a report.
        ASSERT_EQ(info.status, 0);
        // This label holds a newline and needs consoleText to match the program's output; the next
        // one is within a line and does not.
        const std::uint64_t compacted = figure(info.output, consoleText("\n  Compacted    : "));
        // The opening bracket in "1 (58 bytes)" is the first one in these reports, so the short
        // label is enough.
        const std::uint64_t deleted = figure(info.output, " (");
        const RunResult comp = runProgram(KTFCOMP_PATH, {"t"}, dir.path);
        ASSERT_EQ(comp.status, 0);
        // Reads the file again after ktfcomp has replaced it, so this is the real size against the
        // promised one.
        EXPECT_EQ(compacted, readFile(dir.at("t.ktf")).size());
        // What the copy leaves out is the deleted objects and the tail.
        EXPECT_LE(deleted + compacted, file.size());
        // What is left over is the tail, which is shorter than an object header of 8 bytes. For
        // the fourth file: 499 - (58 + 436) = 5. If the sum were too large, the unsigned
        // difference would wrap to a huge number and fail here as well.
        EXPECT_LT(file.size() - (deleted + compacted), 8u);
    }
}

// Rows across many output blocks, against the row format written out with
// the C library's own (well-formed) formats.
TEST(Reports, ALongListIsWholeAndInOrder) {
    std::string file = "KTM0";
    std::string expected = Banner + head("T.KTF") + TableHead;
    // The count goes past 100000 so that the row number outgrows its five columns and widens the
    // row.
    for (unsigned i = 0; i < 120000; ++i) {
        // Steps through all eight values from 0 to 7 in each run of eight rows: 0, 7, 6, 5 and so
        // on.
        const unsigned id = (i * 7) % 8;
        // The factor is odd, so no ObjectID repeats within 65536 rows in a row, and a lost or
        // swapped row shows. The first values are 0, 40503 and 15470. The product passes 2^32 in
        // the late rows, which is defined for unsigned numbers and leaves the low 16 bits right.
        const unsigned objectId = (i * 40503u) & 0xFFFF;
        // Sizes from 0 to 4 keep the file small, and because 5 and 8 share no factor, each type
        // meets each size within 40 rows.
        const unsigned size = i % 5;
        file += obj(static_cast<std::uint16_t>(id), static_cast<std::uint16_t>(objectId), std::string(size, 'x'));
        // Indexed by the ID, so the order matters; 0, 6 and 7 are the IDs without a type name.
        const char *names[] = {"[Unknown]",     "KTMProducer",   "KTMTileData", "KTMTileSettings",
                               "KTMTileExport", "KTMTileImport", "[Unknown]",   "[Unknown]"};
        // The longest row has 49 characters with its newline, so 80 leaves room and nothing is
        // cut.
        char row[80];
        std::snprintf(row, sizeof row, " %5u  %5u  %5u  %-15s  %8u\n", i, objectId, id, names[id], size);
        expected += row;
    }
    TempDir dir;
    writeFile(dir.at("t.ktf"), file);
    const RunResult run = runProgram(KTFINFO_PATH, {"-l", "t"}, dir.path);
    // A plain comparison in EXPECT_TRUE, because EXPECT_EQ would print both strings on a failure,
    // and each is more than five million bytes long.
    EXPECT_TRUE(run.output == consoleText(expected)) << "output of " << run.output.size() << " bytes, expected "
                                        << expected.size();
    EXPECT_EQ(run.status, 0);
}

// A sparse file larger than 4 GiB: the objects past 2^32 are listed, found,
// shown in full with their offsets and counted in the totals right.
TEST(Reports, FilesLargerThan4GiB) {
    TempDir dir;
    // Ends with the bare header of a deleted object whose payload is the gap in the sparse file.
    // These are 4 + 128 + 8 = 140 bytes.
    const std::string start = ktf({Prod, objectHeader(255, 2, 0xFFFFFFF0u)});
    // Where that payload ends: 140 + 4294967280 = 4294967420. The sum is made in 64 bits, as in 32
    // it would wrap to 124 and put the next objects inside the start of the file.
    const std::uint64_t past = std::uint64_t{start.size()} + 0xFFFFFFF0u;
    // The last object, placed after those that the summary needs, so the list and the totals must
    // go on to the real end.
    const std::string import = obj(5, 7, "end");
    // Only the two pieces are written. The gap between them is the deleted payload, so its
    // contents do not matter to any expected text.
    writeSparseFile(dir.at("big.ktf"), {{0, start}, {past, Tiles + Export + import}});
    const RunResult list = runProgram(KTFINFO_PATH, {"-l", "big"}, dir.path);
    // The deleted Size has ten digits and widens its row, while the rows after it keep their
    // columns.
    EXPECT_EQ(list.output, consoleText(Banner + head("BIG.KTF") + TableHead +
                                       "     0      1      1  KTMProducer           120\n"
                                       "     1      2    255  [Deleted]        4294967280\n"
                                       "     2      2      2  KTMTileData           296\n"
                                       "     3      3      4  KTMTileExport         180\n"
                                       "     4      7      5  KTMTileImport           3\n"));
    EXPECT_EQ(list.status, 0);
    const RunResult summary = runProgram(KTFINFO_PATH, {"big"}, dir.path);
    // The same text as for Sample, as the deleted and the import object add nothing to a summary;
    // the tiles and the label come from beyond 2^32.
    EXPECT_EQ(summary.output, consoleText(Banner + summaryOf("BIG.KTF")));
    EXPECT_EQ(summary.status, 0);

    // What remains without the deleted object: 4 + 128 + 304 + 188 + 11 = 635 bytes.
    const std::string compacted = ktf({Prod, Tiles, Export, import});
    const RunResult full = runProgram(KTFINFO_PATH, {"-f", "big"}, dir.path);
    // Offsets go on from 4294967420 by header and Size: 304 more gives 4294967724, then 188 more
    // gives 4294967912. The deleted total is 8 + 4294967280 = 4294967288.
    EXPECT_EQ(full.output,
              consoleText(Banner + head("BIG.KTF") + object(0, 4, 1, 1, "KTMProducer", 120) + ProdFields +
                          object(1, 132, 2, 255, "[Deleted]", 4294967280u) +
                          object(2, 4294967420u, 2, 2, "KTMTileData", 296) +
                          "  Name         : Font\n  Width        : 8\n  Height       : 16\n  Count        : 2\n"
                          "  ColorSet     : 1 2 3 4\n  Tile bytes   : 256\n" +
                          object(3, 4294967724u, 3, 4, "KTMTileExport", 180) +
                          "  TileID       : 1\n  FileName     : TILES.ASM\n  FileType     : 2\n"
                          "  SectionName  : TILESEC\n  LabelName    : FONT\n  Bank         : 1\n"
                          "  TileArray    : 0\n  Format       : 3\n  Counter      : -1\n  From         : 0\n"
                          "  Upto         : 63\n  Compression  : 0\n" +
                          object(4, 4294967912u, 7, 5, "KTMTileImport", 3) +
                          totals(5, 1, 4294967288u, compacted.size())));
    EXPECT_EQ(full.status, 0);
    // The file that the totals promise is the one that ktfcomp writes.
    const RunResult comp = runProgram(KTFCOMP_PATH, {"big"}, dir.path);
    EXPECT_EQ(comp.status, 0);
    // Compares the contents and not just the size, which is cheap now that the large gap has to be
    // gone.
    EXPECT_EQ(readFile(dir.at("big.ktf")), compacted);
}

} // namespace
