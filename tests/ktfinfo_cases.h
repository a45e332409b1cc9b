// SPDX-License-Identifier: MIT
// What the ktfinfo tests of every system share: the program's texts, the
// sample file and its reports, and the check of one run on a folder.
#ifndef KTFINFO_CASES_H
#define KTFINFO_CASES_H

#include "tests/support/fixture.h"
#include "tests/support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktfinfo_cases {

// Holds the exact texts that a run of ktfinfo must print, and a helper that runs the program and
// compares. A sample file of four objects is built in memory, and the reports on it are joined
// from shared pieces: head gives the lines that name the file, then come the producer, the tiles,
// the table or the object sections. A RunCase ties a folder and arguments to the expected output
// and status, and checkRunCase plays it through. The texts depend on each other by hand: a new
// size for one sample object changes its row, the offsets after it and the totals.
inline const std::string Banner = "\nKTFINFO v1.0\n\nKTF file information retrieval utility.\n\n";
inline const std::string Usage = "Usage:\n\n"
                                 " KTFINFO [-<sw>] [filename[.KTF]]\n\n"
                                 "Switches:\n"
                                 " b        Basic information.\n"
                                 " s        Summary report (default when filename is specified).\n"
                                 " l        List of objects.\n"
                                 " f        Full info on all available objects.\n"
                                 " ? or h   Show this screen (default).\n"
                                 " j        Full info as JSON, without the banner.\n"
                                 " --help   Show this screen.\n"
                                 " --version  Show the version and the licence.\n\n"
                                 "Several files may follow the switch, each reported on in turn.\n";

// Expected with no Banner in front, so a case with this text cannot go through checkRunCase, which
// puts Banner before the output.
inline const std::string VersionText = "ktfinfo 1.0\nCopyright (c) 2026 The KTF tools authors\n"
                                       "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                       "This is free software: you are free to change and redistribute it.\n"
                                       "There is NO WARRANTY, to the extent permitted by law.\n";

// These four strings must stay above Sample. Inline variables are initialised in the order of
// their definitions, so a Sample placed higher would be joined from strings that are still empty.
inline const std::string Prod = obj(1, 1, producer("Tiler", "1.0", "made for the tests"));
// The ID 255 is what makes an object show as [Deleted]. The 4 is its ObjectID, and the reports
// show the size of the payload, 50, without the 8 bytes of the object's header.
inline const std::string Dead = obj(255, 4, fill(50, 2));
// The payload is a record of 40 bytes and then the tile bytes: 8 x 16 x 2 = 256, so the Size in
// the reports is 296.
inline const std::string Tiles = obj(2, 2, tileData("Font", 8, 16, 2, fill(256, 1)));
inline const std::string Export = obj(4, 3, tileExport("FONT"));

// Producer at 4, deleted at 132, tiles at 190, export at 494; 682 bytes.
inline const std::string Sample = ktf({Prod, Dead, Tiles, Export});

// The name is the one the program prints, not the one on disk or on the command line: for the
// argument "t" pass "T.KTF". Revision 0 is fixed here because a file of another revision gets an
// error and no report.
inline std::string head(const std::string &name) { return "Filename     : " + name + "\nKTF Revision : 0\n"; }

inline const std::string SampleProducer = "\n- Producer\n"
                                          "  Name    : Tiler\n"
                                          "  Version : 1.0\n"
                                          "  Info    : made for the tests\n";
// Joins two objects: the size and count come from the tile data, and the last line comes from the
// tile export.
inline const std::string SampleTiles = "\n- Tiles\n"
                                       "  Tile size    : 8 x 16\n"
                                       "  Count        : 2\n"
                                       "  Export label : FONT\n";
inline const std::string TableHead = "\n    No  ObjID     ID  Type                 Size\n"
                                     " ----------------------------------------------\n";
// Rows count from 0, and the ObjID column stands before ID, the reverse of the arguments of obj:
// obj(255, 4, ...) gives "4    255".
inline const std::string SampleRows = "     0      1      1  KTMProducer           120\n"
                                      "     1      4    255  [Deleted]              50\n"
                                      "     2      2      2  KTMTileData           296\n"
                                      "     3      3      4  KTMTileExport         180\n";

inline std::string basicOf(const std::string &name) { return head(name) + SampleProducer; }
inline std::string summaryOf(const std::string &name) { return head(name) + SampleProducer + SampleTiles; }
inline std::string listOf(const std::string &name) { return head(name) + TableHead + SampleRows; }

// An offset is where the object's 8-byte header starts, so each one is the last offset plus 8 plus
// the last Size: 4 + 8 + 120 = 132, then 132 + 8 + 50 = 190, then 190 + 8 + 296 = 494.
inline const std::string SampleObjects = "\n- Object 0\n"
                                         "  Offset       : 4\n"
                                         "  ObjectID     : 1\n"
                                         "  ID           : 1\n"
                                         "  Type         : KTMProducer\n"
                                         "  Size         : 120\n"
                                         "  Name         : Tiler\n"
                                         "  Version      : 1.0\n"
                                         "  Info         : made for the tests\n"
                                         "\n- Object 1\n"
                                         "  Offset       : 132\n"
                                         "  ObjectID     : 4\n"
                                         "  ID           : 255\n"
                                         "  Type         : [Deleted]\n"
                                         "  Size         : 50\n"
                                         "\n- Object 2\n"
                                         "  Offset       : 190\n"
                                         "  ObjectID     : 2\n"
                                         "  ID           : 2\n"
                                         "  Type         : KTMTileData\n"
                                         "  Size         : 296\n"
                                         "  Name         : Font\n"
                                         "  Width        : 8\n"
                                         "  Height       : 16\n"
                                         "  Count        : 2\n"
                                         "  ColorSet     : 1 2 3 4\n"
                                         "  Tile bytes   : 256\n"
                                         "\n- Object 3\n"
                                         "  Offset       : 494\n"
                                         "  ObjectID     : 3\n"
                                         "  ID           : 4\n"
                                         "  Type         : KTMTileExport\n"
                                         "  Size         : 180\n"
                                         "  TileID       : 1\n"
                                         "  FileName     : TILES.ASM\n"
                                         "  FileType     : 2\n"
                                         "  SectionName  : TILESEC\n"
                                         "  LabelName    : FONT\n"
                                         "  Bank         : 1\n"
                                         "  TileArray    : 0\n"
                                         "  Format       : 3\n"
                                         "  Counter      : -1\n"
                                         "  From         : 0\n"
                                         "  Upto         : 63\n"
                                         "  Compression  : 0\n";
// Deleted bytes include the header, 8 + 50 = 58, and the compacted size is what remains of the
// file: 682 - 58 = 624.
inline const std::string SampleTotals = "\n- Totals\n"
                                        "  Objects      : 4\n"
                                        "  Deleted      : 1 (58 bytes)\n"
                                        "  Compacted    : 624 bytes\n";

inline std::string fullOf(const std::string &name) { return head(name) + SampleObjects + SampleTotals; }

struct RunCase {
    const char *name;
    Files files; // a name ending in '/' is a directory
    std::vector<std::string> arguments;
    std::string output; // after the banner
    int status;
};

// Runs the case in a fresh folder: the output after the banner, the status,
// and the folder unchanged.
inline void checkRunCase(const RunCase &c) {
    // The checks below do not stop the test on a failure, so the remaining cases still run, and
    // this trace tells which case a message belongs to.
    SCOPED_TRACE(c.name);
    // One folder for each case: a file left by an earlier case could otherwise satisfy a later one
    // that expects a missing file.
    TempDir dir;
    lay(dir, c.files);
    const RunResult run = runProgram(KTFINFO_PATH, c.arguments, dir.path);
    // The whole output is compared, so Banner must come once, at the very start, also before an
    // error.
    EXPECT_EQ(run.output, consoleText(Banner + c.output));
    EXPECT_EQ(run.status, c.status);
    // The input of the case doubles as its expected end state, so a RunCase needs no second list
    // of files.
    EXPECT_EQ(snapshot(dir.path), filesOnly(c.files));
}

} // namespace ktfinfo_cases

#endif
