// SPDX-License-Identifier: MIT
// Linked into the programs built for the fault tests only: their rules
// and their log from the environment, set before main starts.
#include "tests/support/faultinjection.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

struct FaultsFromEnvironment {
    FaultsFromEnvironment() {
        if (const char *log = std::getenv(CallsLogVariable))
            logCalls(log);
        const char *faults = std::getenv(FaultsVariable);
        if (faults == nullptr)
            return;
        std::stringstream words(faults);
        for (std::string word; std::getline(words, word, ';');) {
            FaultRule rule;
            if (word.empty())
                continue;
            if (!parseFaultWord(word, rule) || !addFault(rule)) {
                std::fprintf(stderr, "no such fault: %s\n", word.c_str());
                std::exit(99);
            }
        }
    }
} faultsFromEnvironment;

} // namespace
