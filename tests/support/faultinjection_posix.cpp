// SPDX-License-Identifier: MIT
// The fault rules' part of POSIX systems: how their calls fail, which file
// a descriptor names, and how a program ends or is interrupted there.
#include "tests/support/faultwrapper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

int callsLog = -1;

} // namespace

FailedResult failedResultOf(std::size_t entry) {
    return entry == Entry_opendir || entry == Entry_readdir ? FailedResult::Null : FailedResult::MinusOne;
}

bool releasedWhenFailed(std::size_t entry) { return entry == Entry_close || entry == Entry_closedir; }

bool syncsFile(std::size_t entry) { return entry == Entry_fsync; }

int systemError() { return errno; }

std::uintptr_t systemThread() { return static_cast<std::uintptr_t>(pthread_self()); }

void setSystemError(int error) { errno = error; }

std::string targetOfFile(int descriptor) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0)
        return std::string();
    if (S_ISDIR(st.st_mode))
        return "folder";
    if (S_ISREG(st.st_mode))
        return "size=" + std::to_string(static_cast<long long>(st.st_size));
    return std::string();
}

std::string targetOfFile(void *) { return std::string(); }

std::string shownPath(const char *path) { return path; }

std::string shownPath(const wchar_t *) { return std::string(); }

void endAbruptly() {
    kill(getpid(), SIGKILL);
    std::abort();
}

// On the main thread the signal comes before kill returns; the threads
// that sync block it and leave it to the main thread.
void requestInterrupt() { kill(getpid(), SIGINT); }

bool openCallsLog(const std::string &path) {
    callsLog = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return callsLog >= 0;
}

void writeCallsLog(const std::string &line) {
    // One write a line, so that the threads' lines never mix.
    if (::write(callsLog, line.data(), line.size()) < 0) {
        // A test that finds a line missing says so.
    }
}

const std::vector<FaultKind> &faultKinds() {
    static const std::vector<FaultKind> kinds = {
        {"DiskFull", FaultAction::Fail, ENOSPC}, {"InputOutput", FaultAction::Fail, EIO},
        {"Denied", FaultAction::Fail, EACCES},   {"TooLarge", FaultAction::Fail, EFBIG},
        {"Kill", FaultAction::Kill, 0},          {"Interrupt", FaultAction::Interrupt, 0},
    };
    return kinds;
}

void setProgramEnvironment(const char *name, const std::string &value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}
