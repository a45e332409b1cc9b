// SPDX-License-Identifier: MIT
// The files that a run removes when it must end at once: the same on every
// system, over each system's removeFile.
#include "platform/platform.h"

namespace {
// Places taken before memory can run out: one with an empty path is free,
// and one whose file is not made yet is never removed, since a file under
// its name would be another's.
struct Place {
    std::string path;
    bool made = false;
};
Place RemovedOnAbruptEnd[MostRemovedOnAbruptEnd];
} // namespace

void removeOnAbruptEnd(const std::string &path) {
    for (Place &place : RemovedOnAbruptEnd)
        if (place.path.empty()) {
            place.path = path;
            place.made = false;
            return;
        }
}

void madeOnAbruptEnd(const std::string &path) {
    for (Place &place : RemovedOnAbruptEnd)
        if (place.path == path)
            place.made = true;
}

void keepOnAbruptEnd(const std::string &path) {
    for (Place &place : RemovedOnAbruptEnd)
        if (place.path == path) {
            place.path.clear();
            place.made = false;
        }
}

void removeFilesLeftOnAbruptEnd() {
    for (const Place &place : RemovedOnAbruptEnd)
        if (place.made)
            removeFile(place.path);
}
