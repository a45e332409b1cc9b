// The services of the operating system that both programs need, behind one
// interface: raw files with 64-bit positions, a directory listing of plain
// files, a rename that never replaces, and the rules for switches and paths.
// posix.cpp and windows.cpp each implement all of it for their system.
#ifndef KTF_PLATFORM_H
#define KTF_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open file of the system: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;
constexpr NativeFile NoFile = -1;

// Opens an existing file for reading.
bool openForReading(const std::string &path, NativeFile &file);

// Creates a new file for writing; fails when a file of that name exists.
bool createExclusive(const std::string &path, NativeFile &file);

// Reads up to `count` bytes at `position`. Returns the bytes read (0 at the
// end of the file) or -1 on an error.
std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count);

// Writes all `count` bytes at the file's current end of writing; false on
// any error or short write.
bool writeAll(NativeFile file, const void *buffer, std::size_t count);

// Copies `count` bytes from `from` at `position` to the current end of
// writing of `to`, inside the system where it can. Returns the bytes copied
// (fewer only when the input ended), CopyUnsupported when the system cannot
// copy between these files (nothing moved: the caller copies through its own
// buffer), or CopyFailed on an error.
constexpr std::int64_t CopyUnsupported = -1;
constexpr std::int64_t CopyFailed = -2;
std::int64_t copyInKernel(NativeFile from, std::uint64_t position, NativeFile to, std::uint64_t count);

// Closes a file; false when the system reports an error (for a written file,
// data that did not reach it).
bool closeFile(NativeFile file);

// Gives `to` the access rights of `from` (permission bits, or the read-only
// attribute).
bool copyAccessRights(NativeFile from, NativeFile to, const std::string &toPath);

// Renames `from` to `to` in one step; fails when `to` exists.
bool renameNoReplace(const std::string &from, const std::string &to);

// Deletes a file.
bool removeFile(const std::string &path);

// True for an existing directory.
bool isDirectory(const std::string &path);

// True for an existing plain file: a regular file that is not hidden.
bool isPlainFile(const std::string &path);

// The last part of `path`, an existing file, spelled as the file system
// keeps it: a system whose names ignore case may find the file under
// another spelling than the one given.
std::string spellingOnDisk(const std::string &path);

// The names of the directory's plain files: regular files that are not
// hidden. False when the directory cannot be read.
bool listPlainFiles(const std::string &directory, std::vector<std::string> &names);

// The names of the directory's subdirectories, for finding a directory of a
// path ignoring case.
bool listDirectories(const std::string &directory, std::vector<std::string> &names);

// True for a character that separates directories in names given by users.
bool isSeparator(char c);

// The length of the part of `path` that names its root: a drive ("C:"),
// a leading separator, or both; 0 for a relative path.
std::size_t rootLength(const std::string &path);

// The separator the system puts between a directory and a name.
char nativeSeparator();

// True when the command-line argument is a switch ('-', or '/' where the
// system's paths cannot begin with it).
bool isSwitch(const std::string &argument);

// A name for the temporary file beside `directory`'s files, unique to this
// process and `attempt`; hidden and never matched by a name pattern.
std::string temporaryName(int attempt);

#endif
