// SPDX-License-Identifier: MIT
// The files that a run removes when it must end at once: the same on every
// system, over each system's removeFile.
#include "platform/platform.h"

namespace {
// Places taken before memory can run out: an empty one is free.
std::string RemovedOnAbruptEnd[MostRemovedOnAbruptEnd];
} // namespace

void removeOnAbruptEnd(const std::string &path) {
    for (std::string &place : RemovedOnAbruptEnd)
        if (place.empty()) {
            place = path;
            return;
        }
}

void keepOnAbruptEnd(const std::string &path) {
    for (std::string &place : RemovedOnAbruptEnd)
        if (place == path)
            place.clear();
}

void removeFilesLeftOnAbruptEnd() {
    for (const std::string &place : RemovedOnAbruptEnd)
        if (!place.empty())
            removeFile(place);
}
