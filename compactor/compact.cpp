// SPDX-License-Identifier: MIT
// CompactKTFFile: one object file copied without its deleted objects.
#include "compactor/ktfcomp.h"

#include "objectfile/ktmfile.h"
#include "objectfile/walk.h"

Outcome CheckKTFFile(InputStream &IF) {
    if (IsKTF(IF) && KTFType(IF) == 0)
        return {};
    // A header that could not be read says nothing about the file.
    return readFailed(IF) ? failedWith(Failure::Read, readError(IF)) : Outcome{Failure::NotKTF, 0};
}

namespace {

// A request to end the run stops a copy at once.
bool stopAsked() { return interruptStatus() != 0; }

} // namespace

Outcome CompactKTFFile(InputStream &IF, OutputStream &OF, unsigned char *p, Compaction *figures) {
    unsigned char header[FileHeaderSize];
    seekTo(IF, 0);
    if (readBytes(IF, header, sizeof header) != sizeof header)
        return failedWith(Failure::Read, readError(IF));
    if (!writeBytes(OF, header, sizeof header))
        return failedWith(Failure::Write, writeError(OF));
    ObjectCursor c;
    startWalk(c, IF);
    c.stopAsked = stopAsked;
    const WalkEnd end = copyObjectsExcept(c, DeletedID, OF, p, CopyChunkSize);
    if (figures != nullptr) {
        figures->deleted = c.leftOut;
        figures->end = end;
        figures->tailLength = end == WalkEnd::Tail ? c.tailLength : 0;
    }
    switch (end) {
    case WalkEnd::Walking:
    case WalkEnd::EndOfFile:
    case WalkEnd::Tail:
    case WalkEnd::CutShort:
        break;
    case WalkEnd::Interrupted:
        return {Failure::Interrupted, 0};
    case WalkEnd::ReadError:
        return failedWith(Failure::Read, readError(IF));
    case WalkEnd::WriteError:
        return failedWith(Failure::Write, writeError(OF));
    }
    return {};
}
