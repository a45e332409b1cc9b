// SPDX-License-Identifier: MIT
// Faults in the platform layer's system calls, for the tests only: an
// entry of the table (platform/systemcalls.h) replaced by one that counts
// its calls, per thread, logs them, and fails the k-th with a given error,
// slows it down, or ends the program there. The programs built for the
// fault tests (ktfcomp_faults, ktfinfo_faults) take their rules from the
// environment (faultprogram.cpp), and count their allocations of memory
// as calls of their own ("malloc"); a test program can set rules on
// itself too.
#ifndef KTF_FAULTINJECTION_H
#define KTF_FAULTINJECTION_H

#include <cstddef>
#include <string>
#include <vector>

enum class FaultAction {
    Fail,      // the call is not made and fails with `error`
    Kill,      // the process ends at once there, as by a power cut to it (SIGKILL)
    Interrupt, // a request to end the run (SIGINT, Ctrl-C), then the call
    Wait,      // the call, after a pause of `milliseconds`: a slow disk
};

// The allocations of memory (malloc and operator new) of the main thread
// in a program built for the fault tests: a rule's call, "size=N" its
// target; a failed one is memory the system did not give.
extern const char *const AllocationCall;

struct FaultRule {
    std::string call;   // the entry's name, the system's function
    int k = 1;          // the k-th call of it
    bool onwards = false; // and every later one
    FaultAction action = FaultAction::Fail;
    int error = 0;          // errno, or GetLastError's code
    int milliseconds = 0;   // of a pause
    bool anyThread = false; // counted over every thread; else the main thread's calls only
    std::string target;     // only calls on this file: "size=N" (a file of N bytes), "file" (any
                            // regular file), "folder", or "name=N" (a path whose last name is N)
};

// The rule as one word: CALL:K[+]:WHAT[:any][:TARGET], WHAT an error's
// number, "kill", "int" or "waitMS" (a pause of MS milliseconds).
std::string faultWord(const FaultRule &rule);
bool parseFaultWord(const std::string &word, FaultRule &rule);

// The environment of a program built for the fault tests: KTF_FAULTS
// holds rules separated by ';', KTF_CALLS_LOG the file that gets a line
// for every call of the table, and of every allocation too where
// KTF_LOG_ALLOCATIONS is set.
extern const char *const FaultsVariable;
extern const char *const CallsLogVariable;
extern const char *const AllocationsLogVariable;

// The faults that the fault tables make at each call, with this system's
// codes: on POSIX systems a full disk, an I/O error, access denied, a file
// too large, the program ended there and a request to end the run; on
// Windows the same but a file too large, which is a full disk to the run.
struct FaultKind {
    const char *name; // DiskFull, InputOutput, Denied, TooLarge, Kill, Interrupt
    FaultAction action;
    int error; // for a failure
};
const std::vector<FaultKind> &faultKinds();
// The code of the kind named so.
int faultError(const std::string &kind);

// Sets a variable of the environment that the programs started later
// get, or removes it where `value` is empty.
void setProgramEnvironment(const char *name, const std::string &value);

// Sets the rule on this process; false when the table has no such entry.
bool addFault(const FaultRule &rule);
// From now on, a line for every call of the table in `path`, and for
// every allocation with `allocations`.
void logCalls(const std::string &path, bool allocations = false);
// True when the allocation of `size` bytes must fail; counts and logs it.
// The programs built for the fault tests ask it at each allocation.
bool allocationRefused(std::size_t size);

// One line of the log: "THREAD CALL K ARGUMENTS = RESULT", with
// "(INJECTED)", "(KILLED)" or "(INTERRUPTED)" where a rule met it. The
// program's main thread is 0, the others numbered as they first call.
struct LoggedCall {
    int thread = 0;
    std::string call;
    int k = 0;
    std::string line; // from the call's name on
};
std::vector<LoggedCall> loggedCalls(const std::string &log);

#endif
