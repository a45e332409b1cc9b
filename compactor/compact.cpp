// SPDX-License-Identifier: MIT
// CompactKTFFile: one object file copied without its deleted objects.
#include "ktfcomp.h"

#include "ktmfile.h"
#include "walk.h"

Outcome CheckKTFFile(InputStream &IF) {
    if (IsKTF(IF) && KTFType(IF) == 0)
        return {};
    // A header that could not be read says nothing about the file.
    return failedWith(readFailed(IF) ? Failure::Read : Failure::NotKTF);
}

Outcome CompactKTFFile(InputStream &IF, OutputStream &OF, unsigned char *p) {
    unsigned char header[FileHeaderSize];
    seekTo(IF, 0);
    if (readBytes(IF, header, sizeof header) != sizeof header)
        return failedWith(Failure::Read);
    if (!writeBytes(OF, header, sizeof header))
        return failedWith(Failure::Write);
    ObjectCursor c;
    startWalk(c, IF);
    switch (copyObjectsExcept(c, DeletedID, OF, p, CopyChunkSize)) {
    case CopyResult::Copied:
        return {};
    case CopyResult::Interrupted:
        return {Failure::Interrupted, 0};
    case CopyResult::ReadFailed:
        return failedWith(Failure::Read);
    case CopyResult::WriteFailed:
        break;
    }
    return failedWith(Failure::Write);
}
