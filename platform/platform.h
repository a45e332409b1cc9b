// SPDX-License-Identifier: MIT
// The services of the operating system that both programs need, behind one
// interface: raw files with 64-bit positions, files held against other runs,
// a directory listing of plain files, a rename that never replaces, the
// requests to end a run, the rules for switches, paths and the case of
// names, the command line and standard output. Names are UTF-8 text (or
// bytes, where the system's names are bytes). posix.cpp and windows.cpp
// each implement all of it for their system.
#ifndef KTF_PLATFORM_H
#define KTF_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open file of the system: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;
constexpr NativeFile NoFile = -1;

// Why a call on a file failed, where the caller acts on the reason.
enum class FileError {
    None,
    Exists,       // the target name is taken
    Missing,      // no file of that name
    Busy,         // another process holds the file
    NotPlainFile, // a folder, a FIFO, a device: nothing to read as a file
    Link,         // a symbolic link, where the caller asked not to follow one
    Changed,      // the name no longer names the file that the caller holds
    Unsupported,  // the file system cannot do this (hard links on FAT, say)
    Other,
};

// The system's own code (errno, GetLastError) for the last call of this
// layer that failed on this thread.
int lastSystemError();

// Opens an existing regular file for reading, without waiting on a FIFO or
// a device.
FileError openForReading(const std::string &path, NativeFile &file);

// Opens a regular file for reading and holds it against every other process
// that holds files this way: Busy when one already does, or when the name no
// longer names the file that was opened. While it is held, the name stays
// on the file until the holder renames or deletes it. With `followLink`
// false, a symbolic link at `path` is not opened but reported as Link.
FileError openHeld(const std::string &path, NativeFile &file, bool followLink = true);

// What tells files apart on one system, whatever their names.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};
inline bool operator==(const FileIdentity &a, const FileIdentity &b) {
    return a.volume == b.volume && a.index == b.index;
}
bool identityOf(NativeFile file, FileIdentity &identity);

// True when `path` (a link at its end followed) names the file `identity`.
bool namesFile(const std::string &path, const FileIdentity &identity);

// Gives the held file `file`, opened as `path`, the further name `to`,
// replacing in one step whatever `to` named (a file or a link; never a
// folder), by way of the new name `via` in the same folder. Changed when
// `path` names another file by now; Unsupported where the file system has
// no hard links (nothing changed then).
FileError linkReplacing(NativeFile file, const std::string &path, const std::string &via, const std::string &to);

// Puts the file `from` in the place of `to` in one step, provided that `to`
// still names the file `expected`; Changed, with both names holding what
// they held, when it names another file (or none). `from` is gone after.
FileError replaceIfSame(const std::string &from, const std::string &to, const FileIdentity &expected);

// Renames `from` to `to`, replacing a file of that name in one step.
FileError renameReplacing(const std::string &from, const std::string &to);

// Creates a new file for writing that only its creator may open, held
// against other processes as openHeld holds files (so that a cleaner
// of left-over files passes it by); fails when a file of that name exists.
FileError createHeld(const std::string &path, NativeFile &file);

// Creates a new file for writing; fails when a file of that name exists.
bool createExclusive(const std::string &path, NativeFile &file);

// Removes the temporary files (temporaryName) in `directory` that earlier
// runs left behind: those that no live process holds.
void removeStaleTemporaryFiles(const std::string &directory);

// Reads up to `count` bytes at `position`. Returns the bytes read (0 at the
// end of the file) or -1 on an error.
std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count);

// The size of an open file.
bool fileSize(NativeFile file, std::uint64_t &size);

// Writes all `count` bytes at the file's current end of writing; false on
// any error or short write.
bool writeAll(NativeFile file, const void *buffer, std::size_t count);

// Copies `count` bytes from `from` at `position` to the current end of
// writing of `to`, inside the system where it can, in steps short enough to
// answer a request to end the run at once. Returns the bytes copied (fewer
// only when the input ended), CopyUnsupported when the system cannot copy
// between these files (nothing moved: the caller copies through its own
// buffer), CopyInterrupted when a request to end the run came, or CopyFailed
// on an error.
constexpr std::int64_t CopyUnsupported = -1;
constexpr std::int64_t CopyFailed = -2;
constexpr std::int64_t CopyInterrupted = -3;
std::int64_t copyInKernel(NativeFile from, std::uint64_t position, NativeFile to, std::uint64_t count);

// Closes a file; false when the system reports an error (for a written file,
// data that did not reach it).
bool closeFile(NativeFile file);

// Waits until everything written to the file is on the disk.
bool syncFile(NativeFile file);

// Waits until the directory's names (renames, new files) are on the disk.
bool syncDirectory(const std::string &directory);

// Gives `to` who may read and write `from`, after the last write to `to`
// (a write would clear what is set here): its owner and group, its access
// control list and extended attributes, and its permission bits, set-ID
// bits included (on Windows its security descriptor). Busy when the owner
// or the group cannot be kept (a file of another user's, a group that this
// user is not in); Other when anything else of the rights did not come
// across. Extended attributes that this user may not set are passed by.
FileError copyAccessRights(NativeFile from, NativeFile to);

// What a file's rights become once it is in place: on Windows the
// read-only attribute of `from` given to `to` (a read-only file could not
// have been replaced); nothing on POSIX, where the mode says it.
bool finishAccessRights(NativeFile from, const std::string &to);

// Renames `from` to `to` in one step; Exists when `to` is taken, Missing
// when `from` is gone.
FileError renameNoReplace(const std::string &from, const std::string &to);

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

// From here on a request to end the run (Ctrl-C, a termination, a closed
// terminal or console) is noted instead of ending the process, and a closed
// standard output is a failed write instead of the end of the process.
void catchInterrupts();

// From here on a closed standard output (a pipe whose reader has gone) is
// a failed write instead of the end of the process.
void ignoreClosedOutput();

// 0 while no request to end the run came; else the status that the run ends
// with: 128 + the signal's number (130 for Ctrl-C).
int interruptStatus();

// True when standard output is a terminal or console, not a file or pipe.
bool standardOutputIsTerminal();

// The command line's arguments, the program's name first, as UTF-8.
std::vector<std::string> commandArguments(int argc, char **argv);

// Writes text to standard output: UTF-8, shown as the characters it
// encodes where standard output is a console, else written as it is, each
// "\n" ending a line as the system ends lines. The text may wait in a
// buffer until flushStandardOutput. False when it could not be written.
bool putStandardOutput(const char *text, std::size_t count);
// printf through putStandardOutput: the length printed, or -1.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int printStandardOutput(const char *format, ...);
// Hands what waits to the system; false when any text since the start
// could not be written.
bool flushStandardOutput();

// The bytes of the character of a name that begins at `text`, with `left`
// > 0 bytes from there: 1 where names are bytes.
std::size_t characterLength(const char *text, std::size_t left);

// Orders two names (or characters of names) as the system's names compare
// ignoring case: < 0, 0 or > 0. On a system whose names tell case apart,
// ASCII letters only.
int compareIgnoringCase(const char *a, std::size_t aLength, const char *b, std::size_t bLength);

// A name for a temporary file beside the files of a folder, unique to this
// process and `attempt`; hidden, and never matched by a name pattern.
std::string temporaryName(int attempt);

#endif
