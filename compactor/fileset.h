// SPDX-License-Identifier: MIT
// The files that a run's names and patterns mean: each folder listed once,
// the first time a name leads to it, the matches of each name in their
// order, and the backup name of each match with the rules for it.
#ifndef KTF_FILESET_H
#define KTF_FILESET_H

#include "compactor/ktfcomp.h"
#include "names/filenames.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

// The backups in a folder, by their names upper-cased.
using Backups = std::multimap<std::string, std::string>;

// A folder that the run's names lead to, listed when the run first meets
// it: its plain files, the older backups among them and the name parts of
// the others, which claim their own backups.
struct Folder {
    std::string directory; // as on disk
    std::string shown;     // as the first name that led here typed it
    FolderListing listing;
    Backups older;
    std::set<std::string> stems;
    bool cleared = false; // what earlier runs left here is gone
};

// A name or pattern as given, and where it leads.
struct Argument {
    std::string given;
    std::string shown;            // its folder as typed, upper-cased
    std::size_t folder = 0;       // in FileSet::folders
    Failure none = Failure::None; // why it has no match, where it has none
    bool failed = false;          // a failure ended its matches
    std::vector<std::string> links; // symbolic links that it names: never matches
    bool met = false;               // the walk has come to it
};

// One match of one argument, or an argument without any.
struct Item {
    std::size_t argument;
    std::string match; // empty for an argument without a match
};

// Every folder, name and match of a run.
struct FileSet {
    std::vector<Folder> folders;
    std::vector<Argument> arguments;
    std::vector<Item> items;
    std::size_t matches = 0; // items with a match
};

// Every name and pattern turned into its matches.
void findMatches(FileSet &set, const std::vector<std::string> &names);

// The backup name of the match `match` of the folder `f`: its name part and
// ".BAK", or an older backup in another case that is the match's.
std::string backupNameOf(const Folder &f, const std::string &match);

#endif
