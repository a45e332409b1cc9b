// SPDX-License-Identifier: MIT
// Wildcards in ktfinfo's file names, found as ktfcomp finds its matches.
#include "info/patterns.h"

#include "names/filenames.h"
#include "platform/console.h"

// Replaces each wildcard name by its matches, joined to the folder as typed. A name is kept as it
// was given when its last part has no wildcard, its folder is not found or nothing matches.
std::vector<std::string> expandPatterns(const std::vector<std::string> &names) {
    if (shellExpandsPatterns())
        return names;
    std::vector<std::string> expanded;
    for (const std::string &name : names) {
        std::string typed, pattern, onDisk;
        // The extension goes on before the split, so "*" searches for "*.KTF".
        splitPath(withDefaultExtension(name), typed, pattern);
        std::vector<std::string> matches;
        if (pattern.find_first_of("*?") != std::string::npos && findDirectory(typed, onDisk))
            matches = findPlainFiles(onDisk, pattern);
        if (matches.empty())
            expanded.push_back(name);
        for (const std::string &match : matches)
            expanded.push_back(typed + match);
    }
    return expanded;
}
