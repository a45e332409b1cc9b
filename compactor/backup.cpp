// SPDX-License-Identifier: MIT
// The steps of one match, from the first look at it to its compacted copy
// in place: held against other runs, checked, moved to its backup name
// (an older backup deleted only when it is in the way), compacted, and put
// back as it was on any failure, interrupt or lack of memory.
#include "ktfcomp.h"

#include "filenames.h"

#include <cstdlib>
#include <new>

namespace {

// The match whose content lies under its backup name while it is being
// compacted: what a lack of memory, which can strike anywhere, must put
// back before the run ends.
struct PendingMatch {
    const NamedFile *own = nullptr;
    const NamedFile *backup = nullptr;
    const std::string *temporary = nullptr;
    NativeFile held = NoFile;
};
PendingMatch Pending;

// Renames the backup to the match's own name again; says where the
// content is when the name has been taken meanwhile.
void putBack(const PendingMatch &m) {
    if (renameHeld(m.held, m.backup->path, m.own->path) != FileError::None) {
        printStandardOutput("\n");
        printStandardOutput("Error: could not restore %s; its content is in %s.", m.own->shown.c_str(),
                    m.backup->shown.c_str());
    }
}

void outOfMemory() {
    if (Pending.own != nullptr) {
        if (!Pending.temporary->empty())
            removeFile(*Pending.temporary);
        putBack(Pending);
    }
    printStandardOutput("Error: not enough memory.");
    flushStandardOutput();
    std::_Exit(1);
}

bool madeByThisRun(const RunBackups &made, NativeFile file) {
    FileIdentity identity;
    if (!identityOf(file, identity))
        return true; // unknown: not to be deleted
    for (const FileIdentity &backup : made.files)
        if (backup == identity)
            return true;
    return false;
}

// Deletes the older backup that stands in the way of the new one, once no
// other run holds it and it is none that this run made.
bool removeOlderBackup(const NamedFile &InFileName, const RunBackups &made) {
    NativeFile older;
    const FileError opened = openHeld(InFileName.path, older);
    if (opened == FileError::Missing)
        return true; // gone meanwhile: the way is free
    if (opened != FileError::None)
        return false;
    // A request to end the run leaves the older backup: its loss could not
    // be undone.
    const bool removed = !madeByThisRun(made, older) && interruptStatus() == 0 &&
                         removeHeld(older, InFileName.path) == FileError::None;
    closeFile(older);
    return removed;
}

// Moves the held match to its backup name: 0, -1 when it cannot, or the
// status of a request to end the run that came first.
int makeBackup(NativeFile held, const NamedFile &OutFileName, const NamedFile &InFileName, const RunBackups &made) {
    if (made.names.count(upperCase(InFileName.path)) != 0)
        return -1;
    if (interruptStatus() != 0)
        return interruptStatus();
    FileError error = renameHeld(held, OutFileName.path, InFileName.path);
    if (error == FileError::Exists) {
        if (!removeOlderBackup(InFileName, made))
            return interruptStatus() != 0 ? interruptStatus() : -1;
        if (interruptStatus() != 0)
            return interruptStatus();
        error = renameHeld(held, OutFileName.path, InFileName.path);
    }
    return error == FileError::None ? 0 : -1;
}

} // namespace

void CatchMemoryExhaustion() { std::set_new_handler(outOfMemory); }

int CompactMatch(const NamedFile &OutFileName, const NamedFile &InFileName, RunBackups &made) {
    if (interruptStatus() != 0)
        return interruptStatus();
    NativeFile held;
    const FileError opened = openHeld(OutFileName.path, held);
    if (opened == FileError::Busy || opened == FileError::Missing) {
        // Another run has it, or has just moved it away.
        printStandardOutput("Error: cound not backup %s.", OutFileName.shown.c_str());
        return -1;
    }
    if (opened != FileError::None) {
        printStandardOutput("Error: could not open %s.", OutFileName.shown.c_str());
        return 1;
    }
    InputStream IF;
    if (!attachInput(IF, held)) {
        closeFile(held);
        printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        return 1;
    }
    // Nothing is touched before the match has shown itself an object file.
    if (CheckKTFFile(IF, OutFileName) != 0)
        return 1;
    FileIdentity identity;
    const int backedUp = identityOf(held, identity) ? makeBackup(held, OutFileName, InFileName, made) : -1;
    if (backedUp == -1)
        printStandardOutput("Error: cound not backup %s.", OutFileName.shown.c_str());
    if (backedUp != 0)
        return backedUp;
    std::string temporary;
    Pending = {&OutFileName, &InFileName, &temporary, held};
    made.names.insert(upperCase(InFileName.path));
    made.files.push_back(identity);
    const int result = CompactKTFFile(IF, held, InFileName, OutFileName, temporary);
    if (result != 0)
        putBack(Pending);
    Pending = PendingMatch();
    return result;
}
