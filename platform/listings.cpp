// SPDX-License-Identifier: MIT
// Listings of a folder's plain files and subfolders, over each system's
// listing of its entries.
#include "platform/platform.h"
#include "platform/systemsteps.h"

bool listPlainFiles(const std::string &directory, std::vector<std::string> &names, std::vector<std::string> *links) {
    return listEntries(directory, EntryKind::PlainFile, names, links);
}

bool listDirectories(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::Directory, names);
}
