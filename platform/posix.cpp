// SPDX-License-Identifier: MIT
// The platform services on POSIX systems (Linux first).
#include "platform/platform.h"
#include "platform/systemcalls.h"
#include "platform/systemsteps.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

// Every position is handed to the system as an off_t; with 32 bits it
// would cut positions past 2 GiB, so such a build must not compile.
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

// The system's own functions, each in its entry of the table.
SystemCalls os = {
    [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::close,
    ::fstat,
    ::stat,
    ::lstat,
    ::fstatat,
    ::flock,
    ::opendir,
    ::readdir,
    ::closedir,
    ::pread,
    ::write,
    ::copy_file_range,
    ::sync_file_range,
    ::fsync,
    ::link,
    ::linkat,
    ::rename,
    ::renameat2,
    ::unlink,
    ::fchown,
    ::fchmod,
    ::flistxattr,
    ::fgetxattr,
    ::fsetxattr,
    ::fremovexattr,
};

namespace {

int fd(NativeFile file) { return static_cast<int>(file); }

// Opens `directory` (the current one when empty) for a listing; null when
// it cannot be listed.
DIR *openListing(const std::string &directory) {
    DIR *dir = os.opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr && errno == ENOMEM) {
        // Out of memory is the program's to answer, as for any allocation.
        const std::new_handler outOfMemory = std::get_new_handler();
        if (outOfMemory != nullptr)
            outOfMemory();
    }
    return dir;
}

// What an entry of the listing of `dirFd` is: its type (S_IFREG, S_IFDIR,
// and S_IFLNK where `links` are kept apart), or 0 for one that is no file
// by now. False when that cannot be told.
bool entryType(int dirFd, const dirent &entry, bool links, mode_t &type) {
    // Most file systems give the kind in the listing itself; a link, or
    // a system that leaves it unknown, costs a stat.
    type = entry.d_type == DT_REG ? S_IFREG : entry.d_type == DT_DIR ? S_IFDIR : 0;
    if (links && entry.d_type == DT_LNK)
        type = S_IFLNK;
    if (type != 0)
        return true;
    struct stat st;
    if (os.fstatat(dirFd, entry.d_name, &st, links ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        type = st.st_mode & S_IFMT;
        return true;
    }
    // Gone since the listing, or a link to nothing: no file. Any other
    // error leaves the listing incomplete, and a run over an incomplete
    // listing would pass a match by in silence.
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
}

} // namespace

bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names,
                 std::vector<std::string> *links) {
    DIR *dir = openListing(directory);
    if (dir == nullptr)
        return false;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = os.readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || isHiddenName(name))
            continue;
        mode_t type = 0;
        if (!entryType(dirfd(dir), *entry, links != nullptr, type)) {
            ok = false;
            break;
        }
        if (type == S_IFLNK && links != nullptr)
            links->push_back(name);
        else if (kind == EntryKind::PlainFile ? S_ISREG(type) : S_ISDIR(type))
            names.push_back(name);
    }
    os.closedir(dir);
    return ok;
}

namespace {

thread_local int LastError = 0;

// strerror_r comes in two kinds: GNU's gives the text, POSIX's fills the
// buffer and gives a status.
[[maybe_unused]] std::string errorText(const char *text, const char *) { return text; }
[[maybe_unused]] std::string errorText(int status, const char *buffer) { return status == 0 ? buffer : "unknown error"; }

// What the system's codes mean to the callers of this layer.
const CodeMeaning<int> CodeMeanings[] = {
    {EEXIST, FileError::Exists}, {ENOTEMPTY, FileError::Exists}, {ENOENT, FileError::Missing}, {ELOOP, FileError::Link}};

FileError errorOf(int error) {
    LastError = error;
    return meaningIn(CodeMeanings, error);
}

// Opens a regular file for reading; O_NONBLOCK so that a FIFO or a device
// put in a file's place cannot keep the open waiting.
FileError openRegular(const std::string &path, int &f, struct stat &st, bool followLink = true) {
    do
        f = os.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW), 0);
    while (f < 0 && errno == EINTR);
    if (f < 0)
        return errorOf(errno);
    if (os.fstat(f, &st) != 0) {
        const FileError error = errorOf(errno);
        os.close(f);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        os.close(f);
        return FileError::NotPlainFile;
    }
    return FileError::None;
}

// What tells a file apart, from one look at it; every comparison of two
// files goes through it.
FileIdentity identityIn(const struct stat &st) {
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    return identity;
}

bool named(const struct stat &held, const std::string &path) {
    struct stat st;
    return os.stat(path.c_str(), &st) == 0 && identityIn(st) == identityIn(held);
}

// Takes the lock that holds the file `f`, opened as `path`, against other
// runs: 0, or the system's reason why not (EWOULDBLOCK: another process
// has it). NFSv4 turns the lock into a lock on bytes, which it refuses on a
// descriptor opened for reading only: there the file is opened again for
// reading and writing, if this user may, and that descriptor, of the same
// file, takes the lock and the place of `f`.
int lockFile(int &f, const std::string &path, const struct stat &st) {
    int locked;
    do
        locked = os.flock(f, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return 0;
    if (errno != EBADF)
        return errno;
    int both;
    do
        both = os.open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    while (both < 0 && errno == EINTR);
    if (both < 0)
        return EBADF;
    struct stat again;
    if (os.fstat(both, &again) != 0 || !(identityIn(again) == identityIn(st))) {
        os.close(both);
        return EBADF;
    }
    do
        locked = os.flock(both, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        os.close(both);
        return error;
    }
    os.close(f);
    f = both;
    return 0;
}

// The lock of lockFile as the holder of a file sees it: Busy when another
// process has the file. A file system without these locks (some network
// ones, or NFSv4 for a file this user may not write) holds nothing against
// other runs; the run goes on as it would without them, its checks of each
// name before it is changed guarding the files.
FileError lockHeld(int &f, const std::string &path, const struct stat &st) {
    const int error = lockFile(f, path, st);
    if (error == 0 || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF)
        return FileError::None;
    if (error == EWOULDBLOCK) {
        LastError = error;
        return FileError::Busy;
    }
    return errorOf(error);
}

volatile std::sig_atomic_t requestedSignal = 0;

extern "C" void noteInterrupt(int signal) { requestedSignal = signal; }

} // namespace

namespace {

std::uint64_t timeOf(const struct timespec &t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void noteFacts(const struct stat &st, FileFacts *facts) {
    if (facts == nullptr)
        return;
    facts->identity = identityIn(st);
    facts->size = static_cast<std::uint64_t>(st.st_size);
    facts->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    facts->owner = static_cast<std::uint32_t>(st.st_uid);
    facts->group = static_cast<std::uint32_t>(st.st_gid);
    facts->modified = timeOf(st.st_mtim);
    facts->changed = timeOf(st.st_ctim);
}

} // namespace

FileError openForReading(const std::string &path, NativeFile &file, FileFacts *facts) {
    int f;
    struct stat st;
    const FileError error = openRegular(path, f, st);
    if (error == FileError::None) {
        file = f;
        noteFacts(st, facts);
    }
    return error;
}

FileError openHeld(const std::string &path, NativeFile &file, FileFacts *facts, bool followLink) {
    int f;
    struct stat st;
    const FileError error = openRegular(path, f, st, followLink);
    if (error != FileError::None)
        return error;
    // What was opened, also where another holds it: the caller may hold it
    // itself under another name.
    noteFacts(st, facts);
    const FileError locked = lockHeld(f, path, st);
    if (locked != FileError::None) {
        os.close(f);
        return locked;
    }
    // Another run may have moved the file away between the open and the
    // lock and put a new one under the name: that one is its to handle.
    if (!named(st, path)) {
        os.close(f);
        return FileError::Busy;
    }
    file = f;
    return FileError::None;
}

namespace {

bool identityOf(NativeFile file, FileIdentity &identity) {
    struct stat st;
    if (os.fstat(fd(file), &st) != 0)
        return false;
    identity = identityIn(st);
    return true;
}

} // namespace

bool factsOf(NativeFile file, FileFacts &facts) {
    struct stat st;
    if (os.fstat(fd(file), &st) != 0) {
        LastError = errno;
        return false;
    }
    noteFacts(st, &facts);
    return true;
}

bool factsAt(const std::string &path, FileFacts &facts) {
    struct stat st;
    if (os.lstat(path.c_str(), &st) != 0) {
        LastError = errno;
        return false;
    }
    noteFacts(st, &facts);
    return true;
}

int lastSystemError() { return LastError; }

void keepSystemError(int code) { LastError = code; }

const int DiskFullCode = ENOSPC;
const int SizeOverflowCode = EOVERFLOW;

namespace {

// None when `path` names the file `identity`, Changed when it names another
// or none, Other when that cannot be told.
FileError sameFileAt(const std::string &path, const FileIdentity &identity) {
    struct stat st;
    if (os.stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FileError::Changed : errorOf(errno);
    return identityIn(st) == identity ? FileError::None : FileError::Changed;
}

} // namespace

bool namesFile(const std::string &path, const FileIdentity &identity) {
    struct stat st;
    return os.stat(path.c_str(), &st) == 0 && identityIn(st) == identity;
}

namespace {

// What a name itself is, a link at its end not followed: false when
// there is nothing of that name.
bool entryAt(const std::string &path, struct stat &st) { return os.lstat(path.c_str(), &st) == 0; }

bool isNoHardLinkError(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV; }

} // namespace

FileError linkReplacing(NativeFile file, const std::string &path, const std::string &via, const std::string &to) {
    // By the descriptor, so that the link is of the held file whatever its
    // name names by now; where /proc is missing or the mount refuses that
    // (EXDEV even within one file system), by the name, checked below.
    // Where `to` is free, the link goes there at once.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd(file));
    if (os.linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return FileError::None;
    if (os.linkat(AT_FDCWD, self, AT_FDCWD, via.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST)
            return errorOf(errno);
        FileIdentity held;
        if (!identityOf(file, held))
            return errorOf(errno);
        if (os.linkat(AT_FDCWD, path.c_str(), AT_FDCWD, via.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return isNoHardLinkError(errno) ? (LastError = errno, FileError::Unsupported) : errorOf(errno);
        const FileError same = sameFileAt(via, held);
        if (same != FileError::None) {
            os.unlink(via.c_str());
            return same;
        }
    }
    if (os.rename(via.c_str(), to.c_str()) != 0) {
        const FileError error = errorOf(errno);
        os.unlink(via.c_str());
        // A folder in the backup's place stays there.
        return error == FileError::Exists ? FileError::Other : error;
    }
    // A rename between two names of one file leaves both: `to` was already
    // a name of the held file.
    struct stat st;
    if (entryAt(via, st))
        os.unlink(via.c_str());
    return FileError::None;
}

namespace {

// None when `path`, a link at its end not followed, names the file of
// `expected` with the content it had then: the same size and time of the
// last write (a change of names changes the other time). Changed when it
// names another file, none, or that file written; Other when that cannot
// be told.
FileError holdsVersion(const std::string &path, const FileFacts &expected) {
    struct stat st;
    if (os.lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FileError::Changed : errorOf(errno);
    return identityIn(st) == expected.identity && static_cast<std::uint64_t>(st.st_size) == expected.size &&
                   timeOf(st.st_mtim) == expected.modified
               ? FileError::None
               : FileError::Changed;
}

} // namespace

FileError exchangeIfSame(const std::string &from, const std::string &to, const FileFacts &expected,
                         bool &clearedReadOnly) {
    clearedReadOnly = false;
#if defined(__linux__)
    // The two names change places in one step, and what comes out of `to`
    // tells whether it was still the expected file, as it was: if not,
    // they change back, and what someone put there or wrote meanwhile is
    // not lost.
    if (os.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        const FileError same = holdsVersion(from, expected);
        if (same == FileError::None) {
            // The original's temporary name; a failure leaves it for a
            // later run to clear.
            os.unlink(from.c_str());
            return FileError::None;
        }
        if (os.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
            os.rename(from.c_str(), to.c_str());
        return same;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errorOf(errno) == FileError::Missing ? FileError::Changed : errorOf(errno);
#else
    (void)from;
    (void)to;
    (void)expected;
#endif
    return FileError::Unsupported;
}

FileError moveAsideIfSame(const std::string &path, const std::string &aside, const FileFacts &expected) {
    // The new name is made first, held, so that the move replaces only a
    // file of this run's, never one of another host's run of the same
    // process number.
    NativeFile placeholder;
    const FileError made = createHeld(aside, placeholder);
    if (made == FileError::Busy)
        return FileError::Exists;
    if (made != FileError::None)
        return made;
    const int moved = os.rename(path.c_str(), aside.c_str());
    const int movedError = errno;
    if (moved != 0)
        os.unlink(aside.c_str());
    os.close(fd(placeholder));
    if (moved != 0)
        return movedError == ENOENT ? FileError::Changed : errorOf(movedError);
    const FileError same = holdsVersion(aside, expected);
    if (same == FileError::None)
        return FileError::None;
    // Someone else's file was under the name, or it cannot be told: it goes
    // back, unless yet another came meanwhile, which is never replaced.
    const int error = LastError;
    renameNoReplace(aside, path);
    LastError = error;
    return same;
}

FileError renameReplacing(const std::string &from, const std::string &to) {
    return os.rename(from.c_str(), to.c_str()) == 0 ? FileError::None : errorOf(errno);
}

FileError createHeld(const std::string &path, NativeFile &file) {
    int f;
    do
        f = os.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (f < 0 && errno == EINTR);
    if (f < 0)
        return errorOf(errno);
    struct stat held, now;
    if (os.fstat(f, &held) != 0) {
        const FileError error = errorOf(errno);
        os.unlink(path.c_str());
        os.close(f);
        return error;
    }
    // A cleaner of left-over files may have taken the file for one of them
    // before it was locked: then the name is gone, and so is the file.
    const FileError locked = lockHeld(f, path, held);
    if (locked != FileError::None) {
        os.unlink(path.c_str());
        os.close(f);
        return locked;
    }
    if (os.stat(path.c_str(), &now) != 0) {
        // Gone: the name is no longer this one's to remove.
        const FileError error = errno == ENOENT ? FileError::Busy : errorOf(errno);
        if (error != FileError::Busy)
            os.unlink(path.c_str());
        os.close(f);
        return error;
    }
    if (!(identityIn(held) == identityIn(now))) {
        os.close(f);
        return FileError::Busy;
    }
    file = f;
    return FileError::None;
}

void removeStaleTemporaryFiles(const std::string &directory) {
    const std::string base = directory.empty() ? "." : directory;
    DIR *dir = os.opendir(base.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent *entry = os.readdir(dir)) {
        const std::string name = entry->d_name;
        if (isTemporaryName(name))
            stale.push_back(name);
    }
    os.closedir(dir);
    for (const std::string &name : stale) {
        // Every run holds each of its temporary files from its creation
        // until its name is gone, whatever host or container it runs in:
        // a file that nobody holds is left over, and only one that this
        // process could lock, still under its name, is removed. Where the
        // lock cannot be taken at all, nothing is removed.
        const std::string path = directory + name;
        int f;
        struct stat st;
        if (openRegular(path, f, st, false) != FileError::None)
            continue;
        if (lockFile(f, path, st) == 0 && named(st, path))
            os.unlink(path.c_str());
        os.close(f);
    }
}

namespace {

// The bytes that a read or a write moved, the call made again where a
// signal interrupted it; -1 with the system's code kept on a failure.
template <typename Call> std::int64_t bytesMoved(Call call) {
    for (;;) {
        const ssize_t n = call();
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            LastError = errno;
            return -1;
        }
    }
}

} // namespace

std::int64_t readOnce(NativeFile file, std::uint64_t position, void *buffer, std::size_t count) {
    return bytesMoved([&] { return os.pread(fd(file), buffer, count, static_cast<off_t>(position)); });
}

std::int64_t writeOnce(NativeFile file, const void *buffer, std::size_t count) {
    return bytesMoved([&] { return os.write(fd(file), buffer, count); });
}

bool sizeOnce(NativeFile file, std::int64_t &size) {
    struct stat st;
    if (os.fstat(fd(file), &st) != 0) {
        LastError = errno;
        return false;
    }
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

KernelCopy copyInKernel(NativeFile from, std::uint64_t position, NativeFile to, std::uint64_t count) {
    KernelCopy copy;
#if defined(__linux__)
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return copy;
    // At most 1 GiB a call, which a 32-bit size_t holds.
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    while (copy.moved < count) {
        loff_t in = static_cast<loff_t>(position + copy.moved);
        const std::uint64_t left = count - copy.moved;
        const std::size_t ask = static_cast<std::size_t>(left > most ? most : left);
        const ssize_t n = os.copy_file_range(fd(from), &in, fd(to), nullptr, ask, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LastError = errno;
            // Before anything has moved, these say only that the kernel
            // cannot copy between these two files.
            const bool cannot = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                                errno == EBADF || errno == EPERM;
            copy.error = copy.moved == 0 && cannot ? FileError::Unsupported : FileError::Other;
            return copy;
        }
        if (n == 0)
            break;
        copy.moved += static_cast<std::uint64_t>(n);
    }
#else
    (void)from;
    (void)position;
    (void)to;
    (void)count;
    copy.error = FileError::Unsupported;
#endif
    return copy;
}

void startWriteback(NativeFile file) {
#if defined(__linux__)
    // Only a hint: a failure here shows in the sync.
    os.sync_file_range(fd(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

bool closeFile(NativeFile file) {
    // A close interrupted by a signal must not be retried on Linux: the
    // descriptor is gone either way.
    if (os.close(fd(file)) == 0 || errno == EINTR)
        return true;
    LastError = errno;
    return false;
}

bool syncFile(NativeFile file) {
    int synced;
    do
        synced = os.fsync(fd(file));
    while (synced != 0 && errno == EINTR);
    if (synced != 0)
        LastError = errno;
    return synced == 0;
}

bool syncDirectory(const std::string &directory) {
    const int f = os.open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (f < 0) {
        LastError = errno;
        return false;
    }
    // Some file systems cannot sync a directory and say so; their names are
    // as durable as they can make them.
    const bool ok = os.fsync(f) == 0 || errno == EINVAL || errno == EROFS;
    if (!ok)
        LastError = errno;
    os.close(f);
    return ok;
}

namespace {

#if defined(__linux__)
const char AccessAcl[] = "system.posix_acl_access";
// Every access control list's name begins so.
const char AclPrefix[] = "system.posix_acl_";

enum class AttributeList { Listed, NoneKept, Failed };

// The names of the extended attributes of `file`, each ended by a NUL byte;
// NoneKept where the file system keeps none.
AttributeList attributeNames(int file, std::vector<char> &names) {
    for (;;) {
        const ssize_t size = os.flistxattr(file, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == ENOSYS ? AttributeList::NoneKept : AttributeList::Failed;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return AttributeList::Listed;
        const ssize_t got = os.flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return AttributeList::Listed;
        }
        // The list grew since its size was asked.
        if (errno != ERANGE)
            return AttributeList::Failed;
    }
}

enum class AttributeCopy { Copied, PassedBy, Failed };

// The attribute `name` of `from` on `to`, by way of `value`. Passed by when
// it is gone since the listing, or when this user may not set it (a
// security label, a capability without the privilege), but never an access
// control list.
AttributeCopy copyAttribute(int from, int to, const char *name, std::vector<char> &value) {
    ssize_t size = os.fgetxattr(from, name, nullptr, 0);
    if (size < 0)
        return errno == ENODATA ? AttributeCopy::PassedBy : AttributeCopy::Failed;
    value.resize(static_cast<std::size_t>(size));
    size = os.fgetxattr(from, name, value.data(), value.size());
    if (size < 0)
        return AttributeCopy::Failed;
    const bool acl = std::strncmp(name, AclPrefix, sizeof AclPrefix - 1) == 0;
    if (os.fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0)
        return AttributeCopy::Copied;
    return !acl && (errno == ENOTSUP || errno == EPERM || errno == EACCES) ? AttributeCopy::PassedBy
                                                                           : AttributeCopy::Failed;
}

// The copy has an access list of its own only where its folder has a
// default one: a look costs less than a removal, which the file system
// writes to the disk whether there was one or not.
bool dropInheritedAccessList(int to) {
    if (os.fgetxattr(to, AccessAcl, nullptr, 0) < 0)
        return errno == ENODATA || errno == ENOTSUP;
    return os.fremovexattr(to, AccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Every extended attribute of `from` on `to`: the access control list
// among them, and none that `from` lacks (a folder's default list gives a
// new file one). Attributes that this user may not set stay behind, the
// access control list never.
bool copyExtendedAttributes(int from, int to) {
    std::vector<char> names;
    const AttributeList listed = attributeNames(from, names);
    if (listed != AttributeList::Listed)
        return listed == AttributeList::NoneKept;
    bool hasAcl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char *name = names.data() + at;
        at += std::strlen(name) + 1;
        const AttributeCopy copied = copyAttribute(from, to, name, value);
        if (copied == AttributeCopy::Failed)
            return false;
        hasAcl = hasAcl || (copied == AttributeCopy::Copied && std::strcmp(name, AccessAcl) == 0);
    }
    return hasAcl || dropInheritedAccessList(to);
}
#else
#error "no way to copy the access control list and extended attributes on this system"
#endif

} // namespace

FileError copyAccessRights(const FileFacts &original, NativeFile from, NativeFile to) {
    const uid_t owner = static_cast<uid_t>(original.owner);
    const gid_t group = static_cast<gid_t>(original.group);
    // Only root may give a file away, and only to a group that it may: a
    // file system that keeps no owners shows both files alike anyway, so
    // what counts is what the copy shows after the attempt.
    // A copy that has them already (the common case of a user's own file)
    // is left as it is: a change of owner is a write to the disk.
    struct stat copy;
    if (os.fstat(fd(to), &copy) != 0)
        return errorOf(errno);
    if (copy.st_uid != owner || copy.st_gid != group) {
        if (os.fchown(fd(to), owner, group) != 0 && os.fchown(fd(to), static_cast<uid_t>(-1), group) != 0)
            LastError = errno;
        if (os.fstat(fd(to), &copy) != 0)
            return errorOf(errno);
    }
    if (copy.st_uid != owner || copy.st_gid != group) {
        LastError = EPERM;
        return FileError::OwnerNotKept;
    }
    // The attributes after the owner, whose change clears a capability; the
    // mode last, whose set-ID bits a change of owner clears too.
    if (!copyExtendedAttributes(fd(from), fd(to)))
        return errorOf(errno);
    // A file system that keeps no modes (FAT) refuses the call in its own
    // way; what counts is the mode that the copy shows after it.
    const mode_t mode = static_cast<mode_t>(original.mode);
    if ((copy.st_mode & 07777) == mode)
        return FileError::None;
    if (os.fchmod(fd(to), mode) == 0)
        return FileError::None;
    LastError = errno;
    if (os.fstat(fd(to), &copy) != 0)
        return errorOf(errno);
    if ((copy.st_mode & 07777) != mode) {
        LastError = EPERM;
        return FileError::Other;
    }
    return FileError::None;
}

bool finishAccessRights(const std::string &, const std::string &, bool) { return true; }

bool openFilesBlockReplacing() { return false; }

FileError renameNoReplace(const std::string &from, const std::string &to) {
#if defined(__linux__)
    if (os.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return FileError::None;
    if (errno != EINVAL && errno != ENOSYS)
        return errorOf(errno);
#endif
    // A file system without the atomic form: a hard link fails when the
    // target exists, and the old name goes only once the new one stands.
    if (os.link(from.c_str(), to.c_str()) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP)
            return errorOf(errno);
        // Nor hard links: test and rename, the best such a system allows.
        struct stat st;
        if (os.lstat(to.c_str(), &st) == 0)
            return FileError::Exists;
        if (errno != ENOENT)
            return FileError::Other;
        return os.rename(from.c_str(), to.c_str()) == 0 ? FileError::None : errorOf(errno);
    }
    if (os.unlink(from.c_str()) != 0) {
        const FileError error = errorOf(errno);
        os.unlink(to.c_str());
        return error;
    }
    return FileError::None;
}

bool removeFile(const std::string &path) {
    if (os.unlink(path.c_str()) == 0)
        return true;
    LastError = errno;
    return false;
}

std::size_t openFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool outOfFileHandles(int systemError) { return systemError == EMFILE || systemError == ENFILE; }

bool isDirectory(const std::string &path) {
    struct stat st;
    return os.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainFile(const std::string &path, bool followLink) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= path.size() || isHiddenName(path.substr(start)))
        return false;
    struct stat st;
    return (followLink ? os.stat(path.c_str(), &st) : os.lstat(path.c_str(), &st)) == 0 && S_ISREG(st.st_mode);
}

bool isSymbolicLink(const std::string &path) {
    struct stat st;
    return os.lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string spellingOnDisk(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t rootLength(const std::string &path) {
    std::size_t n = 0;
    while (n < path.size() && isSeparator(path[n]))
        ++n;
    return n;
}

char nativeSeparator() { return '/'; }

bool isSwitch(const std::string &argument) {
    if (argument.empty())
        return false;
    if (argument[0] == '-')
        return true;
    // Paths begin with '/' here: "/h" is a switch, "/home/u/a.ktf" and
    // "/a.ktf" are names.
    return argument[0] == '/' && argument.find_first_of("/.", 1) == std::string::npos;
}

void catchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call that waits returns, and the run looks at the
    // request.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start (nohup, a job in the background
        // of a script) stays ignored, as its starter asked.
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    ignoreClosedOutput();
    // Past a limit on the size of files, a write fails like any other.
    std::signal(SIGXFSZ, SIG_IGN);
}

void ignoreClosedOutput() { std::signal(SIGPIPE, SIG_IGN); }

void blockInterruptsInThisThread() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int interruptStatus() { return requestedSignal == 0 ? 0 : 128 + requestedSignal; }

bool standardOutputIsTerminal() {
    // Asked for every name that a message may show; it stays what it was.
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardStreamsShareTerminal() {
    struct stat out, error;
    return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &error) == 0 && out.st_rdev == error.st_rdev;
}

std::size_t standardErrorWidth() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::string systemErrorText(int code) {
    // strerror's text may be another thread's by the time it is read.
    char buffer[256];
    errno = 0;
    const auto text = strerror_r(code, buffer, sizeof buffer);
    return errorText(text, buffer);
}

bool putStandardError(const char *text, std::size_t count) { return writeAll(STDERR_FILENO, text, count); }

unsigned long currentProcessNumber() { return static_cast<unsigned long>(getpid()); }

bool shellExpandsPatterns() { return true; }

std::vector<std::string> commandArguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

namespace {

// Set once a text written past stdio could not be written.
bool standardOutputFailed = false;

} // namespace

bool putStandardOutput(const char *text, std::size_t count) {
    // A whole buffer of a report goes to the system in one write, after
    // what stdio holds; stdio would pass it on in pieces.
    if (count < 4096)
        return std::fwrite(text, 1, count, stdout) == count;
    if (std::fflush(stdout) != 0)
        return false;
    if (!writeAll(STDOUT_FILENO, text, count))
        standardOutputFailed = true;
    return !standardOutputFailed;
}

int printStandardOutput(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vprintf(format, arguments);
    va_end(arguments);
    return length;
}

bool flushStandardOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout) && !standardOutputFailed; }

// Names are bytes here, in whatever encoding their creator chose.
std::size_t characterLength(const char *, std::size_t) { return 1; }

int compareIgnoringCase(const char *a, std::size_t aLength, const char *b, std::size_t bLength) {
    const std::size_t n = aLength < bLength ? aLength : bLength;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(upperAscii(a[i]));
        const unsigned char y = static_cast<unsigned char>(upperAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : aLength < bLength ? -1 : 1;
}

