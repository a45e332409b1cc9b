// SPDX-License-Identifier: MIT
// The files that a run's names and patterns mean, and their backup names.
#include "compactor/fileset.h"

#include "platform/platform.h"

namespace {

// The extension of every backup: a file that has it is never a match (its
// backup name would be its own), and an older backup is found by it.
const char BackupExtension[] = ".BAK";

bool isBackup(const std::string &extension) { return equalIgnoringCase(extension, BackupExtension); }

// The backup name of a match whose name part is `stem`: stem + ".BAK", or
// an older backup in another case that no other file of the folder claims
// (A.BAK is A.KTF's while A.KTF is there, never a.ktf's), its exact
// spelling first.
std::string backupName(const Backups &older, const std::set<std::string> &stems, const std::string &stem) {
    const std::string exact = stem + BackupExtension;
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

// True when the two names, links not followed, have one owner.
bool ownedAlike(const std::string &a, const std::string &b) {
    FileFacts x, y;
    return factsAt(a, x) && factsAt(b, y) && x.owner == y.owner;
}

// The folder of `directory`, listed the first time the run meets it: its
// place in `set.folders`.
std::size_t folderOf(FileSet &set, std::map<std::string, std::size_t> &byDirectory, const std::string &directory,
                     const std::string &shown) {
    const auto met = byDirectory.find(directory);
    if (met != byDirectory.end())
        return met->second;
    Folder f;
    f.directory = directory;
    f.shown = shown;
    listFolder(f.directory, f.listing);
    for (const std::string &file : f.listing.names) {
        std::string stem, extension;
        splitExtension(file, stem, extension);
        if (isBackup(extension))
            f.older.emplace(upperCase(file), file);
        else
            f.stems.insert(stem);
    }
    byDirectory.emplace(directory, set.folders.size());
    set.folders.push_back(std::move(f));
    return set.folders.size() - 1;
}

// The matches of `pattern` in the folder of the argument: never a backup,
// whose own backup name is itself.
std::vector<std::string> matchesOf(const Folder &f, const std::string &pattern, Argument &a) {
    std::vector<std::string> matches;
    for (std::string &match : matchListing(f.listing, f.directory, pattern, &a.links)) {
        std::string stem, extension;
        splitExtension(match, stem, extension);
        if (!isBackup(extension))
            matches.push_back(std::move(match));
    }
    if (matches.empty())
        a.none = Failure::NoMatches;
    return matches;
}

} // namespace

void findMatches(FileSet &set, const std::vector<std::string> &names) {
    // Each directory part as given, and the folder it names on disk, where
    // there is one.
    struct Found {
        bool exists;
        std::string onDisk;
    };
    std::map<std::string, Found> directories;
    std::map<std::string, std::size_t> byDirectory;
    for (const std::string &name : names) {
        Argument a;
        a.given = name;
        const std::string given = withDefaultExtension(name);
        std::string pattern, givenDirectory;
        splitPath(upperCase(given), a.shown, pattern);
        splitPath(given, givenDirectory, pattern);
        auto known = directories.find(givenDirectory);
        if (known == directories.end()) {
            Found found;
            found.exists = findDirectory(givenDirectory, found.onDisk);
            known = directories.emplace(givenDirectory, found).first;
        }
        std::vector<std::string> matches;
        if (known->second.exists) {
            a.folder = folderOf(set, byDirectory, known->second.onDisk, a.shown);
            matches = matchesOf(set.folders[a.folder], pattern, a);
        } else {
            a.none = Failure::NoFolder;
        }
        const std::size_t argument = set.arguments.size();
        set.arguments.push_back(a);
        if (matches.empty())
            set.items.push_back({argument, std::string()});
        for (std::string &match : matches)
            set.items.push_back({argument, std::move(match)});
        set.matches += matches.size();
    }
}

std::string backupNameOf(const Folder &f, const std::string &match) {
    std::string stem, extension;
    splitExtension(match, stem, extension);
    const std::string backup = backupName(f.older, f.stems, stem);
    // An older backup in another case is the match's only where its owner
    // owns it too: another user's stays as it is.
    if (backup != stem + BackupExtension && !ownedAlike(f.directory + backup, f.directory + match))
        return stem + BackupExtension;
    return backup;
}
