// SPDX-License-Identifier: MIT
// CompactKTFFile: one object file copied without its deleted objects.
#include "ktfcomp.h"

#include "filenames.h"
#include "ktmfile.h"
#include "platform.h"
#include "stream.h"

#include <memory>
#include <new>

namespace {

enum class CopyOutcome { Complete, ReadFailed, WriteFailed, Interrupted };

// Payloads at least this long go through the system's own copy, where it
// has one; shorter ones are not worth the extra calls.
constexpr std::uint32_t DirectCopyThreshold = 65536;

// Copies `l` payload bytes, or as many as the input still holds.
CopyOutcome copyPayload(InputStream &IF, OutputStream &OF, std::uint32_t l, unsigned char *p) {
    // A large payload goes whole through the system's copy, the part already
    // in the input's buffer too, so that it never passes through the
    // output's buffer.
    if (l >= DirectCopyThreshold) {
        const std::int64_t moved = copyDirect(IF, OF, l);
        if (moved == CopyFailed)
            return CopyOutcome::WriteFailed;
        if (moved == CopyInterrupted)
            return CopyOutcome::Interrupted;
        if (moved >= 0)
            return CopyOutcome::Complete;
    }
    const unsigned char *held;
    std::size_t n = bufferedBytes(IF, held);
    if (n > 0) {
        if (n > l)
            n = l;
        if (!writeBytes(OF, held, n))
            return CopyOutcome::WriteFailed;
        skipForward(IF, n);
        l -= static_cast<std::uint32_t>(n);
    }
    const std::uint32_t k = CopyChunkSize;
    while (l > 0) {
        if (interruptStatus() != 0)
            return CopyOutcome::Interrupted;
        const std::uint32_t ask = l > k ? k : l;
        const std::size_t got = readBytes(IF, p, ask);
        if (got > 0 && !writeBytes(OF, p, got))
            return CopyOutcome::WriteFailed;
        if (got < ask)
            return IF.failed ? CopyOutcome::ReadFailed : CopyOutcome::Complete;
        l -= ask;
    }
    return CopyOutcome::Complete;
}

// Copies the objects that lie whole in the input's buffer, header and
// payload, straight from it: small objects cost no call but a copy, runs of
// live objects go out in one piece and deleted ones are stepped over.
bool copyBufferedObjects(InputStream &IF, OutputStream &OF) {
    const unsigned char *held;
    const std::size_t n = bufferedBytes(IF, held);
    std::size_t at = 0, run = 0; // the live objects not yet written: [run, at)
    while (n - at >= ObjectHeaderSize) {
        const std::uint16_t id = readU16le(held + at);
        const std::uint32_t size = readU32le(held + at + 4);
        if (size > n - at - ObjectHeaderSize)
            break;
        const std::size_t next = at + ObjectHeaderSize + size;
        if (id == DeletedID) {
            if (at > run && !writeBytes(OF, held + run, at - run))
                return false;
            run = next;
        }
        at = next;
    }
    if (at > run && !writeBytes(OF, held + run, at - run))
        return false;
    skipForward(IF, at);
    return true;
}

// The file header and every object that is not deleted, up to the first
// header that the input cannot hold whole.
CopyOutcome copyObjects(InputStream &IF, OutputStream &OF, unsigned char *p) {
    unsigned char header[FileHeaderSize];
    seekTo(IF, 0);
    if (readBytes(IF, header, sizeof header) != sizeof header)
        return CopyOutcome::ReadFailed;
    if (!writeBytes(OF, header, sizeof header))
        return CopyOutcome::WriteFailed;
    for (;;) {
        if (interruptStatus() != 0)
            return CopyOutcome::Interrupted;
        if (!copyBufferedObjects(IF, OF))
            return CopyOutcome::WriteFailed;
        unsigned char bytes[ObjectHeaderSize];
        if (readBytes(IF, bytes, sizeof bytes) != sizeof bytes)
            return IF.failed ? CopyOutcome::ReadFailed : CopyOutcome::Complete;
        const TKTMObjectHeader h = decodeObjectHeader(bytes);
        if (h.ID == DeletedID) {
            skipForward(IF, h.Size);
            continue;
        }
        if (!writeBytes(OF, bytes, sizeof bytes))
            return CopyOutcome::WriteFailed;
        const CopyOutcome outcome = copyPayload(IF, OF, h.Size, p);
        if (outcome != CopyOutcome::Complete)
            return outcome;
        if (IF.atEnd)
            return CopyOutcome::Complete;
    }
}

std::string directoryOf(const std::string &path) {
    std::string directory, name;
    splitPath(path, directory, name);
    return directory;
}

// Creates the temporary file beside `path`, under a name no one else uses.
bool createTemporary(const std::string &path, std::string &temporary, NativeFile &file) {
    const std::string directory = directoryOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + temporaryName(attempt);
        if (createExclusive(temporary, file))
            return true;
    }
    return false;
}

} // namespace

int CheckKTFFile(InputStream &IF, const NamedFile &OutFileName) {
    if (IsKTF(IF) && KTFType(IF) == 0)
        return 0;
    // A header that could not be read says nothing about the file.
    if (IF.failed)
        printStandardOutput("Error: could not read %s.", OutFileName.shown.c_str());
    else
        printStandardOutput("Error: %s is not a KTF file.", OutFileName.shown.c_str());
    return 1;
}

int CompactKTFFile(InputStream &IF, const NamedFile &InFileName, const NamedFile &OutFileName,
                   std::string &temporary) {
    NativeFile created;
    if (!createTemporary(OutFileName.path, temporary, created)) {
        temporary.clear();
        printStandardOutput("Error: could not open %s.", OutFileName.shown.c_str());
        return 1;
    }
    int result = 1;
    {
        OutputStream OF;
        const bool attached = attachOutput(OF, created);
        std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[CopyChunkSize]);
        if (!attached || !p) {
            printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        } else {
            const CopyOutcome outcome = copyObjects(IF, OF, p.get());
            // The copy is on the disk before it takes the file's name: after
            // a power cut the name holds the whole copy or the original.
            if (outcome == CopyOutcome::Interrupted) {
                result = interruptStatus();
            } else if (outcome == CopyOutcome::ReadFailed) {
                printStandardOutput("Error: could not read %s.", InFileName.shown.c_str());
            } else if (outcome == CopyOutcome::WriteFailed || !copyAccessRights(IF.file, OF.file, temporary) ||
                       !flushOutput(OF) || !syncFile(OF.file) || !closeOutput(OF)) {
                printStandardOutput("Error: could not write %s.", OutFileName.shown.c_str());
            } else if (interruptStatus() != 0) {
                result = interruptStatus();
            } else if (renameNoReplace(temporary, OutFileName.path) != FileError::None) {
                printStandardOutput("Error: could not write %s.", OutFileName.shown.c_str());
            } else {
                temporary.clear();
                result = 0;
            }
        }
        closeOutput(OF);
    }
    if (result != 0) {
        removeFile(temporary);
        temporary.clear();
    }
    return result;
}
