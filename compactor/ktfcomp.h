// SPDX-License-Identifier: MIT
// KTFCOMP: compacts object files. Each match of a name or pattern moves to
// its ".BAK" name and is written anew under its own name without its
// deleted objects.
#ifndef KTF_KTFCOMP_H
#define KTF_KTFCOMP_H

#include "platform.h"
#include "stream.h"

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

// The backups that this run has made: none of them is ever taken for an
// older backup and deleted, whatever another match's name.
struct RunBackups {
    std::set<std::string> names; // upper-cased
    std::vector<FileIdentity> files;
};

// Moves the match OutFileName to InFileName and writes it compacted under
// its own name, holding it against other runs from start to end; on any
// failure or interrupt the match is left as it was. Returns the status of
// the run: 0, 1 for a failure, -1 when the backup cannot be made (the match
// untouched), or 128 + a signal's number for a request to end the run.
int CompactMatch(const NamedFile &OutFileName, const NamedFile &InFileName, RunBackups &made);

// 0 when IF is an object file of revision 0; else 1, with the message that
// names the file as OutFileName.
int CheckKTFFile(InputStream &IF, const NamedFile &OutFileName);

// Writes the compacted copy of IF, the stream of the file `input` that
// InFileName names, under OutFileName: under `temporary` first (a name
// beside it), with the original's access rights, synced, then moved into
// place. 0 on success; 1 on any failure or 128 + a signal's number on an
// interrupt, with any message printed and nothing left behind.
int CompactKTFFile(InputStream &IF, NativeFile input, const NamedFile &InFileName, const NamedFile &OutFileName,
                   std::string &temporary);

// Where memory runs out, wherever that is: the match being handled is put
// back and the run ends with status 1.
void CatchMemoryExhaustion();

#endif
