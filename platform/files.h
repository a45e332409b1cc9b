// SPDX-License-Identifier: MIT
// Files of the system: raw reads and writes with 64-bit positions, files held
// against other runs, their identity, the steps that replace one name's file
// in one step, syncs, and access rights.
// posix.cpp and windows.cpp implement it for their system.
#ifndef KTF_PLATFORM_FILES_H
#define KTF_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

// An open file of the system: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;
constexpr NativeFile NoFile = -1;

// Why a call on a file failed, where the caller acts on the reason.
enum class FileError {
    None,
    Exists,       // the target name is taken
    Missing,      // no file of that name
    Busy,         // another process holds the file
    OwnerNotKept, // the owner or the group could not be given to the file
    NotPlainFile, // a folder, a FIFO, a device: nothing to read as a file
    Link,         // a symbolic link, where the caller asked not to follow one
    Changed,      // the name no longer names the file that the caller holds
    Unsupported,  // the file system cannot do this (hard links on FAT, say)
    Other,
};

// The system's own code (errno, GetLastError) for the last call of this
// layer that failed on this thread.
int lastSystemError();

// What tells files apart on one system, whatever their names.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};
inline bool operator==(const FileIdentity &a, const FileIdentity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// What one look at an open file tells.
struct FileFacts {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // the permission bits on POSIX, the attributes on Windows
    std::uint32_t owner = 0; // user and group on POSIX
    std::uint32_t group = 0;
    // When the content was last written, and when anything of the file last
    // changed (its names and rights too), in the system's own units.
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
};

// Opens an existing regular file for reading, without waiting on a FIFO or
// a device; `facts`, where given, gets what the open saw of it.
FileError openForReading(const std::string &path, NativeFile &file, FileFacts *facts = nullptr);

// Opens a regular file for reading and holds it against every other process
// that holds files this way: Busy when one already does, or when the name no
// longer names the file that was opened (`facts` then tell what was opened). While it is held, the name stays
// on the file until the holder renames or deletes it. With `followLink`
// false, a symbolic link at `path` is not opened but reported as Link.
// `facts`, where given, gets what the open saw of the file.
FileError openHeld(const std::string &path, NativeFile &file, FileFacts *facts = nullptr, bool followLink = true);

// What one look at an open file tells now.
bool factsOf(NativeFile file, FileFacts &facts);

// What one look at the name `path` tells, a link at its end not followed
// (then the link's own owner); false when there is nothing of that name.
bool factsAt(const std::string &path, FileFacts &facts);

// True when `path` (a link at its end followed) names the file `identity`.
bool namesFile(const std::string &path, const FileIdentity &identity);

// Gives the held file `file`, opened as `path`, the further name `to`,
// replacing in one step whatever `to` named (a file or a link; never a
// folder), by way of the new name `via` in the same folder. Changed when
// `path` names another file by now; Unsupported where the file system has
// no hard links (nothing changed then).
FileError linkReplacing(NativeFile file, const std::string &path, const std::string &via, const std::string &to);

// Puts the file `from` in the place of `to` in one step, provided that `to`
// still names the file of `expected` with the content it had then (its size
// and time of the last write); Changed, with both names holding what they
// held, when it names another file (or none) or the file was written.
// `from` is gone after. Unsupported, nothing changed, where the file system
// cannot check and replace in one step (network shares, FUSE): the caller
// then moves the file aside with moveAsideIfSame and puts `from` in the
// free name with renameNoReplace, so that a file saved meanwhile is never
// replaced.
// `clearedReadOnly` says whether the read-only attribute of the file under
// `to` had to be taken away to replace it (Windows): finishAccessRights
// gives it back.
FileError exchangeIfSame(const std::string &from, const std::string &to, const FileFacts &expected,
                         bool &clearedReadOnly);

// Moves the file under `path` to the new name `aside` in the same folder,
// provided that it is the file of `expected` with the content it had then:
// None when it was, and `path` is free; Changed when the name held another
// file (it is put back, unless yet another file took the name meanwhile)
// or none; Exists when `aside` is taken (nothing changed: ask again with
// another name).
FileError moveAsideIfSame(const std::string &path, const std::string &aside, const FileFacts &expected);

// Renames `from` to `to`, replacing a file of that name in one step.
FileError renameReplacing(const std::string &from, const std::string &to);

// Creates a new file for writing that only its creator may open, held
// against other processes as openHeld holds files (so that a cleaner
// of left-over files passes it by); fails when a file of that name exists.
FileError createHeld(const std::string &path, NativeFile &file);

// Reads up to `count` bytes at `position`. Returns the bytes read (0 at the
// end of the file) or -1 on an error.
std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count);

// The size of an open file.
bool fileSize(NativeFile file, std::uint64_t &size);

// Writes all `count` bytes at the file's current end of writing; false on
// any error or short write.
bool writeAll(NativeFile file, const void *buffer, std::size_t count);

// What a copy inside the system did: the bytes it moved, and where it
// stopped for another reason than the end of the input, why.
struct KernelCopy {
    std::uint64_t moved = 0;
    // Unsupported: the system cannot copy between these two files, nothing
    // moved (the caller copies through its own buffer); Other: an error,
    // the system's code in lastSystemError().
    FileError error = FileError::None;
};

// Copies `count` bytes from `from` at `position` to the current end of
// writing of `to`, inside the system where it can: all of them, or fewer
// only when the input ended, unless `error` says otherwise.
KernelCopy copyInKernel(NativeFile from, std::uint64_t position, NativeFile to, std::uint64_t count);

// Asks the system to start writing to the disk what has been written to the
// file so far, without waiting for it: the sync at the end then waits for
// little more than the last of it. Nothing where the system has no such call.
void startWriteback(NativeFile file);

// Closes a file; false when the system reports an error (for a written file,
// data that did not reach it).
bool closeFile(NativeFile file);

// An open file that closes itself when it goes.
struct FileHandle {
    NativeFile file = NoFile;
    FileHandle() = default;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { close(); }
    // Closes it now; false when the system reports an error.
    bool close() {
        const NativeFile f = file;
        file = NoFile;
        return f == NoFile || closeFile(f);
    }
    // Gives the file to another owner.
    NativeFile release() {
        const NativeFile f = file;
        file = NoFile;
        return f;
    }
};

// Waits until everything written to the file is on the disk.
bool syncFile(NativeFile file);

// Gives `to` who may read and write `from`, after the last write to `to`
// (a write would clear what is set here): its owner and group, its access
// control list and extended attributes, and its permission bits, set-ID
// bits included (on Windows its security descriptor). OwnerNotKept when the
// owner or the group cannot be kept (a file of another user's, a group that this
// user is not in); Other when anything else of the rights did not come
// across. Extended attributes that this user may not set are passed by.
FileError copyAccessRights(const FileFacts &original, NativeFile from, NativeFile to);

// What a file's rights become once it is in place: on Windows the
// read-only attribute of the file `original` given to the file `placed`
// (a read-only file could not have been replaced); nothing on POSIX, where
// the mode says it.
bool finishAccessRights(const std::string &original, const std::string &placed, bool clearedReadOnly);

// True where a name whose file is open, by this process too, cannot be
// replaced (Windows): the holder lets its files go right before their names
// are replaced, and the platform keeps other runs away meanwhile.
bool openFilesBlockReplacing();

// Renames `from` to `to` in one step; Exists when `to` is taken, Missing
// when `from` is gone.
FileError renameNoReplace(const std::string &from, const std::string &to);

// Deletes a file.
bool removeFile(const std::string &path);

// The files that the process removes when it must end at once (on a lack
// of memory, which may strike anywhere): up to MostRemovedOnAbruptEnd of
// them, each until keepOnAbruptEnd lets it go. A name is noted before its
// file is made (removeOnAbruptEnd, which may ask for memory) and removed
// only once madeOnAbruptEnd says the file is there, which asks for none;
// removing them asks for no memory.
constexpr std::size_t MostRemovedOnAbruptEnd = 128;
void removeOnAbruptEnd(const std::string &path);
void madeOnAbruptEnd(const std::string &path);
void keepOnAbruptEnd(const std::string &path);
void removeFilesLeftOnAbruptEnd();

// How many files the process may have open at once.
std::size_t openFileLimit();

// True for a system error that says the process (or the system) has no
// file handle left.
bool outOfFileHandles(int systemError);

#endif
