// SPDX-License-Identifier: MIT
// Between the fault rules' common part (faultinjection.cpp) and each
// system's (faultinjection_posix.cpp, faultinjection_windows.cpp): what
// the wrapper of an entry asks before and tells after its call.
#ifndef KTF_FAULTWRAPPER_H
#define KTF_FAULTWRAPPER_H

#include "tests/support/faultinjection.h"

#include <cstddef>
#include <functional>
#include <string>

struct FaultDecision {
    bool act = false; // a rule met this call
    FaultAction action = FaultAction::Fail;
    int error = 0;
    int thread = 0;
    int k = 0; // the call's number among its entry's calls in its thread
};

// Counts the call and says what to do with it; `target` tells on demand
// which file the call is about ("size=N", "folder" or empty).
FaultDecision decideCall(std::size_t entry, const std::function<std::string()> &target);
bool callsLogged();
void logCall(const FaultDecision &decision, const char *name, const std::string &arguments, const std::string &result);

// Each system's.
std::size_t entryCount();
std::size_t entryNumber(const std::string &name); // SIZE_MAX for none
void replaceEntry(std::size_t entry);              // once; later calls leave it
bool openCallsLog(const std::string &path);
void writeCallsLog(const std::string &line);

#endif
