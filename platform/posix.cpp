// The platform services on POSIX systems (Linux first).
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

int fd(NativeFile file) { return static_cast<int>(file); }

// Which kind of entry a directory listing keeps.
enum class EntryKind { PlainFile, Directory };

bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names) {
    const std::string base = directory.empty() ? "." : directory;
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr)
        return false;
    const int dirFd = dirfd(dir);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Most file systems give the kind in the listing itself; a link, or
        // a system that leaves it unknown, costs a stat.
        mode_t type = entry->d_type == DT_REG ? S_IFREG : entry->d_type == DT_DIR ? S_IFDIR : 0;
        if (type == 0) {
            struct stat st;
            if (fstatat(dirFd, entry->d_name, &st, 0) != 0) {
                // Gone since the listing, or a link to nothing: no file. Any
                // other error leaves the listing incomplete, and a run over
                // an incomplete listing would pass a match by in silence.
                if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                    continue;
                ok = false;
                break;
            }
            type = st.st_mode & S_IFMT;
        }
        const bool wanted = kind == EntryKind::PlainFile ? S_ISREG(type) : S_ISDIR(type);
        if (wanted)
            names.push_back(name);
    }
    closedir(dir);
    return ok;
}

} // namespace

bool openForReading(const std::string &path, NativeFile &file) {
    int f;
    do
        f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (f < 0 && errno == EINTR);
    if (f < 0)
        return false;
    // A directory opens for reading on POSIX, but it is no file to read.
    struct stat st;
    if (fstat(f, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(f);
        return false;
    }
    file = f;
    return true;
}

bool createExclusive(const std::string &path, NativeFile &file) {
    int f;
    do
        f = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (f < 0 && errno == EINTR);
    if (f < 0)
        return false;
    file = f;
    return true;
}

std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count) {
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    std::size_t done = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (done < count) {
        const ssize_t n = pread(fd(file), bytes + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool writeAll(NativeFile file, const void *buffer, std::size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    while (count > 0) {
        const ssize_t n = write(fd(file), bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t copyInKernel(NativeFile from, std::uint64_t position, NativeFile to, std::uint64_t count) {
#if defined(__linux__) && defined(SYS_copy_file_range)
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    std::uint64_t done = 0;
    while (done < count) {
        loff_t in = static_cast<loff_t>(position + done);
        const std::uint64_t left = count - done;
        const std::size_t ask = left > (std::uint64_t{1} << 30) ? std::size_t{1} << 30 : static_cast<std::size_t>(left);
        const ssize_t n = copy_file_range(fd(from), &in, fd(to), nullptr, ask, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Before anything has moved, these say only that the kernel
            // cannot copy between these two files.
            if (done == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EBADF || errno == EPERM))
                return CopyUnsupported;
            return CopyFailed;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
#else
    (void)from;
    (void)position;
    (void)to;
    (void)count;
    return CopyUnsupported;
#endif
}

bool closeFile(NativeFile file) {
    // A close interrupted by a signal must not be retried on Linux: the
    // descriptor is gone either way.
    return close(fd(file)) == 0 || errno == EINTR;
}

bool copyAccessRights(NativeFile from, NativeFile to, const std::string &) {
    struct stat st;
    if (fstat(fd(from), &st) != 0)
        return false;
    return fchmod(fd(to), st.st_mode & 07777) == 0;
}

bool renameNoReplace(const std::string &from, const std::string &to) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the atomic form: a hard link fails when the
    // target exists, and the old name goes only once the new one stands.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP)
            return false;
        // Nor hard links: test and rename, the best such a system allows.
        struct stat st;
        if (lstat(to.c_str(), &st) == 0 || errno != ENOENT)
            return false;
        return rename(from.c_str(), to.c_str()) == 0;
    }
    if (unlink(from.c_str()) != 0) {
        unlink(to.c_str());
        return false;
    }
    return true;
}

bool removeFile(const std::string &path) { return unlink(path.c_str()) == 0; }

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainFile(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= path.size() || path[start] == '.')
        return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string spellingOnDisk(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool listPlainFiles(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::PlainFile, names);
}

bool listDirectories(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::Directory, names);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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

std::string temporaryName(int attempt) {
    // One process asks for a name per file it compacts.
    static const std::string prefix = ".ktfcomp-" + std::to_string(static_cast<long>(getpid())) + "-";
    return prefix + std::to_string(attempt) + ".tmp";
}
