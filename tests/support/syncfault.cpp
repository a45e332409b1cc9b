// SPDX-License-Identifier: MIT
// Faults in a program's syncs, for the tests: preloaded into the program,
// this library makes the sync of one file fail, or ends the program there,
// and notes each time it did. strace cannot aim at one of them: the copies
// are synced in threads of their own, and strace counts each thread's
// calls apart.
//
// KTF_SYNC_FAULT="WHICH WHAT": WHICH is a size (the regular file of that
// many bytes), "every" (every regular file) or "folder"; WHAT is an errno
// number returned, or KILL or INT sent to the process (after INT the sync
// goes on). KTF_SYNC_FAULT_LOG names a file that gets a line for each
// fault: "size N" or "folder".
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void note(const std::string &line) {
    const char *log = std::getenv("KTF_SYNC_FAULT_LOG");
    if (log == nullptr)
        return;
    const int f = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (f < 0)
        return;
    const std::string text = line + "\n";
    if (write(f, text.data(), text.size()) < 0) {
        // A test that finds no line says the fault was not met.
    }
    close(f);
}

// What to do with this sync: 0 for nothing, else an errno or -SIGNAL.
int faultFor(int fd) {
    const char *rule = std::getenv("KTF_SYNC_FAULT");
    struct stat st;
    if (rule == nullptr || fstat(fd, &st) != 0)
        return 0;
    char which[32] = {}, what[16] = {};
    if (std::sscanf(rule, "%31s %15s", which, what) != 2)
        return 0;
    std::string hit;
    if (S_ISDIR(st.st_mode) && std::strcmp(which, "folder") == 0)
        hit = "folder";
    else if (S_ISREG(st.st_mode) &&
             (std::strcmp(which, "every") == 0 || std::strtoull(which, nullptr, 10) == static_cast<unsigned long long>(st.st_size)))
        hit = "size " + std::to_string(static_cast<long long>(st.st_size));
    if (hit.empty())
        return 0;
    note(hit);
    if (std::strcmp(what, "KILL") == 0)
        return -SIGKILL;
    if (std::strcmp(what, "INT") == 0)
        return -SIGINT;
    return std::atoi(what);
}

} // namespace

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    const int fault = faultFor(fd);
    if (fault < 0)
        kill(getpid(), -fault);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    return real(fd);
}
