// SPDX-License-Identifier: MIT
// KTFCOMP's command line: the banner, the switches, and the walk over the
// files that the argument names, each moved to its backup name and then
// compacted.
#include "ktfcomp.h"

#include "filenames.h"
#include "platform.h"
#include "version.h"

#include <map>
#include <string>
#include <vector>

namespace {

// The name buffers of the run.
std::string FileName;
std::string Path;
std::string ext;
NamedFile InFileName;
NamedFile OutFileName;

// A name as the messages show it: on a terminal, control characters would
// act on the terminal instead of showing, so they show as '?'.
std::string shownName(const std::string &name) {
    return standardOutputIsTerminal() ? withoutControlCharacters(name) : name;
}

// The backups in a folder, by their names upper-cased.
using Backups = std::multimap<std::string, std::string>;

// The backup name of a match whose name part is `stem`: an older backup
// found ignoring case, its exact spelling first, else stem + ".BAK".
std::string backupName(const Backups &older, const std::string &stem) {
    const std::string exact = stem + ".BAK";
    const auto same = older.equal_range(upperCase(exact));
    std::string found;
    for (auto it = same.first; it != same.second; ++it) {
        if (it->second == exact)
            return exact;
        if (found.empty() || it->second < found)
            found = it->second;
    }
    return found.empty() ? exact : found;
}

// Compacts every match in turn; the first failure ends the walk.
int compactMatches(const std::string &directory, const std::vector<std::string> &matches) {
    // The folder's backups as they were at the start, for finding older
    // backups in another case than the match's.
    std::vector<std::string> names;
    listPlainFiles(directory, names);
    Backups older;
    for (const std::string &name : names) {
        std::string stem, extension;
        splitExtension(name, stem, extension);
        if (equalIgnoringCase(extension, ".BAK"))
            older.emplace(upperCase(name), name);
    }
    RunBackups made;
    int result = 0;
    for (const std::string &match : matches) {
        splitExtension(match, FileName, ext);
        const std::string backup = backupName(older, FileName);
        InFileName = {directory + backup, shownName(Path + backup)};
        OutFileName = {directory + match, shownName(Path + match)};
        result = CompactMatch(OutFileName, InFileName, made);
        if (result != 0)
            break;
    }
    // The renames of the run are on the disk before it says it is done.
    if (!made.files.empty() && !syncDirectory(directory) && result == 0) {
        printStandardOutput("Error: could not write %s.", OutFileName.shown.c_str());
        result = 1;
    }
    return result;
}

int compactFiles(const std::string &argument) {
    const std::string given = withDefaultExtension(argument);
    FileName = upperCase(given);
    std::string pattern, givenDirectory, directory;
    splitPath(FileName, Path, pattern);
    splitPath(given, givenDirectory, pattern);
    std::vector<std::string> matches;
    if (findDirectory(givenDirectory, directory)) {
        for (const std::string &name : findPlainFiles(directory, pattern)) {
            std::string stem, extension;
            splitExtension(name, stem, extension);
            // A backup's own backup name is itself: it is never touched.
            if (!equalIgnoringCase(extension, ".BAK"))
                matches.push_back(name);
        }
    }
    if (matches.empty()) {
        printStandardOutput("Error: could not find file(s).");
        return 1;
    }
    return compactMatches(directory, matches);
}

} // namespace

void ShowIntro() {
    printStandardOutput("\nKTFCOMP v" KTF_VERSION "\n\n");
    printStandardOutput("KTF file compacter.\n\n");
}

void ShowHelp() {
    printStandardOutput("Usage:\n\n");
    printStandardOutput(" KTFCOMP [-<sw>] [filename(s)[.KTF]]\n\n");
    printStandardOutput("Switches:\n");
    printStandardOutput(" ? or h   Show this screen (default).\n");
}

int main(int argc, char **argv) {
    catchInterrupts();
    CatchMemoryExhaustion();
    const std::vector<std::string> arguments = commandArguments(argc, argv);
    ShowIntro();
    int result = 0;
    if (arguments.size() < 2) {
        ShowHelp();
    } else {
        const std::string argument = arguments[1];
        if (isSwitch(argument)) {
            const char c = argument.size() > 1 ? argument[1] : '\0';
            if (c == 'h' || c == 'H' || c == '?') {
                ShowHelp();
            } else {
                printStandardOutput("Error: unknown switch (%s).\n", argument.c_str());
                result = 1;
            }
        } else {
            result = compactFiles(argument);
        }
    }
    // Output that did not reach standard output is a failure too.
    if (!flushStandardOutput())
        result = result == 0 ? 1 : result;
    // A request to end the run that came after the last match was done
    // ends it as any other.
    if (interruptStatus() != 0)
        result = interruptStatus();
    // The status is one byte, as on DOS: -1 ends the run with 255 on every
    // system, not with -1 where the system keeps 32 bits.
    return result & 0xFF;
}
