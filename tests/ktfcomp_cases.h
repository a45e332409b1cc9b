// SPDX-License-Identifier: MIT
// What the ktfcomp tests of every system share: the program's texts, a few
// objects, and the check of one run on a folder. The matches of a run and
// the states they may be left in are tests/support/matches.h's.
#ifndef KTFCOMP_CASES_H
#define KTFCOMP_CASES_H

#include "tests/support/fixture.h"
#include "tests/support/harness.h"
#include "tests/support/matches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktfcomp_cases {

inline const std::string Banner = "\nKTFCOMP v1.0\n\nKTF file compacter.\n\n";
inline const std::string Usage = "Usage:\n\n KTFCOMP [-<sw>] [filename(s)[.KTF]]\n\nSwitches:\n"
                                 " ? or h   Show this screen (default).\n"
                                 " n        Show what compaction would change, and change nothing.\n"
                                 " v        Show a line for each file compacted, and why a file failed.\n"
                                 " --help   Show this screen.\n"
                                 " --version  Show the version and the licence.\n";

inline const std::string Prod = obj(1, 1, producer("Tiler", "1.0", "made for the tests"));
inline const std::string Tiles = obj(2, 2, tileData("Font", 8, 8, 2, fill(128, 1)));
inline const std::string Export = obj(4, 3, tileExport("FONT"));

// A run of the program on a folder.
struct RunCase {
    const char *name;
    Files before; // a name ending in '/' is a directory
    std::vector<std::string> arguments;
    std::string output; // after the banner, with "\n" line ends
    int status;
    Files after; // every file of the folder afterwards
    int runs = 1;
};

// Runs the case in `dir`, an empty folder: the output after the banner,
// the status and every file afterwards, each run alike.
inline void checkRunCase(const TempDir &dir, const RunCase &c) {
    SCOPED_TRACE(c.name);
    lay(dir, c.before);
    for (int run = 0; run < c.runs; ++run) {
        const RunResult result = runProgram(KTFCOMP_PATH, c.arguments, dir.path);
        EXPECT_EQ(result.output, consoleText(Banner + c.output));
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_EQ(snapshot(dir.path), filesOnly(c.after));
}

inline void checkRunCase(const RunCase &c) {
    TempDir dir;
    checkRunCase(dir, c);
}

} // namespace ktfcomp_cases

#endif
