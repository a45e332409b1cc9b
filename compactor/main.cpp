// SPDX-License-Identifier: MIT
// KTFCOMP's command line: the banner, the switches, the walk over the files
// that the argument names, each compacted with its backup, and the one
// place where an outcome becomes a message and a status.
#include "compactor/ktfcomp.h"

#include "names/filenames.h"
#include "platform/platform.h"
#include "version.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A name as the messages show it: on a terminal, control characters would
// act on the terminal instead of showing, so they show as '?'.
std::string shownName(const std::string &name) {
    return standardOutputIsTerminal() ? withoutControlCharacters(name) : name;
}

// The message and the status of a failure, or 0 after a match that was
// compacted. `folder` names the folder of the run's matches.
int reportOutcome(const Outcome &outcome, const NamedFile &OutFileName, const NamedFile &InFileName,
                  const std::string &folder) {
    const char *own = OutFileName.shown.c_str();
    switch (outcome.failed) {
    case Failure::None:
        return 0;
    case Failure::Interrupted:
        return interruptStatus();
    case Failure::NoMatches:
        printStandardOutput("Error: could not find file(s).");
        return 1;
    case Failure::Backup:
        printStandardOutput("Error: cound not backup %s.", own);
        return -1;
    case Failure::Open:
        printStandardOutput("Error: could not open %s.", own);
        return 1;
    case Failure::NotKTF:
        printStandardOutput("Error: %s is not a KTF file.", own);
        return 1;
    case Failure::Read:
        printStandardOutput("Error: could not read %s.", own);
        return 1;
    case Failure::Write:
        printStandardOutput("Error: could not write %s.", own);
        return 1;
    case Failure::Owner:
        printStandardOutput("Error: could not keep the owner of %s.", own);
        return 1;
    case Failure::Changed:
        printStandardOutput("Error: %s changed while it was compacted; it is left as it is.", own);
        return 1;
    case Failure::Memory:
        printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        return 1;
    case Failure::Restore:
        printStandardOutput("Error: could not write %s.\n", own);
        printStandardOutput("Error: could not restore %s; its content is in %s.", own, InFileName.shown.c_str());
        return 1;
    case Failure::Folder:
        printStandardOutput("Error: could not write %s.", folder.c_str());
        return 1;
    }
    return 1;
}

// The folder of a pattern: where it is on disk, how the messages name it
// (as typed, upper-cased), and its plain files as listed at the start.
struct Folder {
    std::string directory;
    std::string shown;
    std::vector<std::string> names;
};

// The backups in a folder, by their names upper-cased.
using Backups = std::multimap<std::string, std::string>;

// The backup name of a match whose name part is `stem`: stem + ".BAK", or
// an older backup in another case that no other file of the folder claims
// (A.BAK is A.KTF's while A.KTF is there, never a.ktf's), its exact
// spelling first.
std::string backupName(const Backups &older, const std::set<std::string> &stems, const std::string &stem) {
    const std::string exact = stem + ".BAK";
    const auto same = older.equal_range(upperCase(exact));
    std::string found;
    for (auto it = same.first; it != same.second; ++it) {
        if (it->second == exact)
            return exact;
        std::string otherStem, extension;
        splitExtension(it->second, otherStem, extension);
        if (stems.count(otherStem) == 0 && (found.empty() || it->second < found))
            found = it->second;
    }
    return found.empty() ? exact : found;
}

// True when the two names, links not followed, have one owner.
bool ownedAlike(const std::string &a, const std::string &b) {
    FileFacts x, y;
    return factsAt(a, x) && factsAt(b, y) && x.owner == y.owner;
}

// What a run does with its matches.
enum class Mode {
    Compact,
    Check,   // -n: says what a compaction would change, changes nothing
    Verbose, // -v: compacts, with a line for each file
};

// A progress line on a terminal's standard error for a run that goes on for
// more than a second: the files done of the total and the current one,
// rewritten in place and erased at the end.
struct Progress {
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::size_t done = 0;
    std::size_t total = 0;
    std::string current;
    std::thread painter;
    std::size_t shownLength = 0;

    void start() {
        if (!standardErrorIsTerminal())
            return;
        painter = std::thread([this] { paint(); });
    }
    void paint() {
        const auto begun = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> held(lock);
        while (!finished) {
            wake.wait_for(held, std::chrono::milliseconds(200));
            if (finished || std::chrono::steady_clock::now() - begun < std::chrono::seconds(1))
                continue;
            const std::string line = std::to_string(done) + " of " + std::to_string(total) + " files: " + current;
            show(line);
        }
        show("");
    }
    void show(const std::string &line) {
        std::string text = "\r" + line;
        if (line.size() < shownLength)
            text += std::string(shownLength - line.size(), ' ') + "\r" + line;
        if (!line.empty() || shownLength > 0)
            putStandardError(text.data(), text.size());
        shownLength = line.size();
    }
    void at(std::size_t filesDone, std::size_t filesTotal, const std::string &name) {
        std::lock_guard<std::mutex> held(lock);
        done = filesDone;
        total = filesTotal;
        current = name;
    }
    ~Progress() {
        if (!painter.joinable())
            return;
        {
            std::lock_guard<std::mutex> held(lock);
            finished = true;
        }
        wake.notify_one();
        painter.join();
    }
};

// The line of -n and -v for one file: its name, its size before and after,
// the deleted objects, and what else the walk leaves out.
void showCompaction(const NamedFile &file, const Compaction &c) {
    printStandardOutput("%s: %llu -> %llu bytes, %llu deleted objects", file.shown.c_str(),
                        static_cast<unsigned long long>(c.before), static_cast<unsigned long long>(c.after),
                        static_cast<unsigned long long>(c.deleted));
    if (c.end == WalkEnd::Tail)
        printStandardOutput(", a tail of %llu bytes", static_cast<unsigned long long>(c.tailLength));
    if (c.end == WalkEnd::CutShort)
        printStandardOutput(", the last payload cut short");
    printStandardOutput("\n");
}

// A run over its names and patterns: the matches in flight, and the folder
// whose names their commits change, synced once it is left or the run ends.
struct Run {
    Mode mode = Mode::Compact;
    Transactions transactions;
    std::size_t changes = 0; // matches that a check finds to change
    Progress progress;
    std::string directory;   // the folder of the matches in flight
    std::string shown;       // ... as the messages name it
    std::size_t backupsSynced = 0;
    std::set<std::string> cleared; // folders whose left-overs are gone
};

// Commits the oldest match in flight with its message or line; the first
// failure drops the rest.
int commitOldest(Run &run) {
    Committed done;
    const Outcome outcome = CommitOldest(run.transactions, done);
    const int result = reportOutcome(outcome, done.OutFileName, done.InFileName, "");
    if (result != 0) {
        DiscardPending(run.transactions);
        return result;
    }
    if (run.mode == Mode::Verbose)
        showCompaction(done.OutFileName, done.figures);
    return 0;
}

// Commits every match in flight, in order.
int commitAll(Run &run) {
    while (!run.transactions.pending.empty()) {
        const int result = commitOldest(run);
        if (result != 0)
            return result;
    }
    return 0;
}

// Commits what is in flight, then syncs the folder's names where a backup
// was made in it: the names of the run are on the disk before it says it
// is done. `result` is the run's status so far; the folder's failure is
// said only where nothing failed before.
int finishFolder(Run &run, int result) {
    if (result == 0)
        result = commitAll(run);
    DiscardPending(run.transactions);
    const std::size_t made = run.transactions.made.files.size();
    if (made > run.backupsSynced) {
        run.backupsSynced = made;
        if (!syncDirectory(run.directory) && result == 0) {
            const std::string shown = run.shown.empty() ? std::string(".") + nativeSeparator() : run.shown;
            result = reportOutcome(failedWith(Failure::Folder), NamedFile(), NamedFile(), shownName(shown));
        }
    }
    return result;
}

// What a compaction would change of each match, in turn; the first failure
// ends the walk.
int checkMatches(Run &run, const Folder &folder, const std::vector<std::string> &matches) {
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const NamedFile OutFileName = {folder.directory + matches[i], shownName(folder.shown + matches[i])};
        run.progress.at(i, matches.size(), OutFileName.shown);
        Compaction figures;
        const int result = reportOutcome(CheckMatch(OutFileName, figures), OutFileName, NamedFile(), "");
        if (result != 0)
            return result;
        if (figures.after != figures.before) {
            showCompaction(OutFileName, figures);
            ++run.changes;
        }
    }
    return 0;
}

// Compacts every match in turn, with up to the run's window of them in
// flight; the first failure ends the walk, after the matches before it are
// committed, as one after the other would have been.
int compactMatches(Run &run, const Folder &folder, const std::vector<std::string> &matches) {
    // What earlier runs that were cut short left here goes first.
    if (run.cleared.insert(folder.directory).second)
        removeStaleTemporaryFiles(folder.directory);
    // The older backups, for finding them in another case than the
    // match's, and the name parts of the other files, which claim their
    // own.
    Backups older;
    std::set<std::string> stems;
    for (const std::string &name : folder.names) {
        std::string stem, extension;
        splitExtension(name, stem, extension);
        if (equalIgnoringCase(extension, ".BAK"))
            older.emplace(upperCase(name), name);
        else
            stems.insert(stem);
    }
    Transactions &transactions = run.transactions;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::string &match = matches[i];
        std::string stem, extension;
        splitExtension(match, stem, extension);
        std::string backup = backupName(older, stems, stem);
        // An older backup in another case is the match's only where its
        // owner owns it too: another user's stays as it is.
        if (backup != stem + ".BAK" && !ownedAlike(folder.directory + backup, folder.directory + match))
            backup = stem + ".BAK";
        const NamedFile InFileName = {folder.directory + backup, shownName(folder.shown + backup)};
        const NamedFile OutFileName = {folder.directory + match, shownName(folder.shown + match)};
        run.progress.at(i, matches.size(), OutFileName.shown);
        Outcome outcome = PrepareMatch(transactions, OutFileName, InFileName);
        if (outcome.failed != Failure::None && BlockedByRun(transactions, OutFileName, outcome)) {
            const int result = commitAll(run);
            if (result != 0)
                return result;
            outcome = PrepareMatch(transactions, OutFileName, InFileName);
        }
        if (outcome.failed != Failure::None) {
            // The matches before this one first, then its own failure.
            const int result = commitAll(run);
            return result != 0 ? result : reportOutcome(outcome, OutFileName, InFileName, "");
        }
        while (transactions.pending.size() >= transactions.window) {
            const int result = commitOldest(run);
            if (result != 0)
                return result;
        }
    }
    return 0;
}

// Compacts (or checks) the files that a name or pattern means.
int compactFiles(Run &run, const std::string &argument) {
    const std::string given = withDefaultExtension(argument);
    Folder folder;
    std::string pattern, givenDirectory;
    splitPath(upperCase(given), folder.shown, pattern);
    splitPath(given, givenDirectory, pattern);
    std::vector<std::string> matches;
    if (findDirectory(givenDirectory, folder.directory)) {
        for (const std::string &name : findPlainFiles(folder.directory, pattern, &folder.names)) {
            std::string stem, extension;
            splitExtension(name, stem, extension);
            // A backup's own backup name is itself: it is never touched.
            if (!equalIgnoringCase(extension, ".BAK"))
                matches.push_back(name);
        }
    }
    if (run.mode == Mode::Check) {
        if (matches.empty())
            return reportOutcome({Failure::NoMatches, 0}, NamedFile(), NamedFile(), folder.shown);
        return checkMatches(run, folder, matches);
    }
    // The matches of another folder: those in flight are finished first,
    // and their folder synced.
    if (folder.directory != run.directory || matches.empty()) {
        const int result = finishFolder(run, 0);
        if (result != 0)
            return result;
        run.directory = folder.directory;
        run.shown = folder.shown;
    }
    if (matches.empty())
        return reportOutcome({Failure::NoMatches, 0}, NamedFile(), NamedFile(), folder.shown);
    return compactMatches(run, folder, matches);
}

// Every name or pattern in turn, as one run: the first failure ends it. A
// check ends with status 1 when any match would change.
int compactAll(const std::vector<std::string> &names, Mode mode) {
    Run run;
    run.mode = mode;
    if (mode == Mode::Verbose)
        run.progress.start();
    int result = 0;
    for (std::size_t i = 0; i < names.size() && result == 0; ++i)
        result = compactFiles(run, names[i]);
    if (mode == Mode::Check)
        return result == 0 && run.changes > 0 ? 1 : result;
    return finishFolder(run, result);
}

} // namespace

void ShowIntro() {
    printStandardOutput("\nKTFCOMP v" KTF_VERSION "\n\n");
    printStandardOutput("KTF file compacter.\n\n");
}

void ShowHelp() {
    printStandardOutput("Usage:\n\n");
    printStandardOutput(" KTFCOMP [-<sw>] [filename(s)[.KTF]]\n\n");
    printStandardOutput("Switches:\n");
    printStandardOutput(" ? or h   Show this screen (default).\n");
    printStandardOutput(" n        Show what compaction would change, and change nothing.\n");
    printStandardOutput(" v        Show a line for each file compacted.\n");
    printStandardOutput(" --version  Show the version.\n");
}

int main(int argc, char **argv) {
    catchInterrupts();
    CatchMemoryExhaustion();
    const std::vector<std::string> arguments = commandArguments(argc, argv);
    // One line for scripts, without the banner.
    if (arguments.size() >= 2 && arguments[1] == "--version") {
        printStandardOutput("ktfcomp " KTF_VERSION "\n");
        return flushStandardOutput() ? 0 : 1;
    }
    ShowIntro();
    int result = 0;
    Mode mode = Mode::Compact;
    std::vector<std::string> names;
    if (arguments.size() >= 2)
        names.assign(arguments.begin() + 1, arguments.end());
    bool help = names.empty() || names[0] == "--help";
    if (!help && isSwitch(names[0])) {
        const std::string argument = names[0];
        const char c = argument.size() > 1 ? argument[1] : '\0';
        names.erase(names.begin());
        if (c == 'h' || c == 'H' || c == '?') {
            help = true;
        } else if (c == 'n' || c == 'N' || c == 'v' || c == 'V') {
            mode = c == 'n' || c == 'N' ? Mode::Check : Mode::Verbose;
            help = names.empty();
        } else {
            printStandardOutput("Error: unknown switch (%s).\n", argument.c_str());
            result = 1;
        }
    }
    // Only the first argument may be a switch: one after a name is refused
    // before anything is touched.
    for (const std::string &name : names)
        if (!help && result == 0 && isSwitch(name)) {
            printStandardOutput("Error: unknown switch (%s).\n", name.c_str());
            result = 1;
        }
    if (help)
        ShowHelp();
    else if (result == 0)
        result = compactAll(names, mode);
    // Output that did not reach standard output is a failure too.
    if (!flushStandardOutput())
        result = result == 0 ? 1 : result;
    // A request to end the run that came after the last match was done
    // ends it as any other.
    if (interruptStatus() != 0)
        result = interruptStatus();
    // The status is one byte, as on DOS: -1 ends the run with 255 on every
    // system, not with -1 where the system keeps 32 bits.
    return result & 0xFF;
}
