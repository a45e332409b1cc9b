// SPDX-License-Identifier: MIT
// Folders: what a name is, listings of plain files and folders, syncing a
// folder's names, and the temporary files that runs leave beside their
// matches.
// posix.cpp and windows.cpp implement it for their system.
#ifndef KTF_PLATFORM_FOLDERS_H
#define KTF_PLATFORM_FOLDERS_H

#include <string>
#include <vector>

// Removes the temporary files (nextTemporaryName) in `directory` that earlier
// runs left behind: those that no live process holds.
void removeStaleTemporaryFiles(const std::string &directory);

// Waits until the directory's names (renames, new files) are on the disk.
bool syncDirectory(const std::string &directory);

// True for an existing directory.
bool isDirectory(const std::string &path);

// True for an existing plain file: a regular file that is not hidden. With
// `followLink` false, a symbolic link at `path` is none, whatever it names.
bool isPlainFile(const std::string &path, bool followLink = true);

// True when `path` itself is a symbolic link (on Windows a link or a
// junction).
bool isSymbolicLink(const std::string &path);

// The last part of `path`, an existing file, spelled as the file system
// keeps it: a system whose names ignore case may find the file under
// another spelling than the one given.
std::string spellingOnDisk(const std::string &path);

// The names of the directory's plain files: regular files that are not
// hidden. Where `links` is given, symbolic links are not followed: the
// names of those that are not hidden go there, whatever they name, and
// none into `names`. False when the directory cannot be read.
bool listPlainFiles(const std::string &directory, std::vector<std::string> &names,
                    std::vector<std::string> *links = nullptr);

// The names of the directory's subdirectories, for finding a directory of a
// path ignoring case.
bool listDirectories(const std::string &directory, std::vector<std::string> &names);

// A name for a temporary file beside the files of a folder, another on each
// call, unique to this process; hidden, and never matched by a name pattern:
// ".ktfcomp-PROCESS-SERIAL.tmp".
std::string nextTemporaryName();

// True for a name of exactly the form that nextTemporaryName gives.
bool isTemporaryName(const std::string &name);

// The number of this process, for the temporary names it makes.
unsigned long currentProcessNumber();

#endif
