// SPDX-License-Identifier: MIT
// File names as users type them: ASCII case, '*' and '?' patterns, and
// finding on disk the files that a name or pattern means, each directory
// and the last part matched ignoring case as the system's names ignore it
// (ASCII letters where names tell case apart), an exact spelling winning.
// '\' and '/' both separate directories.
#ifndef KTF_FILENAMES_H
#define KTF_FILENAMES_H

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

std::string upperCase(std::string text);
// The name with the default extension ".KTF" added where it has no '.' at
// all, its folders included (..\TILES gets none).
std::string withDefaultExtension(const std::string &name);
bool equalIgnoringCase(const std::string &a, const std::string &b);
// Orders names ignoring case, ties in byte order.
bool lessIgnoringCase(const std::string &a, const std::string &b);

// '*' matches any run of characters, '?' exactly one, "*.*" every name; all
// ignoring case as the system's names do.
bool matchWildcard(const std::string &pattern, const std::string &name);

// A control character (0x01 to 0x1F and 0x7F): on a terminal it would act
// instead of showing.
inline bool isControlCharacter(char c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; }

// The text with every control character as '?'.
std::string withoutControlCharacters(std::string text);

// Splits at the last separator: the directory with its trailing separator
// (or drive), empty when there is none, and the last part.
void splitPath(const std::string &path, std::string &directory, std::string &name);

// Splits a bare name at its last '.': the name part and the extension with
// its '.', empty when the name has none.
void splitExtension(const std::string &name, std::string &stem, std::string &extension);

// The directory that `given` (a directory part as splitPath gives it) names
// on disk, ending in a separator, or empty for the current one. False when
// a directory of it does not exist.
bool findDirectory(const std::string &given, std::string &onDisk);

// The plain files of `directory` (as findDirectory gives it) that `pattern`
// matches: the exact name alone when the pattern has no wildcard and names
// a plain file (spelled as on disk), else every match ignoring case, in the
// order of their names ignoring case. Bare names. Symbolic links are never
// followed and never matches; `links`, where given, gets those that the
// pattern matches, in the same order. The directory is listed once;
// `listing` gets every plain file of it (none where it could not be
// listed).
std::vector<std::string> findPlainFiles(const std::string &directory, const std::string &pattern,
                                        std::vector<std::string> *listing = nullptr,
                                        std::vector<std::string> *links = nullptr);

// The file that `given` names on disk, found ignoring case where no file
// has its exact spelling; `given` itself when nothing matches.
std::string findFile(const std::string &given);

// A folder's plain files as listed once, for matching many names and
// patterns against: each name costs a look-up, not another listing.
struct FolderListing {
    std::vector<std::string> names;
    std::unordered_set<std::string> exact;
    std::unordered_multimap<std::string, std::size_t> byUpperCase; // ASCII letters upper-cased
    std::vector<std::string> links; // symbolic links, never followed
    bool listed = false;            // false where the folder could not be listed
};

// Lists the plain files of `directory` (as findDirectory gives it).
void listFolder(const std::string &directory, FolderListing &listing);

// What findPlainFiles gives for `pattern`, from the listing taken before,
// `links` getting the symbolic links that it matches.
std::vector<std::string> matchListing(const FolderListing &listing, const std::string &directory,
                                      const std::string &pattern, std::vector<std::string> *links = nullptr);

#endif
