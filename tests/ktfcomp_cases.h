// SPDX-License-Identifier: MIT
// What the ktfcomp tests of every system share: the program's texts, a few
// objects, and the check of one run on a folder.
#ifndef KTFCOMP_CASES_H
#define KTFCOMP_CASES_H

#include "tests/support/fixture.h"
#include "tests/support/harness.h"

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

// The files of a folder that are neither a match's own name nor its
// backup: a left-over temporary file, say.
inline std::string strayFiles(const Files &files, const std::vector<std::string> &stems) {
    std::string stray;
    for (const auto &file : files) {
        bool known = false;
        for (const std::string &stem : stems)
            known = known || file.first == stem + ".ktf" || file.first == stem + ".BAK";
        if (!known)
            stray += file.first + " ";
    }
    return stray;
}

// A match is whole when its own name holds its original, or its compaction
// with the original or the compaction (a second run's) as backup.
inline std::string wholeness(const Files &files, const std::string &stem, const std::string &original,
                             const std::string &compacted) {
    const auto own = files.find(stem + ".ktf");
    const auto bak = files.find(stem + ".BAK");
    if (own == files.end())
        return stem + ".ktf is missing; ";
    if (own->second == original && bak == files.end())
        return "";
    if (own->second == compacted && bak != files.end() && (bak->second == original || bak->second == compacted))
        return "";
    return stem + ".ktf or its backup is damaged; ";
}

// A match of a folder of many, and the bytes that may lie under its names.
struct MatchOfMany {
    std::string name;   // m000.ktf, m001.ktf, ...
    std::string backup; // m000.BAK, ...
    std::string original;
    std::string compacted;
    std::string older; // its older backup, or empty for none
};

// `count` matches, each of its own bytes, with deleted objects before,
// between and after its live ones; every tenth, from m003 on, has an older
// backup.
inline std::vector<MatchOfMany> manyMatches(unsigned count) {
    std::vector<MatchOfMany> matches;
    for (unsigned n = 0; n < count; ++n) {
        const std::string number = std::to_string(1000 + n).substr(1);
        const std::string a = obj(2, 1, fill(64 + n % 50, n));
        const std::string b = obj(3, 3, fill(3000 + 11 * n, n + 2000));
        const std::string c = obj(5, 5, fill(n % 7, n + 4000));
        const std::string dead = obj(255, 2, fill(n % 17, n + 1000));
        matches.push_back({"m" + number + ".ktf", "m" + number + ".BAK",
                           ktf({dead, a, obj(255, 4, fill(200, n + 3000)), b, c, dead}), ktf({a, b, c}),
                           n % 10 == 3 ? "an older backup of m" + number : ""});
    }
    return matches;
}

// The folder of the matches before a run: their originals and older
// backups.
inline Files folderBefore(const std::vector<MatchOfMany> &matches) {
    Files files;
    for (const MatchOfMany &m : matches) {
        files[m.name] = m.original;
        if (!m.older.empty())
            files[m.backup] = m.older;
    }
    return files;
}

// The same folder once every match is compacted, its original as backup.
inline Files folderAfter(const std::vector<MatchOfMany> &matches) {
    Files files;
    for (const MatchOfMany &m : matches) {
        files[m.name] = m.compacted;
        files[m.backup] = m.original;
    }
    return files;
}

} // namespace ktfcomp_cases

#endif
