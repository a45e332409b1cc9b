// SPDX-License-Identifier: MIT
// File names as users type them, found on disk ignoring case.
#include "names/filenames.h"

#include "platform/folders.h"
#include "platform/naming.h"

#include <algorithm>

namespace {

// Finds the files and folders that typed names mean, ignoring case. A path is split into a
// directory and a last part; findDirectory resolves the directory piece by piece, and its result,
// empty or ending in a separator, can be put straight before a bare name. The last part is then
// matched either against a fresh listing, by findPlainFiles or findFile, or against one that
// listFolder filled earlier, by matchListing. Nothing is kept between calls except in that
// listing, which the caller owns.
bool hasWildcard(const std::string &pattern) { return pattern.find_first_of("*?") != std::string::npos; }

// The name among `names` that `given` means: its exact spelling, else the
// first that equals it ignoring case. Empty when there is none.
std::string pickName(std::vector<std::string> names, const std::string &given) {
    // Sorting makes the choice independent of the order in which the folder was listed. With
    // "Tiles.ktf" and "TILES.KTF" on disk, "tiles.ktf" gives "TILES.KTF", the first in byte order.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        if (name == given)
            return name;
    for (const std::string &name : names)
        if (equalIgnoringCase(name, given))
            return name;
    return std::string();
}

} // namespace

std::string upperCase(std::string text) {
    for (char &c : text)
        c = upperAscii(c);
    return text;
}

std::string withDefaultExtension(const std::string &name) {
    return name.find('.') == std::string::npos ? name + ".KTF" : name;
}

bool equalIgnoringCase(const std::string &a, const std::string &b) {
    return compareIgnoringCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool lessIgnoringCase(const std::string &a, const std::string &b) {
    const int order = compareIgnoringCase(a.data(), a.size(), b.data(), b.size());
    // The tie-break gives names that differ only in case a fixed order, which std::sort would not
    // keep by itself.
    return order != 0 ? order < 0 : a < b;
}

bool matchWildcard(const std::string &pattern, const std::string &name) {
    // Matched literally, this pattern would demand a '.', and "README" would fail.
    if (pattern == "*.*")
        return true;
    // Iterative matching with one backtrack point: linear in practice and
    // never recursive, whatever the pattern. '?' and each letter stand for
    // one character of the name, which may take more than one byte.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        // The star first stands for nothing; `star` and `resume` record where to come back to.
        // Only the latest star is remembered, since it can take up whatever an earlier one would
        // have.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
            continue;
        }
        const std::size_t length = characterLength(name.data() + n, name.size() - n);
        std::size_t taken = 0; // the pattern's bytes that match the name's character
        if (p < pattern.size()) {
            const unsigned char x = static_cast<unsigned char>(pattern[p]);
            const unsigned char y = static_cast<unsigned char>(name[n]);
            if (x == '?') {
                taken = 1;
            } else if (x < 0x80 && y < 0x80) {
                taken = upperAscii(pattern[p]) == upperAscii(name[n]) ? 1 : 0;
            } else {
                const std::size_t own = characterLength(pattern.data() + p, pattern.size() - p);
                taken = compareIgnoringCase(pattern.data() + p, own, name.data() + n, length) == 0 ? own : 0;
            }
        }
        if (taken > 0) {
            // The two positions move by their own lengths, as a character may take a different
            // number of bytes in the pattern and in the name.
            p += taken;
            n += length;
        } else if (star != std::string::npos) {
            // Lets the star take one more whole character and tries again behind it. For "*.KTF"
            // and "A.B.KTF" the first '.' matches, 'K' fails on 'B', and the star grows until it
            // covers "A.B".
            p = star + 1;
            resume += characterLength(name.data() + resume, name.size() - resume);
            n = resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may stand for nothing, can be left: "TILES*"
    // matches "TILES", but "TILES?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string withoutControlCharacters(std::string text) {
    for (char &c : text)
        if (isControlCharacter(c))
            c = '?';
    return text;
}

void splitPath(const std::string &path, std::string &directory, std::string &name) {
    // The search starts behind the root, so the root always stays in the directory. With no root,
    // "maps/a/T.KTF" is cut at 7, into "maps/a/" and "T.KTF".
    std::size_t cut = rootLength(path);
    for (std::size_t i = cut; i < path.size(); ++i)
        if (isSeparator(path[i]))
            cut = i + 1;
    directory = path.substr(0, cut);
    name = path.substr(cut);
}

void splitExtension(const std::string &name, std::string &stem, std::string &extension) {
    // "A.B.KTF" gives "A.B" and ".KTF"; a name that begins with its only '.' gives an empty stem.
    const std::size_t dot = name.find_last_of('.');
    stem = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

bool findDirectory(const std::string &given, std::string &onDisk) {
    const std::size_t root = rootLength(given);
    // Built up as the parts are found, so after a false return it holds only the parts resolved so
    // far.
    onDisk.clear();
    for (std::size_t i = 0; i < root; ++i)
        onDisk += isSeparator(given[i]) ? nativeSeparator() : given[i];
    std::size_t start = root;
    while (start < given.size()) {
        std::size_t end = start;
        while (end < given.size() && !isSeparator(given[end]))
            ++end;
        const std::string part = given.substr(start, end - start);
        // Steps over the separator; after the last part this passes the end and stops the loop.
        start = end + 1;
        // Doubled separators leave an empty part, which is skipped.
        if (part.empty())
            continue;
        std::string found;
        // A part that exists as typed needs no listing of its parent, so it is found even where
        // the parent cannot be listed.
        if (part == "." || part == ".." || isDirectory(onDisk + part)) {
            found = part;
        } else {
            std::vector<std::string> names;
            if (!listDirectories(onDisk, names))
                return false;
            found = pickName(names, part);
            if (found.empty())
                return false;
        }
        onDisk += found;
        onDisk += nativeSeparator();
    }
    // The root, "." and ".." were taken without a check, so the whole path is tested here. Empty
    // means the current folder.
    return onDisk.empty() || isDirectory(onDisk);
}

std::vector<std::string> findPlainFiles(const std::string &directory, const std::string &pattern,
                                        std::vector<std::string> *listing, std::vector<std::string> *links) {
    std::vector<std::string> names, linked;
    // A failed listing counts as an empty one; an exact name can still be found below.
    if (!listPlainFiles(directory, names, &linked)) {
        names.clear();
        linked.clear();
    }
    if (listing != nullptr)
        *listing = names;
    std::vector<std::string> found;
    // Named exactly, the file is found where the folder cannot be listed,
    // and under another name of it (a short name on Windows).
    if (!hasWildcard(pattern) && isPlainFile(directory + pattern, false)) {
        found.push_back(spellingOnDisk(directory + pattern));
        return found;
    }
    if (!hasWildcard(pattern) && isSymbolicLink(directory + pattern)) {
        if (links != nullptr)
            links->push_back(pattern);
        return found;
    }
    for (const std::string &name : names)
        if (matchWildcard(pattern, name))
            found.push_back(name);
    std::sort(found.begin(), found.end(), lessIgnoringCase);
    // Links are appended, not replaced, and the sort takes in whatever the caller's list already
    // held.
    if (links != nullptr) {
        for (const std::string &name : linked)
            if (matchWildcard(pattern, name))
                links->push_back(name);
        std::sort(links->begin(), links->end(), lessIgnoringCase);
    }
    return found;
}

std::string findFile(const std::string &given) {
    std::string directory, name, onDisk;
    splitPath(given, directory, name);
    // A path that ends in a separator has no last part to look for, and comes back unchanged like
    // one whose folder is not found.
    if (name.empty() || !findDirectory(directory, onDisk))
        return given;
    std::vector<std::string> names;
    if (isPlainFile(onDisk + name) || !listPlainFiles(onDisk, names))
        return onDisk + name;
    const std::string found = pickName(names, name);
    // Without a match the last part stays as typed, behind the folder as spelled on disk.
    return onDisk + (found.empty() ? name : found);
}

void listFolder(const std::string &directory, FolderListing &listing) {
    listing = FolderListing();
    listing.listed = listPlainFiles(directory, listing.names, &listing.links);
    if (!listing.listed) {
        listing.names.clear();
        listing.links.clear();
    }
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        // The map holds positions in `names`, so that list must not be reordered or shortened
        // afterwards. It is a multimap because "a.ktf" and "A.KTF" share the key "A.KTF".
        listing.exact.insert(listing.names[i]);
        listing.byUpperCase.emplace(upperCase(listing.names[i]), i);
    }
}

std::vector<std::string> matchListing(const FolderListing &listing, const std::string &directory,
                                      const std::string &pattern, std::vector<std::string> *links) {
    // `directory` must be the folder that the listing was taken from, since names missing from the
    // listing are looked up there.
    std::vector<std::string> found;
    if (!hasWildcard(pattern)) {
        // An exact hit is answered from the listing, without touching the disk.
        if (listing.exact.count(pattern) != 0) {
            found.push_back(pattern);
            return found;
        }
        if (isPlainFile(directory + pattern, false)) {
            found.push_back(spellingOnDisk(directory + pattern));
            return found;
        }
        if (isSymbolicLink(directory + pattern)) {
            if (links != nullptr)
                links->push_back(pattern);
            return found;
        }
        // The key folds ASCII letters only, so it narrows the candidates and equalIgnoringCase
        // decides.
        const auto same = listing.byUpperCase.equal_range(upperCase(pattern));
        for (auto it = same.first; it != same.second; ++it)
            if (equalIgnoringCase(pattern, listing.names[it->second]))
                found.push_back(listing.names[it->second]);
        // Names that ignore case beyond ASCII letters may still match.
        if (found.empty())
            for (const std::string &name : listing.names)
                if (equalIgnoringCase(pattern, name))
                    found.push_back(name);
    } else {
        for (const std::string &name : listing.names)
            if (matchWildcard(pattern, name))
                found.push_back(name);
    }
    // Names with equal keys come out of the map in no useful order, so the result is sorted here.
    std::sort(found.begin(), found.end(), lessIgnoringCase);
    if (links != nullptr) {
        for (const std::string &name : listing.links)
            if (matchWildcard(pattern, name))
                links->push_back(name);
        std::sort(links->begin(), links->end(), lessIgnoringCase);
    }
    return found;
}
