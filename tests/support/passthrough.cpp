// SPDX-License-Identifier: MIT
// A FUSE file system that passes every call on to a folder, for the tests
// of network shares: like NFS, CIFS and 9p it has no exchange of two names
// and no rename that refuses to replace (the kernel asks for them, this
// interface has no way to say yes). With --refuse-read-only-locks, flock
// on a descriptor opened for reading only fails with EBADF, as on NFSv4,
// which turns such locks into locks on bytes.
//
//   passthrough [--refuse-read-only-locks] SOURCE MOUNTPOINT [FUSE OPTIONS]
//
// It mounts and goes into the background; fusermount -u ends it.
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Source;

// The descriptors opened for reading only: a lock call does not say how
// its file was opened.
std::mutex ReadOnlyLock;
std::set<int> ReadOnly;

void noteOpen(int f, int flags) {
    std::lock_guard<std::mutex> held(ReadOnlyLock);
    if ((flags & O_ACCMODE) == O_RDONLY)
        ReadOnly.insert(f);
    else
        ReadOnly.erase(f);
}

bool openForReadingOnly(int f) {
    std::lock_guard<std::mutex> held(ReadOnlyLock);
    return ReadOnly.count(f) != 0;
}

std::string real(const char *path) { return Source + path; }

int failed() { return -errno; }

// What a new entry gets: the caller's owner, as a local file system gives.
void ownByCaller(const std::string &path) {
    const fuse_context *context = fuse_get_context();
    if (lchown(path.c_str(), context->uid, context->gid) != 0) {
        // A file system that keeps no owners: the entry keeps the daemon's.
    }
}

int getattrOf(const char *path, struct stat *st) { return lstat(real(path).c_str(), st) == 0 ? 0 : failed(); }

int fgetattrOf(const char *, struct stat *st, fuse_file_info *fi) {
    return fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : failed();
}

int readlinkOf(const char *path, char *buffer, std::size_t size) {
    const ssize_t n = readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return failed();
    buffer[n] = '\0';
    return 0;
}

int readdirOf(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *) {
    if (path == nullptr)
        return -ENOENT; // a removed folder that is still open
    DIR *dir = opendir(real(path).c_str());
    if (dir == nullptr)
        return failed();
    while (const dirent *entry = readdir(dir))
        if (fill(buffer, entry->d_name, nullptr, 0) != 0)
            break;
    closedir(dir);
    return 0;
}

int mkdirOf(const char *path, mode_t mode) {
    if (mkdir(real(path).c_str(), mode) != 0)
        return failed();
    ownByCaller(real(path));
    return 0;
}

int unlinkOf(const char *path) { return unlink(real(path).c_str()) == 0 ? 0 : failed(); }
int rmdirOf(const char *path) { return rmdir(real(path).c_str()) == 0 ? 0 : failed(); }

int symlinkOf(const char *target, const char *path) {
    if (symlink(target, real(path).c_str()) != 0)
        return failed();
    ownByCaller(real(path));
    return 0;
}

int renameOf(const char *from, const char *to) { return rename(real(from).c_str(), real(to).c_str()) == 0 ? 0 : failed(); }
int linkOf(const char *from, const char *to) { return link(real(from).c_str(), real(to).c_str()) == 0 ? 0 : failed(); }
int chmodOf(const char *path, mode_t mode) { return chmod(real(path).c_str(), mode) == 0 ? 0 : failed(); }

int chownOf(const char *path, uid_t owner, gid_t group) {
    return lchown(real(path).c_str(), owner, group) == 0 ? 0 : failed();
}

int truncateOf(const char *path, off_t size) { return truncate(real(path).c_str(), size) == 0 ? 0 : failed(); }

int ftruncateOf(const char *, off_t size, fuse_file_info *fi) {
    return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : failed();
}

int utimensOf(const char *path, const struct timespec times[2]) {
    return utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int openOf(const char *path, fuse_file_info *fi) {
    const int f = open(real(path).c_str(), fi->flags);
    if (f < 0)
        return failed();
    noteOpen(f, fi->flags);
    fi->fh = static_cast<std::uint64_t>(f);
    return 0;
}

int createOf(const char *path, mode_t mode, fuse_file_info *fi) {
    const int f = open(real(path).c_str(), fi->flags | O_CREAT, mode);
    if (f < 0)
        return failed();
    ownByCaller(real(path));
    noteOpen(f, fi->flags);
    fi->fh = static_cast<std::uint64_t>(f);
    return 0;
}

int readOf(const char *, char *buffer, std::size_t size, off_t at, fuse_file_info *fi) {
    const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, at);
    return n < 0 ? failed() : static_cast<int>(n);
}

int writeOf(const char *, const char *buffer, std::size_t size, off_t at, fuse_file_info *fi) {
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buffer, size, at);
    return n < 0 ? failed() : static_cast<int>(n);
}

int statfsOf(const char *path, struct statvfs *st) { return statvfs(real(path).c_str(), st) == 0 ? 0 : failed(); }

int releaseOf(const char *, fuse_file_info *fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

int fsyncOf(const char *, int dataOnly, fuse_file_info *fi) {
    const int f = static_cast<int>(fi->fh);
    return (dataOnly ? fdatasync(f) : fsync(f)) == 0 ? 0 : failed();
}

int setxattrOf(const char *path, const char *name, const char *value, std::size_t size, int flags) {
    return lsetxattr(real(path).c_str(), name, value, size, flags) == 0 ? 0 : failed();
}

int getxattrOf(const char *path, const char *name, char *value, std::size_t size) {
    const ssize_t n = lgetxattr(real(path).c_str(), name, value, size);
    return n < 0 ? failed() : static_cast<int>(n);
}

int listxattrOf(const char *path, char *list, std::size_t size) {
    const ssize_t n = llistxattr(real(path).c_str(), list, size);
    return n < 0 ? failed() : static_cast<int>(n);
}

int removexattrOf(const char *path, const char *name) {
    return lremovexattr(real(path).c_str(), name) == 0 ? 0 : failed();
}

int flockRefusingReadOnly(const char *, fuse_file_info *fi, int op) {
    if (openForReadingOnly(static_cast<int>(fi->fh)) && (op & (LOCK_EX | LOCK_SH)) != 0)
        return -EBADF;
    return flock(static_cast<int>(fi->fh), op) == 0 ? 0 : failed();
}

} // namespace

int main(int argc, char **argv) {
    bool refuseReadOnlyLocks = false;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--refuse-read-only-locks") == 0) {
        refuseReadOnlyLocks = true;
        ++first;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: passthrough [--refuse-read-only-locks] SOURCE MOUNTPOINT [FUSE OPTIONS]\n");
        return 2;
    }
    char resolved[4096];
    if (realpath(argv[first], resolved) == nullptr) {
        std::perror(argv[first]);
        return 2;
    }
    Source = resolved;
    fuse_operations ops = {};
    ops.getattr = getattrOf;
    ops.fgetattr = fgetattrOf;
    ops.readlink = readlinkOf;
    ops.readdir = readdirOf;
    ops.mkdir = mkdirOf;
    ops.unlink = unlinkOf;
    ops.rmdir = rmdirOf;
    ops.symlink = symlinkOf;
    ops.rename = renameOf;
    ops.link = linkOf;
    ops.chmod = chmodOf;
    ops.chown = chownOf;
    ops.truncate = truncateOf;
    ops.ftruncate = ftruncateOf;
    ops.utimens = utimensOf;
    ops.open = openOf;
    ops.create = createOf;
    ops.read = readOf;
    ops.write = writeOf;
    ops.statfs = statfsOf;
    ops.release = releaseOf;
    ops.fsync = fsyncOf;
    ops.setxattr = setxattrOf;
    ops.getxattr = getxattrOf;
    ops.listxattr = listxattrOf;
    ops.removexattr = removexattrOf;
    if (refuseReadOnlyLocks)
        ops.flock = flockRefusingReadOnly;
    // The files' own inode numbers, so that two names of one file show as
    // one. A removed file that is still open stays under a hidden name
    // until it is closed, as NFS keeps one.
    std::vector<char *> words = {argv[0], argv[first + 1], const_cast<char *>("-o"),
                                 const_cast<char *>("use_ino,default_permissions,allow_other")};
    for (int i = first + 2; i < argc; ++i)
        words.push_back(argv[i]);
    return fuse_main(static_cast<int>(words.size()), words.data(), &ops, nullptr);
}
