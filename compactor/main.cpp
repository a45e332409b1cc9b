// SPDX-License-Identifier: MIT
// KTFCOMP's command line: the banner, the switches, the walk over the files
// that the argument names, each compacted with its backup, and the one
// place where an outcome becomes a message and a status.
#include "compactor/fileset.h"
#include "compactor/ktfcomp.h"
#include "compactor/progress.h"

#include "names/filenames.h"
#include "platform/platform.h"
#include "version.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace {

// A name as the messages show it: on a terminal, control characters would
// act on the terminal instead of showing, so they show as '?'.
std::string shownName(const std::string &name) {
    return standardOutputIsTerminal() ? withoutControlCharacters(name) : name;
}

// A folder as the messages name it: the current one as "./".
std::string shownFolder(const std::string &shown) {
    return shownName(shown.empty() ? std::string(".") + nativeSeparator() : shown);
}

// The run's progress line, where there is one, and whether -v asked for
// the reasons of failures.
Progress *TheProgress = nullptr;
bool GivingReasons = false;

template <typename Print> void printLine(bool onError, Print print) {
    if (TheProgress != nullptr)
        TheProgress->above(onError, print);
    else
        print();
}

// The program's own words for the causes that are no system call's, and
// for two that are, where the system gave no code.
struct OwnReason {
    Failure failed;
    bool overSystem; // said even where the system gave its code
    const char *text;
};
constexpr OwnReason OwnReasons[] = {
    {Failure::NoMatches, true, "no file matches"},
    {Failure::NoFolder, true, "no such folder"},
    {Failure::HeldByOther, true, "held by another program"},
    {Failure::BackupClaimed, true, "the backup name is taken by another match of this run"},
    {Failure::OlderBackupKept, true, "the older backup must stay"},
    {Failure::NotKTF, true, "not a KTF file"},
    {Failure::Changed, true, "another program put a file under its name meanwhile"},
    {Failure::Memory, true, "not enough memory"},
    {Failure::InFlight, true, "another name of a file that this run compacts"},
    {Failure::LinkRefused, false, "the system refused the backup's link"},
    {Failure::Owner, false, "its owner and group cannot be given to another file"},
};

// Why a match failed, in words: the system's text for its code where the
// cause is the system's, else the program's own.
std::string reasonOf(const Outcome &outcome) {
    for (const OwnReason &own : OwnReasons)
        if (own.failed == outcome.failed && (own.overSystem || outcome.systemError == 0))
            return own.text;
    if (outcome.systemError != 0)
        return systemErrorText(outcome.systemError);
    return "the system gave no reason";
}

// The causes of the backup step: each keeps the match as it is and ends
// the run with 255.
bool isBackupCause(Failure failed) {
    switch (failed) {
    case Failure::InFlight:
    case Failure::HeldByOther:
    case Failure::BackupClaimed:
    case Failure::OlderBackupKept:
    case Failure::LinkRefused:
        return true;
    default:
        return false;
    }
}

// The message of a failure of the match whose shown name stands for %s.
const char *messageOf(Failure failed) {
    if (isBackupCause(failed))
        return "Error: cound not backup %s.";
    switch (failed) {
    case Failure::NoMatches:
    case Failure::NoFolder:
        return "Error: could not find file(s).";
    case Failure::Open:
    case Failure::CopyNotCreated:
        return "Error: could not open %s.";
    case Failure::NotKTF:
        return "Error: %s is not a KTF file.";
    case Failure::Read:
        return "Error: could not read %s.";
    case Failure::Owner:
        return "Error: could not keep the owner of %s.";
    case Failure::Changed:
        return "Error: %s changed while it was compacted; it is left as it is.";
    default:
        return "Error: could not write %s.";
    }
}

void printFailure(const Outcome &outcome, const NamedFile &OutFileName, const NamedFile &InFileName,
                  const std::string &name) {
    const char *own = OutFileName.shown.c_str();
    switch (outcome.failed) {
    case Failure::Memory:
        printStandardOutput("Error: not enough memory (%i bytes requested)", static_cast<int>(CopyChunkSize));
        break;
    case Failure::Restore:
        printStandardOutput("Error: could not write %s.\n", own);
        printStandardOutput("Error: could not restore %s; its content is in %s.", own, InFileName.shown.c_str());
        break;
    case Failure::Folder:
        printStandardOutput("Error: could not write %s.", name.c_str());
        break;
    default:
        printStandardOutput(messageOf(outcome.failed), own);
        break;
    }
}

// The message and the status of a failure, or 0 after a match that was
// compacted; with -v, the reason on standard error after the message.
// `name` is what the reason names.
int reportOutcome(const Outcome &outcome, const NamedFile &OutFileName, const NamedFile &InFileName,
                  const std::string &name) {
    if (outcome.failed == Failure::None)
        return 0;
    if (outcome.failed == Failure::Interrupted)
        return interruptStatus();
    printLine(false, [&] { printFailure(outcome, OutFileName, InFileName, name); });
    if (GivingReasons) {
        // The message first, then its reason, wherever the two streams go.
        flushStandardOutput();
        const std::string line = "ktfcomp: " + name + ": " + reasonOf(outcome) + "\n";
        printLine(true, [&] { putStandardError(line.data(), line.size()); });
    }
    return isBackupCause(outcome.failed) ? -1 : 1;
}

// What a run does with its matches.
enum class Mode {
    Compact,
    Check,   // -n: says what a compaction would change, changes nothing
    Verbose, // -v: compacts, with a line for each file and a reason for each failure
};

// The line of -n and -v for one file: its name, its size before and after,
// the deleted objects, and what else the walk leaves out.
void showCompaction(const NamedFile &file, const Compaction &c) {
    printLine(false, [&] {
        printStandardOutput("%s: %llu -> %llu bytes, %llu deleted object%s", file.shown.c_str(),
                            static_cast<unsigned long long>(c.before), static_cast<unsigned long long>(c.after),
                            static_cast<unsigned long long>(c.deleted), c.deleted == 1 ? "" : "s");
        if (c.end == WalkEnd::Tail)
            printStandardOutput(", a tail of %llu byte%s", static_cast<unsigned long long>(c.tailLength),
                                c.tailLength == 1 ? "" : "s");
        if (c.end == WalkEnd::CutShort)
            printStandardOutput(", the last payload cut short");
        printStandardOutput("\n");
        // Beside a progress line, the line is out before the next paint.
        if (TheProgress != nullptr && TheProgress->painting())
            flushStandardOutput();
    });
}

// A run over its names and patterns, each its own: the folders met, the
// matches in their order, those in flight, and the folder whose names
// their commits change, synced once it is left or the run ends.
struct Run {
    Mode mode = Mode::Compact;
    FileSet set;
    RunTransactions transactions = StartTransactions();
    std::deque<std::size_t> inFlight; // the item of each match in flight
    std::size_t next = 0;             // the next item to prepare
    std::size_t finished = 0;         // matches committed or checked
    std::size_t folder = SIZE_MAX;    // of the matches in flight
    std::size_t changes = 0; // matches that a check finds to change
    int status = 0;          // of the first failure
    bool ended = false;      // an interrupt, or a lack of memory: nothing more is done
    Progress progress;
};

// Notes a failure of an argument: its status is the run's where none came
// before; an interrupt or a lack of memory ends the run.
void noteFailure(Run &run, std::size_t argument, const Outcome &outcome, int status) {
    if (argument < run.set.arguments.size())
        run.set.arguments[argument].failed = true;
    if (run.status == 0)
        run.status = status;
    if (outcome.failed == Failure::Interrupted || outcome.failed == Failure::Memory)
        run.ended = true;
}

NamedFile matchFile(const Run &run, const Item &item) {
    const Argument &a = run.set.arguments[item.argument];
    const Folder &f = run.set.folders[a.folder];
    return {f.directory + item.match, shownName(a.shown + item.match)};
}

// With -v, once the walk comes to an argument: the symbolic links that it
// names, each left as it is.
void showLinks(Run &run, std::size_t argument) {
    Argument &a = run.set.arguments[argument];
    if (a.met)
        return;
    a.met = true;
    if (!GivingReasons)
        return;
    for (const std::string &link : a.links) {
        const std::string line = "ktfcomp: " + shownName(a.shown + link) + ": a symbolic link; left as it is\n";
        printLine(true, [&] { putStandardError(line.data(), line.size()); });
    }
}

// The failure of an argument without a match.
void reportNoMatch(Run &run, std::size_t argument) {
    Argument &a = run.set.arguments[argument];
    const Outcome outcome = {a.none, 0};
    noteFailure(run, argument, outcome, reportOutcome(outcome, NamedFile(), NamedFile(), shownName(a.given)));
}

// Commits the oldest match in flight with its message or line. A failure
// ends its argument: the matches in flight are dropped, and the walk goes
// back to the first of them that is another argument's. False then.
bool commitOldest(Run &run) {
    const std::size_t item = run.inFlight.front();
    run.inFlight.pop_front();
    Committed done;
    const Outcome outcome = CommitOldest(*run.transactions, done);
    const std::size_t argument = run.set.items[item].argument;
    const int status = reportOutcome(outcome, done.OutFileName, done.InFileName, done.OutFileName.shown);
    if (status == 0) {
        if (run.mode == Mode::Verbose)
            showCompaction(done.OutFileName, done.figures);
        run.progress.counted(++run.finished, run.set.matches);
        return true;
    }
    noteFailure(run, argument, outcome, status);
    if (!run.inFlight.empty())
        run.next = run.inFlight.front();
    run.inFlight.clear();
    DiscardPending(*run.transactions);
    return false;
}

// Commits every match in flight, in order; false where one failed (the
// walk then goes back as commitOldest says).
bool commitAll(Run &run) {
    while (!run.inFlight.empty())
        if (!commitOldest(run))
            return false;
    return true;
}

// Commits what is in flight, then syncs the names of its folder where a
// backup was made in it: the names of the run are on the disk before it
// says it is done. False where a commit failed.
bool finishFolder(Run &run) {
    if (!commitAll(run))
        return false;
    if (run.folder < run.set.folders.size()) {
        const Folder &f = run.set.folders[run.folder];
        const Outcome outcome = SyncFolder(*run.transactions, f.directory);
        if (outcome.failed != Failure::None)
            noteFailure(run, SIZE_MAX, outcome, reportOutcome(outcome, NamedFile(), NamedFile(), shownFolder(f.shown)));
    }
    return true;
}

// True when a request to end the run came: the run ends before the next
// match is touched.
bool stopAsked(Run &run, std::size_t argument) {
    if (interruptStatus() == 0)
        return false;
    const Outcome outcome = {Failure::Interrupted, 0};
    noteFailure(run, argument, outcome, reportOutcome(outcome, NamedFile(), NamedFile(), std::string()));
    return true;
}

// The folder of the match: what is in flight of another folder is finished
// first, and that folder synced; what earlier runs that were cut short left
// in it goes before its first match. False where a commit failed.
bool enterFolder(Run &run, std::size_t folder) {
    if (folder != run.folder) {
        if (!finishFolder(run))
            return false;
        run.folder = folder;
    }
    Folder &f = run.set.folders[folder];
    if (!f.cleared) {
        f.cleared = true;
        removeStaleTemporaryFiles(f.directory);
    }
    return true;
}

// Prepares the match `run.next`, once more after the commits where the
// run's own files in flight kept it; its failure after the messages of the
// matches before it. A failed commit sends the walk back, as commitOldest
// says.
void prepareNext(Run &run) {
    const std::size_t index = run.next;
    const Item &item = run.set.items[index];
    const Argument &a = run.set.arguments[item.argument];
    if (!enterFolder(run, a.folder))
        return;
    const Folder &f = run.set.folders[a.folder];
    const std::string backup = backupNameOf(f, item.match);
    const NamedFile InFileName = {f.directory + backup, shownName(a.shown + backup)};
    const NamedFile OutFileName = matchFile(run, item);
    run.progress.preparing(OutFileName.shown);
    Transactions &transactions = *run.transactions;
    Outcome outcome = PrepareMatch(transactions, OutFileName, InFileName);
    if (outcome.failed != Failure::None && BlockedByRun(transactions, outcome)) {
        if (!commitAll(run))
            return;
        outcome = PrepareMatch(transactions, OutFileName, InFileName);
    }
    if (outcome.failed != Failure::None) {
        if (!commitAll(run))
            return;
        // A copy that cannot be made is the folder's to fix.
        const std::string named = outcome.failed == Failure::CopyNotCreated ? shownFolder(a.shown) : OutFileName.shown;
        noteFailure(run, item.argument, outcome, reportOutcome(outcome, OutFileName, InFileName, named));
        ++run.next;
        return;
    }
    run.inFlight.push_back(index);
    ++run.next;
    while (InFlightFull(transactions))
        if (!commitOldest(run))
            break;
}

// Compacts every match in turn, with up to the window of them in flight
// across names and patterns of one folder; a failure ends its argument's
// matches, after those before it are committed, as one after the other
// would, and the walk goes on with the next argument.
void compactMatches(Run &run) {
    while (run.next < run.set.items.size() && !run.ended) {
        const Item &item = run.set.items[run.next];
        if (run.set.arguments[item.argument].failed) {
            ++run.next;
            continue;
        }
        showLinks(run, item.argument);
        if (stopAsked(run, item.argument))
            break;
        if (!item.match.empty()) {
            prepareNext(run);
            continue;
        }
        // Its message after those of the names before it.
        if (!commitAll(run))
            continue;
        reportNoMatch(run, item.argument);
        ++run.next;
    }
    if (run.ended) {
        run.inFlight.clear();
        DiscardPending(*run.transactions);
        return;
    }
    finishFolder(run);
}

// What a compaction would change of each match, in turn; a failure is
// said and the check goes on with the next.
void checkMatches(Run &run) {
    for (const Item &item : run.set.items) {
        if (run.ended)
            return;
        showLinks(run, item.argument);
        if (stopAsked(run, item.argument))
            return;
        if (item.match.empty()) {
            reportNoMatch(run, item.argument);
            continue;
        }
        const NamedFile OutFileName = matchFile(run, item);
        run.progress.preparing(OutFileName.shown);
        Compaction figures;
        const Outcome outcome = CheckMatch(OutFileName, figures);
        const int status = reportOutcome(outcome, OutFileName, NamedFile(), OutFileName.shown);
        if (status != 0) {
            noteFailure(run, item.argument, outcome, status);
            continue;
        }
        run.progress.counted(++run.finished, run.set.matches);
        if (figures.after != figures.before) {
            showCompaction(OutFileName, figures);
            ++run.changes;
        }
    }
}

// Every name or pattern in turn, each its own run: a failure ends the
// matches of its argument, and the status is that of the first failure.
// A check ends with 2 where anything failed, else 1 where any match would
// change.
int compactAll(const std::vector<std::string> &names, Mode mode) {
    Run run;
    run.mode = mode;
    findMatches(run.set, names);
    if (mode == Mode::Verbose) {
        run.progress.start();
        TheProgress = &run.progress;
    }
    run.progress.counted(0, run.set.matches);
    if (mode == Mode::Check)
        checkMatches(run);
    else
        compactMatches(run);
    TheProgress = nullptr;
    if (mode == Mode::Check && run.status != 0 && interruptStatus() == 0)
        return 2;
    if (mode == Mode::Check)
        return run.status == 0 && run.changes > 0 ? 1 : run.status;
    return run.status;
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
    printStandardOutput(" v        Show a line for each file compacted, and why a file failed.\n");
    printStandardOutput(" --help   Show this screen.\n");
    printStandardOutput(" --version  Show the version and the licence.\n");
}

namespace {

// The arguments after the program's name, read: a switch first or none,
// then the names; "--" first, or right after the switch, makes every later
// argument a name. The help switches count by their first letter, as they
// always did; -n and -v only as they stand.
struct CommandLine {
    bool help = false;
    Mode mode = Mode::Compact;
    std::vector<std::string> names;
    std::string unknownSwitch;
};

CommandLine readCommandLine(const std::vector<std::string> &arguments) {
    CommandLine line;
    std::size_t next = 1;
    if (arguments.size() > next && arguments[next] == "--help")
        line.help = true;
    else if (arguments.size() > next && isSwitch(arguments[next]) && arguments[next] != "--") {
        const std::string &argument = arguments[next];
        const char c = argument.size() > 1 ? argument[1] : '\0';
        ++next;
        if (c == 'h' || c == 'H' || c == '?')
            line.help = true;
        else if (argument.size() == 2 && (c == 'n' || c == 'N'))
            line.mode = Mode::Check;
        else if (argument.size() == 2 && (c == 'v' || c == 'V'))
            line.mode = Mode::Verbose;
        else
            line.unknownSwitch = argument;
    }
    if (line.help || !line.unknownSwitch.empty())
        return line;
    const bool ended = arguments.size() > next && arguments[next] == "--";
    if (ended)
        ++next;
    line.names.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    // Only the first argument may be a switch: one after a name is refused
    // before anything is touched.
    if (!ended)
        for (const std::string &name : line.names)
            if (isSwitch(name)) {
                line.unknownSwitch = name;
                break;
            }
    line.help = line.names.empty() && line.unknownSwitch.empty();
    return line;
}

} // namespace

int main(int argc, char **argv) {
    catchInterrupts();
    CatchMemoryExhaustion();
    const std::vector<std::string> arguments = commandArguments(argc, argv);
    // For scripts, without the banner.
    if (arguments.size() >= 2 && arguments[1] == "--version") {
        printStandardOutput("ktfcomp " KTF_VERSION "\n" KTF_VERSION_NOTICE);
        return flushStandardOutput() ? 0 : 1;
    }
    ShowIntro();
    const CommandLine line = readCommandLine(arguments);
    int result = 0;
    if (!line.unknownSwitch.empty()) {
        printStandardOutput("Error: unknown switch (%s).\n", line.unknownSwitch.c_str());
        // A check says "something went wrong" with 2.
        result = line.mode == Mode::Check ? 2 : 1;
    } else if (line.help) {
        ShowHelp();
    } else {
        GivingReasons = line.mode == Mode::Verbose;
        result = compactAll(line.names, line.mode);
    }
    // Output that did not reach standard output is a failure too.
    if (!flushStandardOutput())
        result = result == 0 ? (line.mode == Mode::Check ? 2 : 1) : result;
    // A request to end the run that came after the last match was done
    // ends it as any other.
    if (interruptStatus() != 0)
        result = interruptStatus();
    // The status is one byte, as on DOS: -1 ends the run with 255 on every
    // system, not with -1 where the system keeps 32 bits.
    return result & 0xFF;
}
