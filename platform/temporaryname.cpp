// SPDX-License-Identifier: MIT
// The names of the temporary files that runs make beside their matches,
// built and recognised by one rule on every system.
#include "platform/platform.h"

namespace {

const std::string TemporaryPrefix = ".ktfcomp-";
const std::string TemporarySuffix = ".tmp";

// Skips one run of decimal digits from `at`; false when there is none.
bool skipDigits(const std::string &name, std::size_t &at) {
    const std::size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    return at > start;
}

} // namespace

std::string nextTemporaryName() {
    // Numbered through the run, so that the files of a run in flight
    // together never ask for one name twice.
    static const std::string prefix = TemporaryPrefix + std::to_string(currentProcessNumber()) + "-";
    static unsigned long next = 0;
    return prefix + std::to_string(next++) + TemporarySuffix;
}

bool isTemporaryName(const std::string &name) {
    if (name.compare(0, TemporaryPrefix.size(), TemporaryPrefix) != 0)
        return false;
    std::size_t at = TemporaryPrefix.size();
    if (!skipDigits(name, at) || at >= name.size() || name[at] != '-')
        return false;
    ++at;
    if (!skipDigits(name, at))
        return false;
    return name.compare(at, std::string::npos, TemporarySuffix) == 0;
}
