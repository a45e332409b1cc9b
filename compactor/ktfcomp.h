// SPDX-License-Identifier: MIT
// KTFCOMP: compacts object files. Each match of a name or pattern keeps its
// original under its ".BAK" name and is written anew under its own name
// without its deleted objects.
#ifndef KTF_KTFCOMP_H
#define KTF_KTFCOMP_H

#include "platform/platform.h"
#include "objectfile/stream.h"
#include "objectfile/walk.h"

#include <cstddef>
#include <memory>
#include <string>

// A file as the program opens it and as its messages name it: the
// directory as the user typed it, upper-cased, and the name as on disk.
struct NamedFile {
    std::string path;
    std::string shown;
};

constexpr unsigned CopyChunkSize = 16384;

void ShowIntro();
void ShowHelp();

// What ended the work on a match, or the run. Every cause that stops the
// backup step keeps the match untouched and prints "cound not backup".
enum class Failure {
    None,
    Interrupted, // a request to end the run: nothing of the match changed
    NoMatches,
    NoFolder,    // a folder of the name does not exist: no file matches
    HeldByOther, // another run holds the match, or has just replaced it
    InFlight,    // the match is one of this run's in flight, under another name
    BackupClaimed, // the backup name is another match's of this run
    OlderBackupKept, // the older backup must stay (another run's, or this run's)
    LinkRefused, // the system refused the backup's hard link
    Open,       // the match could not be opened
    CopyNotCreated, // the temporary file beside the match could not be created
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
inline Outcome failedWith(Failure failed, int systemError) { return {failed, systemError}; }

// What the compaction of one file does to it.
struct Compaction {
    std::uint64_t before = 0;  // bytes
    std::uint64_t after = 0;
    std::uint64_t deleted = 0; // objects left out
    WalkEnd end = WalkEnd::EndOfFile;
    std::uint64_t tailLength = 0; // bytes after the last object, left out
};

// A run's matches in flight: compacted in turn, their copies synced
// together, and committed strictly in their order, each once its own copy
// is on the disk. Only the functions below look inside.
struct Transactions;
struct EndTransactions {
    void operator()(Transactions *run) const;
};
using RunTransactions = std::unique_ptr<Transactions, EndTransactions>;
RunTransactions StartTransactions();

// What the commit of a match did, and the names its messages give.
struct Committed {
    NamedFile OutFileName;
    NamedFile InFileName;
    Compaction figures;
};

// Holds the match OutFileName against other runs, checks it, and copies it
// without its deleted objects into a temporary file beside it with its
// access rights; the copy's sync is started and the match joins `run`'s
// matches in flight. Nothing of the match or of its older backup InFileName
// changes here: a failure leaves it as it is, its copy removed.
Outcome PrepareMatch(Transactions &run, const NamedFile &OutFileName, const NamedFile &InFileName);

// True when what kept PrepareMatch from the match may be the run's own
// files in flight: the match is one of them under another name (a hard
// link), or no file handle was left. Once they are committed, the match may
// be prepared again.
bool BlockedByRun(const Transactions &run, const Outcome &outcome);

// Commits the oldest match in flight once its copy is synced: the
// original gets the backup name as a second name, and the copy takes the
// match's name in one step. Whatever ends the run, the match's name holds
// its original or its whole compacted copy. A request to end the run
// before the commit leaves the match untouched; once the commit has begun,
// the match is finished first. `done` gets its names and figures.
Outcome CommitOldest(Transactions &run, Committed &done);

// Drops every match in flight: their copies removed, nothing committed.
void DiscardPending(Transactions &run);

// True when as many matches are in flight as the run may have: the oldest
// is committed before another is prepared.
bool InFlightFull(const Transactions &run);

// Syncs the names of `directory`, where the run's matches in flight were,
// once they are all committed: where a backup was made there since the last
// sync, the names are on the disk before the run says it is done. Folder
// when the sync failed.
Outcome SyncFolder(Transactions &run, const std::string &directory);

// What a compaction would do to the match, found by the same walk, the match
// only read (as ktfinfo reads it, without a hold); nothing is written.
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
