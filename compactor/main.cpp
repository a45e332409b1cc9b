// KTFCOMP's command line: the banner, the switches, and the walk over the
// files that the argument names, each moved to its backup name and then
// compacted.
#include "ktfcomp.h"

#include "filenames.h"
#include "platform.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The name buffers of the run.
std::string FileName;
std::string Path;
std::string ext;
NamedFile InFileName;
NamedFile OutFileName;

// Compacts every match in turn; the first failure ends the walk.
int compactMatches(const std::string &directory, const std::vector<std::string> &matches) {
    for (const std::string &match : matches) {
        splitExtension(match, FileName, ext);
        InFileName = {directory + FileName + ".BAK", Path + FileName + ".BAK"};
        OutFileName = {directory + match, Path + match};
        // An old backup makes way for the new one; a rename that finds none
        // in its way needs no delete first.
        bool backedUp = renameNoReplace(OutFileName.path, InFileName.path);
        if (!backedUp) {
            removeFile(InFileName.path);
            backedUp = renameNoReplace(OutFileName.path, InFileName.path);
        }
        if (!backedUp) {
            std::printf("Error: cound not backup %s.", OutFileName.shown.c_str());
            return -1;
        }
        if (CompactKTFFile(InFileName, OutFileName) != 0) {
            // Put the file back as it was; the backup holds its content.
            renameNoReplace(InFileName.path, OutFileName.path);
            return 1;
        }
    }
    return 0;
}

int compactFiles(const std::string &argument) {
    FileName = upperCase(argument);
    std::string given = argument;
    if (FileName.find('.') == std::string::npos) {
        FileName += ".KTF";
        given += ".KTF";
    }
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
        std::printf("Error: could not find file(s).");
        return 1;
    }
    return compactMatches(directory, matches);
}

} // namespace

void ShowIntro() {
    std::printf("\nKTFCOMP v1.0\n\n");
    std::printf("KTF file compacter.\n\n");
}

void ShowHelp() {
    std::printf("Usage:\n\n");
    std::printf(" KTFCOMP [-<sw>] [filename(s)[.KTF]]\n\n");
    std::printf("Switches:\n");
    std::printf(" ? or h   Show this screen (default).\n");
}

int main(int argc, char **argv) {
    ShowIntro();
    int result = 0;
    if (argc < 2) {
        ShowHelp();
    } else {
        const std::string argument = argv[1];
        if (isSwitch(argument)) {
            const char c = argument.size() > 1 ? argument[1] : '\0';
            if (c == 'h' || c == 'H' || c == '?') {
                ShowHelp();
            } else {
                std::printf("Error: unknown switch (%s).\n", argument.c_str());
                result = 1;
            }
        } else {
            result = compactFiles(argument);
        }
    }
    // Output that did not reach standard output is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        result = result == 0 ? 1 : result;
    // The status is one byte, as on DOS: -1 ends the run with 255 on every
    // system, not with -1 where the system keeps 32 bits.
    return result & 0xFF;
}
