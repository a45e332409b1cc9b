// SPDX-License-Identifier: MIT
// CompactKTFFile: one object file copied without its deleted objects.
#include "ktfcomp.h"

#include "filenames.h"
#include "ktmfile.h"
#include "platform.h"
#include "stream.h"
#include "walk.h"

#include <memory>
#include <new>

namespace {

// The file header and every object that is not deleted, as far as the
// input holds them.
CopyResult copyObjects(InputStream &IF, OutputStream &OF, unsigned char *p) {
    unsigned char header[FileHeaderSize];
    seekTo(IF, 0);
    if (readBytes(IF, header, sizeof header) != sizeof header)
        return CopyResult::ReadFailed;
    if (!writeBytes(OF, header, sizeof header))
        return CopyResult::WriteFailed;
    ObjectCursor c;
    startWalk(c, IF);
    return copyObjectsExcept(c, DeletedID, OF, p, CopyChunkSize);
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
    if (readFailed(IF))
        printStandardOutput("Error: could not read %s.", OutFileName.shown.c_str());
    else
        printStandardOutput("Error: %s is not a KTF file.", OutFileName.shown.c_str());
    return 1;
}

int CompactKTFFile(InputStream &IF, NativeFile input, const NamedFile &InFileName, const NamedFile &OutFileName,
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
        if (!attached)
            closeFile(created);
        std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[CopyChunkSize]);
        if (!attached || !p) {
            printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        } else {
            const CopyResult outcome = copyObjects(IF, OF, p.get());
            // The copy is on the disk before it takes the file's name: after
            // a power cut the name holds the whole copy or the original.
            if (outcome == CopyResult::Interrupted) {
                result = interruptStatus();
            } else if (outcome == CopyResult::ReadFailed) {
                printStandardOutput("Error: could not read %s.", InFileName.shown.c_str());
            } else if (outcome == CopyResult::WriteFailed || !copyAccessRights(input, created) ||
                       !flushOutput(OF) || !syncFile(created) || !closeOutput(OF)) {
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
