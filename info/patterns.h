// SPDX-License-Identifier: MIT
// Wildcards in ktfinfo's file names, where no shell expands them.
#ifndef KTF_INFO_PATTERNS_H
#define KTF_INFO_PATTERNS_H

#include <string>
#include <vector>

// The names as given where the shell has expanded the patterns among them
// already; else each name whose last part has a '*' or a '?' in its
// place's matches, as ktfcomp finds and orders them (the default extension
// first, hidden files and links never), each as its folder was typed and
// its name is on disk. A pattern that matches nothing stays, for its
// message.
std::vector<std::string> expandPatterns(const std::vector<std::string> &names);

#endif
