// SPDX-License-Identifier: MIT
// One match as one transaction: held, checked, copied into a temporary
// file with its rights and synced, then committed: the original gets its
// backup name beside its own, and the copy takes its own name in one step.
// No step takes the name away, so whatever ends the run (a signal that no
// handler sees, a power cut), the name holds one whole version.
#include "compactor/ktfcomp.h"

#include "names/filenames.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {

std::string directoryOf(const std::string &path) {
    std::string directory, name;
    splitPath(path, directory, name);
    return directory;
}

// A file beside a match under a name of its own, held while it lives, and
// removed when it goes unless it was kept; until then a lack of memory
// removes it too.
struct TemporaryFile {
    std::string path;
    FileHandle handle;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() { discard(); }

    // A name in `directory` that no one else uses: a name of an earlier
    // run of this process number may still be there.
    bool create(const std::string &directory) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = directory + nextTemporaryName();
            const FileError error = createHeld(name, handle.file);
            if (error == FileError::None) {
                path = name;
                removeOnAbruptEnd(path);
                return true;
            }
            if (error != FileError::Exists && error != FileError::Busy)
                return false;
        }
        return false;
    }

    // From here on a lack of memory leaves the file for a later run to
    // clear: the commit allocates nothing.
    void keepOnLackOfMemory() { keepOnAbruptEnd(path); }

    // Puts the file in the place of `name`, which must still hold the file
    // `expected`; the temporary name is then no longer this one's.
    FileError keep(const std::string &name, const FileIdentity &expected) {
        const FileError error = replaceIfSame(path, name, expected);
        if (error == FileError::None)
            path.clear();
        return error;
    }

    // The same where `name` is free.
    FileError keepNew(const std::string &name) {
        const FileError error = renameNoReplace(path, name);
        if (error == FileError::None)
            path.clear();
        return error;
    }

    void discard() {
        handle.close();
        if (!path.empty()) {
            keepOnAbruptEnd(path);
            removeFile(path);
        }
        path.clear();
    }
};

void outOfMemory() {
    removeFilesLeftOnAbruptEnd();
    printStandardOutput("Error: not enough memory.");
    flushStandardOutput();
    std::_Exit(1);
}

bool madeByThisRun(const RunBackups &made, const FileIdentity &identity) {
    for (const FileIdentity &backup : made.files)
        if (backup == identity)
            return true;
    return false;
}

// Holds the older backup that the new one will replace, so that no other
// run takes it as its input meanwhile: none, a link (replaced, never
// followed), a name of the match already, or a file that no other run
// holds and that this run did not make. False when it must stay.
bool holdOlderBackup(const NamedFile &InFileName, const FileIdentity &match, const RunBackups &made,
                     FileHandle &older) {
    FileFacts facts;
    const FileError opened = openHeld(InFileName.path, older.file, &facts, false);
    if (opened == FileError::Missing || opened == FileError::Link)
        return true;
    // Already a name of the match (a run that ended after its backup step):
    // the match itself is held, by this run.
    if (opened == FileError::Busy)
        return namesFile(InFileName.path, match);
    return opened == FileError::None && !madeByThisRun(made, facts.identity);
}

// Where the file system has no hard links: the original moves to the
// backup name and the copy takes its own name right after, both synced
// already, so that the name is empty between two calls only.
Outcome commitByRenames(TemporaryFile &copy, const NamedFile &OutFileName, const NamedFile &InFileName,
                        const FileIdentity &identity) {
    if (!namesFile(OutFileName.path, identity))
        return failedWith(Failure::Changed);
    if (renameReplacing(OutFileName.path, InFileName.path) != FileError::None)
        return failedWith(Failure::Backup);
    if (copy.keepNew(OutFileName.path) == FileError::None)
        return {};
    const Outcome failed = failedWith(Failure::Write);
    if (renameNoReplace(InFileName.path, OutFileName.path) != FileError::None)
        return {Failure::Restore, failed.systemError};
    return failed;
}

// The backup as a second name of the held original, in place of an older
// backup in one step; then the copy in the place of the original, if the
// match's name still holds it.
Outcome commitByLink(TemporaryFile &copy, FileHandle &held, const NamedFile &OutFileName,
                     const NamedFile &InFileName, const FileIdentity &identity) {
    const std::string directory = directoryOf(OutFileName.path);
    FileError linked = FileError::Exists;
    for (int attempt = 0; linked == FileError::Exists && attempt < 100; ++attempt)
        linked = linkReplacing(held.file, OutFileName.path, directory + nextTemporaryName(), InFileName.path);
    if (linked == FileError::Unsupported)
        return commitByRenames(copy, OutFileName, InFileName, identity);
    if (linked == FileError::Changed)
        return failedWith(Failure::Changed);
    if (linked != FileError::None)
        return failedWith(Failure::Backup);
    if (openFilesBlockReplacing())
        held.close();
    const FileError replaced = copy.keep(OutFileName.path, identity);
    if (replaced == FileError::Changed)
        return failedWith(Failure::Changed);
    if (replaced != FileError::None)
        return failedWith(Failure::Write);
    return {};
}

// A match held for the whole of its work: its stream, which closes it at
// the end, and what its open saw of it.
struct HeldMatch {
    InputStream IF;
    NativeFile file = NoFile;
    FileFacts facts;
};

// Holds the match and checks it: nothing is touched before it has shown
// itself an object file.
Outcome holdMatch(const NamedFile &OutFileName, HeldMatch &m) {
    if (interruptStatus() != 0)
        return {Failure::Interrupted, 0};
    const FileError opened = openHeld(OutFileName.path, m.file, &m.facts);
    if (opened == FileError::Busy || opened == FileError::Missing)
        return failedWith(Failure::Backup); // another run has it, or has just replaced it
    if (opened != FileError::None)
        return failedWith(Failure::Open);
    attachInput(m.IF, m.file, m.facts.size);
    return CheckKTFFile(m.IF);
}

// The copy buffer, taken as the compaction has always taken it.
using CopyBuffer = std::unique_ptr<unsigned char, decltype(&std::free)>;
CopyBuffer takeCopyBuffer() { return CopyBuffer(static_cast<unsigned char *>(std::malloc(CopyChunkSize)), &std::free); }

} // namespace

void CatchMemoryExhaustion() { std::set_new_handler(outOfMemory); }

Outcome CheckMatch(const NamedFile &OutFileName, Compaction &figures) {
    HeldMatch held;
    Outcome outcome = holdMatch(OutFileName, held);
    if (outcome.failed != Failure::None)
        return outcome;
    InputStream &IF = held.IF;
    const CopyBuffer p = takeCopyBuffer();
    if (!p)
        return {Failure::Memory, 0};
    OutputStream OF;
    attachCountingOutput(OF);
    outcome = CompactKTFFile(IF, OF, p.get(), &figures);
    flushOutput(OF);
    figures.before = held.facts.size;
    figures.after = bytesWritten(OF);
    return outcome;
}

// A match in flight: held, its copy written and its sync under way.
struct PreparedMatch {
    NamedFile OutFileName;
    NamedFile InFileName;
    FileHandle original;
    FileFacts facts;
    TemporaryFile copy;
    Compaction figures;
    SyncJob sync;
    SyncPool *pool = nullptr; // where the sync is, until it is settled

    PreparedMatch() = default;
    PreparedMatch(const PreparedMatch &) = delete;
    PreparedMatch &operator=(const PreparedMatch &) = delete;
    // The copy is closed and removed only once no sync uses it.
    ~PreparedMatch() {
        if (pool != nullptr)
            settleSync(*pool, sync);
    }
};

namespace {

// The files in flight: each holds its match and, until it is synced, its
// copy; a few descriptors stay free for the listing, the older backup and
// the folder's sync.
std::size_t filesInFlight() {
    constexpr std::size_t Most = 64;
    constexpr std::size_t Kept = 16;
    const std::size_t limit = openFileLimit();
    const std::size_t room = limit > Kept + 2 ? (limit - Kept) / 2 : 1;
    return room < Most ? room : Most;
}

// True when the run's files in flight use the backup name too.
bool claimedInFlight(const Transactions &run, const std::string &upperBackup) {
    for (const std::unique_ptr<PreparedMatch> &m : run.pending)
        if (upperCase(m->InFileName.path) == upperBackup)
            return true;
    return false;
}

} // namespace

Transactions::Transactions() {
    window = filesInFlight();
    constexpr std::size_t Threads = 16;
    syncs.size = window < Threads ? window : Threads;
}

Transactions::~Transactions() { pending.clear(); }

void DiscardPending(Transactions &run) { run.pending.clear(); }

Outcome PrepareMatch(Transactions &run, const NamedFile &OutFileName, const NamedFile &InFileName) {
    HeldMatch held;
    Outcome outcome = holdMatch(OutFileName, held);
    if (outcome.failed != Failure::None)
        return outcome;
    InputStream &IF = held.IF;
    const FileFacts &facts = held.facts;
    const std::string upperBackup = upperCase(InFileName.path);
    if (run.made.names.count(upperBackup) != 0 || claimedInFlight(run, upperBackup))
        return {Failure::Backup, 0};

    // The compacted copy, beside the match, whole with the match's rights
    // before anything else changes.
    std::unique_ptr<PreparedMatch> m(new PreparedMatch);
    m->OutFileName = OutFileName;
    m->InFileName = InFileName;
    m->facts = facts;
    TemporaryFile &copy = m->copy;
    if (!copy.create(directoryOf(OutFileName.path)))
        return failedWith(Failure::Open);
    {
        const CopyBuffer p = takeCopyBuffer();
        if (!p)
            return {Failure::Memory, 0};
        OutputStream OF;
        attachOutput(OF, copy.handle.file);
        outcome = CompactKTFFile(IF, OF, p.get(), &m->figures);
        if (outcome.failed == Failure::None && !flushOutput(OF))
            outcome = failedWith(Failure::Write);
        m->figures.before = facts.size;
        m->figures.after = bytesWritten(OF);
        // The stream gives the file back: the copy's rights and sync are
        // the transaction's, on the file it holds.
        releaseOutput(OF);
    }
    if (outcome.failed != Failure::None)
        return outcome;
    // The rights after the last write, which would clear set-ID bits and
    // capabilities; then the sync, so that the copy is whole on the disk
    // before it can take the match's name.
    const FileError rights = copyAccessRights(facts, held.file, copy.handle.file);
    if (rights == FileError::Busy)
        return failedWith(Failure::Owner);
    if (rights != FileError::None)
        return failedWith(Failure::Write);
    m->original.file = releaseInput(IF);
    m->sync.file = copy.handle.file;
    m->pool = &run.syncs;
    startSync(run.syncs, m->sync);
    run.pending.push_back(std::move(m));
    return {};
}

bool BlockedByRun(const Transactions &run, const NamedFile &OutFileName, const Outcome &outcome) {
    if (run.pending.empty())
        return false;
    if (outOfFileHandles(outcome.systemError))
        return true;
    if (outcome.failed != Failure::Backup)
        return false;
    for (const std::unique_ptr<PreparedMatch> &m : run.pending)
        if (namesFile(OutFileName.path, m->facts.identity))
            return true;
    return false;
}

Outcome CommitOldest(Transactions &run, Committed &done) {
    const std::unique_ptr<PreparedMatch> m = std::move(run.pending.front());
    run.pending.pop_front();
    done.OutFileName = m->OutFileName;
    done.InFileName = m->InFileName;
    done.figures = m->figures;
    if (interruptStatus() != 0)
        return {Failure::Interrupted, 0};
    waitForSync(run.syncs, m->sync);
    m->pool = nullptr;
    TemporaryFile &copy = m->copy;
    if (!m->sync.ok)
        return {Failure::Write, m->sync.systemError};
    if (!copy.handle.close())
        return failedWith(Failure::Write);
    if (interruptStatus() != 0)
        return {Failure::Interrupted, 0};

    // The commit: from here on a request to end the run waits until the
    // match is finished, and what a lack of memory would leave is a
    // temporary file for a later run to clear.
    const NamedFile &OutFileName = m->OutFileName;
    const NamedFile &InFileName = m->InFileName;
    const FileIdentity &identity = m->facts.identity;
    RunBackups &made = run.made;
    copy.keepOnLackOfMemory();
    FileHandle older;
    if (!holdOlderBackup(InFileName, identity, made, older))
        return failedWith(Failure::Backup);
    if (openFilesBlockReplacing())
        older.close();
    const Outcome outcome = commitByLink(copy, m->original, OutFileName, InFileName, identity);
    // The backup exists from the first step of the commit on, whatever came
    // after it: it is this run's from now.
    made.names.insert(upperCase(InFileName.path));
    made.files.push_back(identity);
    if (outcome.failed == Failure::None && !finishAccessRights(InFileName.path, OutFileName.path))
        return failedWith(Failure::Write);
    return outcome;
}
