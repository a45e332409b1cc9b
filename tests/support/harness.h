// SPDX-License-Identifier: MIT
// Running the built programs as a user would: in a fresh temporary folder,
// with their standard output captured byte for byte and every file of the
// folder read back afterwards.
#ifndef KTF_HARNESS_H
#define KTF_HARNESS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A fresh folder, removed with everything in it at the end of its scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // `name` inside the folder; '/' separates directories.
    std::string at(const std::string &name) const;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
void makeDirectory(const std::string &path);
// Marks an existing empty file sparse where the system needs telling, so
// that writing far past its end puts no zeros on the disk.
void makeSparse(const std::string &path);
// Writes a file of `pieces`, each at its offset, with holes between them
// that take no room on the disk.
void writeSparseFile(const std::string &path, const std::vector<std::pair<std::uint64_t, std::string>> &pieces);

// A folder's files by their paths relative to it ('/'-separated), with
// their bytes; in a layout, a name ending in '/' is a directory.
using Files = std::map<std::string, std::string>;

// Builds the layout in `dir`.
void lay(const TempDir &dir, const Files &files);
// The layout without its directories: what a snapshot of it gives.
Files filesOnly(const Files &files);

// The names and sizes of a folder's files, for a failure's message where
// the files are too large to print.
std::string namesAndSizes(const Files &files);

// Every file below `root`, by its path relative to it ('/'-separated), with
// its bytes.
std::map<std::string, std::string> snapshot(const std::string &root);

struct RunOptions {
    // The largest file the program may write, or 0 for no limit.
    std::uint64_t fileSizeLimit = 0;
    // On Windows, a console screen buffer (its HANDLE) that gets standard
    // output in place of the captured pipe; the output is then empty.
    std::intptr_t console = 0;
};

struct RunResult {
    std::string output; // standard output, exactly as written
    std::string errors; // standard error, exactly as written
    int status = -1;    // the exit status, 0 to 255
};

// The bytes that a program writes to standard output for `text`: on
// Windows, standard output is in text mode and every "\n" becomes "\r\n".
std::string consoleText(const std::string &text);

// Starts `program` in `directory`. A program that this machine cannot start
// (one built for another machine) is started through the emulator of the
// build, where there is one: that needs no registration of the emulator
// with the system.
RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &directory, const RunOptions &options = RunOptions());

// The emulator that runs the programs built here, as its command words;
// empty where they run directly.
const std::vector<std::string> &emulator();

// The words that start a program built here from another program (a shell,
// setpriv): the emulator's first where there is one.
std::vector<std::string> programWords(const std::string &program);
// The same words quoted for a shell's command line.
std::string shellWords(const std::string &program);

// On POSIX systems: where the shell would find `program` on PATH, or an
// empty text when it is not there.
std::string findOnPath(const std::string &program);

// In a child that a test forked itself (on POSIX systems): becomes
// `program`, started as runProgram starts it. Returns only when it could
// not be started.
void execProgram(const std::string &program, const std::vector<std::string> &arguments);

#endif
