// SPDX-License-Identifier: MIT
// KTFCOMP: compacts object files. Each match of a name or pattern keeps its
// original under its ".BAK" name and is written anew under its own name
// without its deleted objects.
#ifndef KTF_KTFCOMP_H
#define KTF_KTFCOMP_H

#include "platform/platform.h"
#include "objectfile/stream.h"
#include "objectfile/walk.h"

#include <set>
#include <string>
#include <vector>

// A file as the program opens it and as its messages name it: the
// directory as the user typed it, upper-cased, and the name as on disk.
struct NamedFile {
    std::string path;
    std::string shown;
};

constexpr unsigned CopyChunkSize = 16384;

void ShowIntro();
void ShowHelp();

// What ended the work on a match, or the run.
enum class Failure {
    None,
    Interrupted, // a request to end the run: nothing of the match changed
    NoMatches,
    Backup,     // the backup could not be made: the match untouched
    Open,       // the match, or a file beside it, could not be opened or created
    NotKTF,
    Read,
    Write,
    Owner,      // the copy could not have the match's owner and group
    Changed,    // someone put another file under the match's name meanwhile
    Memory,     // no memory for the copy buffer
    Restore,    // the match could not get its name back (no hard links here)
    Folder,     // the folder's names could not be synced
};

// A failure and the system's reason for it, where there was one.
struct Outcome {
    Failure failed = Failure::None;
    int systemError = 0;
};

inline Outcome failedWith(Failure failed) { return {failed, lastSystemError()}; }

// The backups that this run has made: none of them is ever replaced as an
// older backup, whatever another match's name.
struct RunBackups {
    std::set<std::string> names; // upper-cased
    std::vector<FileIdentity> files;
};

// What the compaction of one file does to it.
struct Compaction {
    std::uint64_t before = 0;  // bytes
    std::uint64_t after = 0;
    std::uint64_t deleted = 0; // objects left out
    WalkEnd end = WalkEnd::EndOfFile;
    std::uint64_t tailLength = 0; // bytes after the last object, left out
};

// Compacts the match OutFileName as one transaction: held against other
// runs from start to end, checked, copied without its deleted objects into
// a temporary file beside it with its access rights, synced; then the
// original gets the backup name InFileName as a second name, and the copy
// takes the match's name in one step. Whatever ends the run, the match's
// name holds its original or its whole compacted copy. A request to end
// the run before the backup step leaves the match untouched; once that
// step has begun, the match is finished first.
// `figures`, where given, gets what the compaction did.
Outcome CompactMatch(const NamedFile &OutFileName, const NamedFile &InFileName, RunBackups &made,
                     Compaction *figures = nullptr);

// What CompactMatch would do to the match, found by the same walk, the match
// held only while it is read; nothing is written.
Outcome CheckMatch(const NamedFile &OutFileName, Compaction &figures);

// None when IF is an object file of revision 0.
Outcome CheckKTFFile(InputStream &IF);

// Writes the file header of IF and every object that is not deleted to OF,
// as far as IF holds them, through the buffer `p` of CopyChunkSize bytes;
// `figures`, where given, gets the objects left out and how the walk ended.
Outcome CompactKTFFile(InputStream &IF, OutputStream &OF, unsigned char *p, Compaction *figures = nullptr);

// Where memory runs out, wherever that is: the copy being written is
// removed and the run ends with status 1.
void CatchMemoryExhaustion();

#endif
