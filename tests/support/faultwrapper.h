// SPDX-License-Identifier: MIT
// Between the fault rules' common part (faultinjection.cpp, which wraps
// every entry of the table the same way) and each system's
// (faultinjection_posix.cpp, faultinjection_windows.cpp): how a call of
// that system fails, what it is about, and how a program ends there.
#ifndef KTF_FAULTWRAPPER_H
#define KTF_FAULTWRAPPER_H

#include "platform/systemcalls.h"
#include "tests/support/faultinjection.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The entries of the table by number, in its order; after them the
// allocations, counted as calls of their own.
enum FaultEntry : std::size_t {
#define KTF_ENTRY_NUMBER(name, ...) Entry_##name,
    KTF_SYSTEM_CALLS(KTF_ENTRY_NUMBER)
#undef KTF_ENTRY_NUMBER
        EntryCount,
    AllocationEntry = EntryCount,
    CountedCalls
};

// What an entry returns when it fails: -1 (or a handle or a value of all
// bits set), a null pointer, 0 (FALSE), the error itself (the security
// calls), or the error as a status of the native interface.
enum class FailedResult { MinusOne, Null, False, Error, Status };

// Each system's.
FailedResult failedResultOf(std::size_t entry);
// Whatever the call gives back is gone even when it fails (a close).
bool releasedWhenFailed(std::size_t entry);
// The sync of a file: its log line says of which file.
bool syncsFile(std::size_t entry);
int systemError();
// The calling thread, as the system knows it, without allocating.
std::uintptr_t systemThread();
void setSystemError(int error);
// The file that a descriptor or handle names, as a rule's target: "size=N"
// for a regular file of N bytes, "folder", or empty.
std::string targetOfFile(int descriptor);
std::string targetOfFile(void *handle);
// A path as the log shows it.
std::string shownPath(const char *path);
std::string shownPath(const wchar_t *path);
// The process ends at once, as by a power cut to it.
[[noreturn]] void endAbruptly();
// A request to end the run, as from Ctrl-C, noted by the program before
// this returns.
void requestInterrupt();
bool openCallsLog(const std::string &path);
void writeCallsLog(const std::string &line);

#endif
