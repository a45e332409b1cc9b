// SPDX-License-Identifier: MIT
// KTFCOMP's command line: the banner, the switches, the walk over the files
// that the argument names, each compacted with its backup, and the one
// place where an outcome becomes a message and a status.
#include "ktfcomp.h"

#include "filenames.h"
#include "platform.h"
#include "version.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A name as the messages show it: on a terminal, control characters would
// act on the terminal instead of showing, so they show as '?'.
std::string shownName(const std::string &name) {
    return standardOutputIsTerminal() ? withoutControlCharacters(name) : name;
}

// The message and the status of a failure, or 0 after a match that was
// compacted. `folder` names the folder of the run's matches.
int reportOutcome(const Outcome &outcome, const NamedFile &OutFileName, const NamedFile &InFileName,
                  const std::string &folder) {
    const char *own = OutFileName.shown.c_str();
    switch (outcome.failed) {
    case Failure::None:
        return 0;
    case Failure::Interrupted:
        return interruptStatus();
    case Failure::NoMatches:
        printStandardOutput("Error: could not find file(s).");
        return 1;
    case Failure::Backup:
        printStandardOutput("Error: cound not backup %s.", own);
        return -1;
    case Failure::Open:
        printStandardOutput("Error: could not open %s.", own);
        return 1;
    case Failure::NotKTF:
        printStandardOutput("Error: %s is not a KTF file.", own);
        return 1;
    case Failure::Read:
        printStandardOutput("Error: could not read %s.", own);
        return 1;
    case Failure::Write:
        printStandardOutput("Error: could not write %s.", own);
        return 1;
    case Failure::Owner:
        printStandardOutput("Error: could not keep the owner of %s.", own);
        return 1;
    case Failure::Changed:
        printStandardOutput("Error: %s changed while it was compacted; it is left as it is.", own);
        return 1;
    case Failure::Memory:
        printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        return 1;
    case Failure::Restore:
        printStandardOutput("Error: could not write %s.\n", own);
        printStandardOutput("Error: could not restore %s; its content is in %s.", own, InFileName.shown.c_str());
        return 1;
    case Failure::Folder:
        printStandardOutput("Error: could not write %s.", folder.c_str());
        return 1;
    }
    return 1;
}

// The folder of a pattern: where it is on disk, how the messages name it
// (as typed, upper-cased), and its plain files as listed at the start.
struct Folder {
    std::string directory;
    std::string shown;
    std::vector<std::string> names;
};

// The backups in a folder, by their names upper-cased.
using Backups = std::multimap<std::string, std::string>;

// The backup name of a match whose name part is `stem`: stem + ".BAK", or
// an older backup in another case that no other file of the folder claims
// (A.BAK is A.KTF's while A.KTF is there, never a.ktf's), its exact
// spelling first.
std::string backupName(const Backups &older, const std::set<std::string> &stems, const std::string &stem) {
    const std::string exact = stem + ".BAK";
    const auto same = older.equal_range(upperCase(exact));
    std::string found;
    for (auto it = same.first; it != same.second; ++it) {
        if (it->second == exact)
            return exact;
        std::string otherStem, extension;
        splitExtension(it->second, otherStem, extension);
        if (stems.count(otherStem) == 0 && (found.empty() || it->second < found))
            found = it->second;
    }
    return found.empty() ? exact : found;
}

// Compacts every match in turn; the first failure ends the walk.
int compactMatches(const Folder &folder, const std::vector<std::string> &matches, RunBackups &made) {
    // What earlier runs that were cut short left here goes first.
    removeStaleTemporaryFiles(folder.directory);
    // The older backups, for finding them in another case than the
    // match's, and the name parts of the other files, which claim their
    // own.
    Backups older;
    std::set<std::string> stems;
    for (const std::string &name : folder.names) {
        std::string stem, extension;
        splitExtension(name, stem, extension);
        if (equalIgnoringCase(extension, ".BAK"))
            older.emplace(upperCase(name), name);
        else
            stems.insert(stem);
    }
    const std::size_t before = made.files.size();
    NamedFile InFileName, OutFileName;
    int result = 0;
    for (const std::string &match : matches) {
        std::string stem, extension;
        splitExtension(match, stem, extension);
        const std::string backup = backupName(older, stems, stem);
        InFileName = {folder.directory + backup, shownName(folder.shown + backup)};
        OutFileName = {folder.directory + match, shownName(folder.shown + match)};
        result = reportOutcome(CompactMatch(OutFileName, InFileName, made), OutFileName, InFileName, "");
        if (result != 0)
            break;
    }
    // The names of the run are on the disk before it says it is done.
    if (made.files.size() > before && !syncDirectory(folder.directory) && result == 0) {
        const std::string shown = folder.shown.empty() ? std::string(".") + nativeSeparator() : folder.shown;
        result = reportOutcome(failedWith(Failure::Folder), OutFileName, InFileName, shownName(shown));
    }
    return result;
}

// Compacts the files that a name or pattern means.
int compactFiles(const std::string &argument, RunBackups &made) {
    const std::string given = withDefaultExtension(argument);
    Folder folder;
    std::string pattern, givenDirectory;
    splitPath(upperCase(given), folder.shown, pattern);
    splitPath(given, givenDirectory, pattern);
    std::vector<std::string> matches;
    if (findDirectory(givenDirectory, folder.directory)) {
        for (const std::string &name : findPlainFiles(folder.directory, pattern, &folder.names)) {
            std::string stem, extension;
            splitExtension(name, stem, extension);
            // A backup's own backup name is itself: it is never touched.
            if (!equalIgnoringCase(extension, ".BAK"))
                matches.push_back(name);
        }
    }
    if (matches.empty())
        return reportOutcome({Failure::NoMatches, 0}, NamedFile(), NamedFile(), folder.shown);
    return compactMatches(folder, matches, made);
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
            RunBackups made;
            result = compactFiles(argument, made);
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
