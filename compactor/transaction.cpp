// SPDX-License-Identifier: MIT
// One match as one transaction: held, checked, copied into a temporary
// file with its rights and synced, then committed: the original gets its
// backup name beside its own, and the copy takes its own name in one step.
// No step takes the name away, so whatever ends the run (a signal that no
// handler sees, a power cut), the name holds one whole version.
#include "compactor/ktfcomp.h"
#include "compactor/syncs.h"

#include "names/filenames.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

// The backups that this run has made: none of them is ever replaced as an
// older backup, whatever another match's name.
struct RunBackups {
    std::set<std::string> names; // upper-cased
    std::vector<FileIdentity> files;
};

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
    // Whether putting it in place took away the read-only attribute of the
    // file it replaced.
    bool clearedReadOnly = false;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() { discard(); }

    // A name in `directory` that no one else uses: a name of an earlier
    // run of this process number may still be there. The name is noted for
    // removal before the file exists, so that a lack of memory right after
    // its creation cannot leave it.
    bool create(const std::string &directory) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = directory + nextTemporaryName();
            removeOnAbruptEnd(name);
            const FileError error = createHeld(name, handle.file);
            if (error == FileError::None) {
                madeOnAbruptEnd(name);
                path = std::move(name);
                return true;
            }
            keepOnAbruptEnd(name);
            if (error != FileError::Exists && error != FileError::Busy)
                return false;
        }
        return false;
    }

    // From here on a lack of memory leaves the file for a later run to
    // clear: the commit allocates nothing.
    void keepOnLackOfMemory() { keepOnAbruptEnd(path); }

    // Puts the file in the place of `name`, which must still hold the file
    // of `expected` as it was; the temporary name is then no longer this
    // one's.
    FileError keep(const std::string &name, const FileFacts &expected) {
        const FileError error = exchangeIfSame(path, name, expected, clearedReadOnly);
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
// run takes it as its input meanwhile: none, a name of the match already,
// or a file or a link (replaced, never followed) of the match's owner that
// no other run holds and that this run did not make. An older backup of
// another owner stays, whoever runs: in a shared folder it is another
// user's file, which the owner of the match could not have replaced.
// False when it must stay.
bool holdOlderBackup(const NamedFile &InFileName, const FileFacts &match, const RunBackups &made,
                     FileHandle &older) {
    FileFacts facts;
    const FileError opened = openHeld(InFileName.path, older.file, &facts, false);
    if (opened == FileError::Missing)
        return true;
    if (opened == FileError::Link)
        return factsAt(InFileName.path, facts) && facts.owner == match.owner;
    // Already a name of the match (a run that ended after its backup step):
    // the match itself is held, by this run.
    if (opened == FileError::Busy)
        return namesFile(InFileName.path, match.identity);
    return opened == FileError::None && facts.owner == match.owner && !madeByThisRun(made, facts.identity);
}

// True when the file still has the content and the names it had when it
// was held: a program that wrote to it in place meanwhile, without asking
// for the hold, wrote what only the backup would keep.
bool unchangedSinceHeld(const FileFacts &then, const FileFacts &now) {
    return now.identity == then.identity && now.size == then.size && now.modified == then.modified &&
           now.changed == then.changed;
}

// The same where the file has got a name more meanwhile.
bool unwrittenSinceHeld(const FileFacts &then, const FileFacts &now) {
    return now.size == then.size && now.modified == then.modified;
}

// What the held file is now, Changed where `same` says it is not as it was.
Outcome lookAgain(const FileHandle &held, const FileFacts &then, FileFacts &now,
                  bool (*same)(const FileFacts &, const FileFacts &)) {
    if (!factsOf(held.file, now))
        return failedWith(Failure::Read);
    if (!same(then, now))
        return {Failure::Changed, 0};
    return {};
}

// The shown name of a temporary file beside `file`.
NamedFile besides(const NamedFile &file, const std::string &path) {
    std::string directory, name;
    splitPath(path, directory, name);
    std::string ownDirectory, ownName;
    splitPath(file.path, ownDirectory, ownName);
    return {path, file.shown.substr(0, file.shown.size() - ownName.size()) + name};
}

// The temporary names that a commit may give, made before it begins: the
// commit allocates nothing, unless a name is taken and it must ask for
// another.
struct CommitNames {
    std::string directory;
    std::string via;   // of the backup's link, on its way to the backup name
    std::string aside; // of the match's file, moved aside to be checked

    explicit CommitNames(const std::string &of)
        : directory(directoryOf(of)), via(directory + nextTemporaryName()), aside(directory + nextTemporaryName()) {}

    const std::string &take(std::string &name, int attempt) {
        if (attempt > 0)
            name = directory + nextTemporaryName();
        return name;
    }
};

// Where the file system cannot check and replace a name in one step, the
// match's file is moved aside to a temporary name and checked there: only
// the held original, as it was, goes on; anything else (a file saved
// meanwhile) is put back. The copy then takes the free name without ever
// replacing a file that came meanwhile: that one stays, and the original
// is in the backup. With `backupLinked` the backup is already a name of
// the original; else (no hard links) the original moves from aside to the
// backup name. The name is empty between two calls here.
Outcome placeAside(TemporaryFile &copy, const NamedFile &OutFileName, NamedFile &InFileName,
                   const FileFacts &expected, bool backupLinked, CommitNames &names) {
    FileError moved = FileError::Exists;
    for (int attempt = 0; moved == FileError::Exists && attempt < 100; ++attempt)
        moved = moveAsideIfSame(OutFileName.path, names.take(names.aside, attempt), expected);
    const std::string &aside = names.aside;
    if (moved == FileError::Changed)
        return failedWith(Failure::Changed);
    if (moved != FileError::None)
        return failedWith(backupLinked ? Failure::Write : Failure::LinkRefused);
    if (!backupLinked && renameReplacing(aside, InFileName.path) != FileError::None) {
        const Outcome failed = failedWith(Failure::LinkRefused);
        if (renameNoReplace(aside, OutFileName.path) == FileError::None)
            return failed;
        InFileName = besides(OutFileName, aside);
        return {Failure::Restore, failed.systemError};
    }
    const FileError placed = copy.keepNew(OutFileName.path);
    FileFacts saved;
    if (placed == FileError::Exists && factsAt(OutFileName.path, saved)) {
        if (backupLinked)
            removeFile(aside);
        return failedWith(Failure::Changed);
    }
    if (placed != FileError::None) {
        const Outcome failed = failedWith(Failure::Write);
        if (renameNoReplace(backupLinked ? aside : InFileName.path, OutFileName.path) != FileError::None)
            return {Failure::Restore, failed.systemError};
        return failed;
    }
    // A second name of the backup: a failure leaves it for a later run.
    if (backupLinked)
        removeFile(aside);
    return {};
}

// A step of the commit that checks the name first: Changed where the name
// no longer held what it should, else `failed` where the step failed.
Outcome stepOutcome(FileError error, Failure failed) {
    if (error == FileError::Changed)
        return failedWith(Failure::Changed);
    return error == FileError::None ? Outcome() : failedWith(failed);
}

// The backup as a second name of the held original, in place of an older
// backup in one step; then the copy in the place of the original, if the
// match's name still holds it as it was.
Outcome commitByLink(TemporaryFile &copy, FileHandle &held, const NamedFile &OutFileName, NamedFile &InFileName,
                     const FileFacts &facts, CommitNames &names) {
    FileFacts now;
    Outcome outcome = lookAgain(held, facts, now, unchangedSinceHeld);
    if (outcome.failed != Failure::None)
        return outcome;
    FileError linked = FileError::Exists;
    for (int attempt = 0; linked == FileError::Exists && attempt < 100; ++attempt)
        linked = linkReplacing(held.file, OutFileName.path, names.take(names.via, attempt), InFileName.path);
    if (linked == FileError::Unsupported)
        return placeAside(copy, OutFileName, InFileName, facts, false, names);
    outcome = stepOutcome(linked, Failure::LinkRefused);
    if (outcome.failed != Failure::None)
        return outcome;
    // A write between the look and the link: the name keeps the file. The
    // link itself changed the file's ctime.
    outcome = lookAgain(held, facts, now, unwrittenSinceHeld);
    if (outcome.failed != Failure::None)
        return outcome;
    if (openFilesBlockReplacing())
        held.close();
    const FileError replaced = copy.keep(OutFileName.path, now);
    if (replaced == FileError::Unsupported)
        return placeAside(copy, OutFileName, InFileName, now, true, names);
    return stepOutcome(replaced, Failure::Write);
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
    // Never through a symbolic link: one put in the match's place since it
    // was listed is left as it is, as the listing leaves links.
    const FileError opened = openHeld(OutFileName.path, m.file, &m.facts, false);
    // Another run has it, or has just replaced it.
    if (opened == FileError::Busy || opened == FileError::Missing)
        return {Failure::HeldByOther, 0};
    if (opened == FileError::Link)
        return {Failure::Changed, 0};
    if (opened == FileError::NotPlainFile)
        return {Failure::Open, 0};
    if (opened != FileError::None)
        return failedWith(Failure::Open);
    attachInput(m.IF, m.file, m.facts.size);
    return CheckKTFFile(m.IF);
}

// The copy buffer, taken as the compaction has always taken it.
using CopyBuffer = std::unique_ptr<unsigned char, decltype(&std::free)>;
CopyBuffer takeCopyBuffer() { return CopyBuffer(static_cast<unsigned char *>(std::malloc(CopyChunkSize)), &std::free); }

// The held match's compaction written to OF, all of it: `figures` gets
// its sizes and what was left out.
Outcome compactHeld(HeldMatch &held, OutputStream &OF, Compaction &figures) {
    const CopyBuffer p = takeCopyBuffer();
    if (!p)
        return {Failure::Memory, 0};
    Outcome outcome = CompactKTFFile(held.IF, OF, p.get(), &figures);
    if (outcome.failed == Failure::None && !flushOutput(OF))
        outcome = failedWith(Failure::Write, writeError(OF));
    figures.before = held.facts.size;
    figures.after = bytesWritten(OF);
    return outcome;
}

} // namespace

void CatchMemoryExhaustion() { std::set_new_handler(outOfMemory); }

Outcome CheckMatch(const NamedFile &OutFileName, Compaction &figures) {
    // Only read, as ktfinfo reads: a file that another run holds is read
    // all the same, and one that cannot be read is said to be so.
    HeldMatch held;
    if (openForReading(OutFileName.path, held.file, &held.facts) != FileError::None)
        return failedWith(Failure::Open);
    attachInput(held.IF, held.file, held.facts.size);
    const Outcome outcome = CheckKTFFile(held.IF);
    if (outcome.failed != Failure::None)
        return outcome;
    OutputStream OF;
    attachCountingOutput(OF);
    return compactHeld(held, OF, figures);
}

namespace {

// A match in flight: held, its copy written and its sync under way. The
// copy is closed and removed only once no sync uses it.
struct PreparedMatch {
    NamedFile OutFileName;
    NamedFile InFileName;
    FileHandle original;
    FileFacts facts;
    TemporaryFile copy;
    Compaction figures;
    SyncPool &pool;
    SyncJob sync;

    explicit PreparedMatch(SyncPool &syncs) : pool(syncs) {}
    PreparedMatch(const PreparedMatch &) = delete;
    PreparedMatch &operator=(const PreparedMatch &) = delete;
    ~PreparedMatch() { settleSync(pool, sync); }
};

// The files in flight: each holds its match and its copy until it is
// committed; a few descriptors stay free for the listing, the older backup
// and the folder's sync.
std::size_t filesInFlight() {
    constexpr std::size_t Most = 64;
    constexpr std::size_t Kept = 16;
    const std::size_t limit = openFileLimit();
    const std::size_t room = limit > Kept + 2 ? (limit - Kept) / 2 : 1;
    return room < Most ? room : Most;
}

} // namespace

struct Transactions {
    SyncPool syncs; // outlives the matches whose syncs it runs
    std::deque<std::unique_ptr<PreparedMatch>> pending;
    std::size_t window = 1; // the most matches in flight
    RunBackups made;
    std::size_t backupsSynced = 0; // of `made`, those whose folder is synced

    Transactions() : window(filesInFlight()) {
        constexpr std::size_t Threads = 16;
        syncs.size = window < Threads ? window : Threads;
    }
    ~Transactions() { pending.clear(); }
};

void EndTransactions::operator()(Transactions *run) const { delete run; }

RunTransactions StartTransactions() { return RunTransactions(new Transactions); }

namespace {

// True when the file is one of the run's matches in flight, under another
// name (a hard link).
bool heldInFlight(const Transactions &run, const FileIdentity &identity) {
    for (const std::unique_ptr<PreparedMatch> &m : run.pending)
        if (m->facts.identity == identity)
            return true;
    return false;
}

// True when the run's files in flight use the backup name too.
bool claimedInFlight(const Transactions &run, const std::string &upperBackup) {
    for (const std::unique_ptr<PreparedMatch> &m : run.pending)
        if (upperCase(m->InFileName.path) == upperBackup)
            return true;
    return false;
}

// The compacted copy of the held match, beside it, whole with the match's
// rights before anything else changes.
Outcome writeCopy(HeldMatch &held, PreparedMatch &m) {
    TemporaryFile &copy = m.copy;
    if (!copy.create(directoryOf(m.OutFileName.path)))
        return failedWith(Failure::CopyNotCreated);
    OutputStream OF;
    attachOutput(OF, copy.handle.file);
    const Outcome outcome = compactHeld(held, OF, m.figures);
    // The stream gives the file back: the copy's rights and sync are the
    // transaction's, on the file it holds.
    releaseOutput(OF);
    if (outcome.failed != Failure::None)
        return outcome;
    // The rights after the last write, which would clear set-ID bits and
    // capabilities.
    const FileError rights = copyAccessRights(held.facts, held.file, copy.handle.file);
    if (rights == FileError::OwnerNotKept)
        return failedWith(Failure::Owner);
    if (rights != FileError::None)
        return failedWith(Failure::Write);
    return {};
}

} // namespace

void DiscardPending(Transactions &run) { run.pending.clear(); }

bool InFlightFull(const Transactions &run) { return run.pending.size() >= run.window; }

Outcome SyncFolder(Transactions &run, const std::string &directory) {
    const std::size_t made = run.made.files.size();
    if (made == run.backupsSynced)
        return {};
    run.backupsSynced = made;
    return syncDirectory(directory) ? Outcome() : failedWith(Failure::Folder);
}

Outcome PrepareMatch(Transactions &run, const NamedFile &OutFileName, const NamedFile &InFileName) {
    HeldMatch held;
    const Outcome outcome = holdMatch(OutFileName, held);
    if (outcome.failed == Failure::HeldByOther && heldInFlight(run, held.facts.identity))
        return {Failure::InFlight, 0};
    if (outcome.failed != Failure::None)
        return outcome;
    const std::string upperBackup = upperCase(InFileName.path);
    if (run.made.names.count(upperBackup) != 0 || claimedInFlight(run, upperBackup))
        return {Failure::BackupClaimed, 0};
    std::unique_ptr<PreparedMatch> m(new PreparedMatch(run.syncs));
    m->OutFileName = OutFileName;
    m->InFileName = InFileName;
    m->facts = held.facts;
    const Outcome written = writeCopy(held, *m);
    if (written.failed != Failure::None)
        return written;
    // The sync, so that the copy is whole on the disk before it can take
    // the match's name.
    m->original.file = releaseInput(held.IF);
    startSync(run.syncs, m->sync, m->copy.handle.file);
    run.pending.push_back(std::move(m));
    return {};
}

bool BlockedByRun(const Transactions &run, const Outcome &outcome) {
    if (run.pending.empty())
        return false;
    switch (outcome.failed) {
    case Failure::InFlight:
        return true;
    default:
        return outOfFileHandles(outcome.systemError);
    }
}

namespace {

// Waits until the match's copy is on the disk. The copy stays open, and so
// held, until its name is gone, where open files can be replaced: no other
// run, on this host or another, takes it for a left-over meanwhile.
Outcome copySynced(Transactions &run, PreparedMatch &m) {
    waitForSync(run.syncs, m.sync);
    if (!m.sync.ok)
        return {Failure::Write, m.sync.systemError};
    if (openFilesBlockReplacing() && !m.copy.handle.close())
        return failedWith(Failure::Write);
    return {};
}

} // namespace

Outcome CommitOldest(Transactions &run, Committed &done) {
    const std::unique_ptr<PreparedMatch> m = std::move(run.pending.front());
    run.pending.pop_front();
    done.OutFileName = m->OutFileName;
    done.InFileName = m->InFileName;
    done.figures = m->figures;
    const Outcome synced = copySynced(run, *m);
    if (synced.failed != Failure::None)
        return synced;
    if (interruptStatus() != 0)
        return {Failure::Interrupted, 0};

    // The commit: from here on a request to end the run waits until the
    // match is finished, and what a lack of memory would leave is a
    // temporary file for a later run to clear.
    NamedFile &InFileName = m->InFileName;
    const std::string backup = InFileName.path;
    CommitNames names(m->OutFileName.path);
    FileHandle older;
    if (!holdOlderBackup(InFileName, m->facts, run.made, older))
        return {Failure::OlderBackupKept, 0};
    // The backup exists from the first step of the commit on, whatever comes
    // after it: it is this run's from now. Noted before the commit, which
    // then asks for no memory.
    run.made.names.insert(upperCase(backup));
    run.made.files.push_back(m->facts.identity);
    m->copy.keepOnLackOfMemory();
    if (openFilesBlockReplacing())
        older.close();
    const Outcome outcome = commitByLink(m->copy, m->original, m->OutFileName, InFileName, m->facts, names);
    // The sync has put the copy on the disk: its close can tell no more.
    m->copy.handle.close();
    if (InFileName.path != backup)
        done.InFileName = InFileName;
    if (outcome.failed == Failure::None && !finishAccessRights(backup, m->OutFileName.path, m->copy.clearedReadOnly))
        return failedWith(Failure::Write);
    return outcome;
}
