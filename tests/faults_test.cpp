// SPDX-License-Identifier: MIT
// ktfcomp under faults. Each step of a run, a call of the platform layer's
// table of system calls, fails in turn, once with an error returned to the
// program and once with the program killed there, in a fresh folder of
// several matches; then the same run is made again without a fault. The
// faults come from the programs built for these tests (ktfcomp_faults,
// ktfinfo_faults), whose table the environment's rules change. After each run no match may have lost a byte:
// its own name holds its original (its older backup, if it had one, still
// there or replaced by the original), or its compaction with the original
// under the backup name. The name is never empty, and a failure says what
// failed, of the match that it names.
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "platform/console.h"
#include "tests/support/faultinjection.h"
#include "tests/support/matches.h"
#include "tests/support/posix_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using ktfcomp_cases::Banner;

// The folder of every row: three matches, the second with an older backup,
// the second large enough for several reads and writes and with runs of
// objects long enough for the system to copy them itself, and a file the
// pattern does not match.
struct Folder {
    std::vector<Match> matches;
    Files others;

    Folder() {
        const std::string prod = obj(1, 1, producer("Tiler", "1.0", "made for the fault table"));
        const std::string tiles = obj(2, 2, tileData("Font", 8, 8, 2, fill(128, 1)));
        const std::string dead = obj(255, 9, fill(300, 2));
        const std::string b1 = obj(3, 1, fill(20000, 11));
        const std::string b2 = obj(3, 3, fill(70000, 13));
        const std::string b3 = obj(5, 4, fill(150000, 14));
        const std::string b4 = obj(2, 6, fill(40000, 16));
        matches = {
            {"a.ktf", "a.BAK", ktf({prod, dead, tiles}), ktf({prod, tiles}), ""},
            {"b.ktf", "b.BAK", ktf({b1, obj(255, 2, fill(30000, 12)), b2, obj(255, 7, "y"), b3, obj(255, 5, "x"), b4}),
             ktf({b1, b2, b3, b4}), "an older backup of b"},
            {"c.ktf", "c.BAK", ktf({obj(255, 1, "x"), obj(4, 3, tileExport("FONT")), obj(255, 2, "")}) + "\x01\x02",
             ktf({obj(4, 3, tileExport("FONT"))}), ""},
        };
        others = {{"notes.txt", "not a match"}};
    }

    // A folder of `count` matches whose copies all differ in size, every
    // third with an older backup.
    static Folder ofMatches(int count) {
        Folder folder;
        folder.matches.clear();
        const std::string prod = obj(1, 1, producer("Tiler", "1.0", "made for the syncs"));
        for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
            const std::string kept = obj(3, 2, fill(1000 + 100 * std::size_t{i}, i));
            const std::string name = std::string("m") + (i < 10 ? "0" : "") + std::to_string(i);
            folder.matches.push_back({name + ".ktf", name + ".BAK", ktf({prod, obj(255, 1, fill(50, i)), kept}),
                                      ktf({prod, kept}), i % 3 == 1 ? "an older backup of " + name : ""});
        }
        return folder;
    }

    void lay(const TempDir &dir) const {
        Files files = folderBefore(matches);
        files.insert(others.begin(), others.end());
        ::lay(dir, files);
        // A copy is given its match's group only where it has another
        // group than a new file's: as root, the last match has one.
        if (geteuid() == 0 && !matches.empty()) {
            EXPECT_EQ(chown(dir.at(matches.back().name).c_str(), static_cast<uid_t>(-1), 1), 0);
        }
    }
};

// One call of a run: the k-th call of its entry, and its line.
using Step = LoggedCall;

// The main thread's calls of a log.
std::vector<Step> stepsOf(const std::string &log) {
    std::vector<Step> steps;
    for (const LoggedCall &call : loggedCalls(log))
        if (call.thread == 0)
            steps.push_back(call);
    return steps;
}

// Where a rule met the run, among `steps`: its index, or steps.size().
std::size_t faultMet(const std::vector<Step> &steps) {
    for (std::size_t j = 0; j < steps.size(); ++j) {
        const std::string &line = steps[j].line;
        for (const char *mark : {"(INJECTED)", "(KILLED)", "(INTERRUPTED)"})
            if (line.size() > std::strlen(mark) && line.compare(line.size() - std::strlen(mark), std::string::npos, mark) == 0)
                return j;
    }
    return steps.size();
}

// A run of `program` with the `rules` on its table, its calls logged in `log`.
RunResult withFaults(const std::string &log, const std::vector<FaultRule> &rules, const std::string &program,
                     const std::vector<std::string> &arguments, const std::string &directory) {
    std::string words;
    for (const FaultRule &rule : rules)
        words += (words.empty() ? "" : ";") + faultWord(rule);
    setenv(FaultsVariable, words.c_str(), 1);
    setenv(CallsLogVariable, log.c_str(), 1);
    const RunResult run = runProgram(program, arguments, directory);
    unsetenv(FaultsVariable);
    unsetenv(CallsLogVariable);
    return run;
}

// Where in the run each match's work begins (its hold), and where its
// commit begins (the first look at its backup name) and ends (its
// compaction put in place). Several matches are in flight at once: the
// commits follow the preparation of later matches.
struct Span {
    std::size_t held = SIZE_MAX;
    std::size_t first = SIZE_MAX;
    std::size_t last = SIZE_MAX;
};

// renameat2 with RENAME_EXCHANGE, its last argument.
bool isExchange(const Step &step) { return step.line.find(", " + std::to_string(RENAME_EXCHANGE) + ") = ") != std::string::npos; }

std::vector<Span> spansOf(const Folder &folder, const std::vector<Step> &steps) {
    std::vector<Span> spans(folder.matches.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t m = 0; m < folder.matches.size(); ++m) {
            const Match &match = folder.matches[m];
            if (steps[i].call == "open" && steps[i].line.find("\"" + match.name + "\"") != std::string::npos &&
                spans[m].held == SIZE_MAX)
                spans[m].held = i;
            if (steps[i].line.find("\"" + match.backup + "\"") != std::string::npos && spans[m].first == SIZE_MAX)
                spans[m].first = i;
            // The exchange of the copy with the match, then the removal of
            // the original's temporary name that came out of it.
            if (steps[i].call == "renameat2" && isExchange(steps[i]) &&
                steps[i].line.find("\"" + match.name + "\"") != std::string::npos) {
                const std::size_t start = steps[i].line.find('"') + 1;
                const std::string temporary = steps[i].line.substr(start, steps[i].line.find('"', start) - start);
                for (std::size_t j = i + 1; j < steps.size() && spans[m].last == SIZE_MAX; ++j)
                    if (steps[j].call == "unlink" && steps[j].line.find("\"" + temporary + "\"") != std::string::npos)
                        spans[m].last = j;
            }
        }
    }
    return spans;
}

enum class Reach {
    NotYet,   // untouched, an older backup included
    Touched,  // its original or its compaction under its own name
    Done,     // its compaction, with the original as backup
};

struct Expect {
    std::vector<Reach> reach;   // how far the run got with each match
    bool temporaryAllowed;      // only after a kill, or a temporary name that could not be removed
    bool afterRerun;            // a done match may have its compaction as backup too
};

// The states that a folder may be in, by the rule of matches.h for the
// ending that each match's reach is; empty when it is one of them, else
// what is wrong.
std::string violation(const Folder &folder, const Files &files, const Expect &e) {
    Expected expected{{}, e.temporaryAllowed, e.afterRerun};
    for (const Reach reach : e.reach)
        expected.endings.push_back(reach == Reach::NotYet ? Ending::Refused
                                   : reach == Reach::Done ? Ending::Done
                                                          : Ending::CutShort);
    return wrongIn(files, folder.matches, expected, folder.others);
}

// Every match holds its compaction after a rerun that followed a returned
// error.
std::string allCompacted(const Folder &folder, const Files &files, bool afterRerun, bool temporaryAllowed = false) {
    Expect e{std::vector<Reach>(folder.matches.size(), Reach::Done), temporaryAllowed, afterRerun};
    return violation(folder, files, e);
}

// Empty when `message` is one that a failure at a step of match `current`
// gives, with the status that goes with it; else what is wrong. A step
// before the first match (the listing) fails the search; one after the
// last (the folder's sync) names the folder.
std::string failureMessage(const Folder &folder, std::size_t current, const std::string &message, int status) {
    if (current == SIZE_MAX)
        return message == "Error: could not write ./." && status == 1 ? "" : "not the folder's message";
    const std::string name = folder.matches[current].name;
    const std::map<std::string, int> allowed = {
        {"Error: could not find file(s).", 1},
        {"Error: cound not backup " + name + ".", 255},
        {"Error: could not open " + name + ".", 1},
        {"Error: could not read " + name + ".", 1},
        {"Error: could not write " + name + ".", 1},
        {"Error: could not keep the owner of " + name + ".", 1},
    };
    const auto found = allowed.find(message);
    if (found == allowed.end())
        return "not a message for " + name;
    if (found->second != status)
        return "status " + std::to_string(status) + " for that message";
    return "";
}

// A run of ktfcomp on every match of the folder, logging its every step.
RunResult logged(const std::string &log, const std::vector<FaultRule> &rules, const std::string &directory) {
    return withFaults(log, rules, KTFCOMP_FAULTS_PATH, {"*"}, directory);
}

// A fault at a step: an errno returned to the program, the program killed
// (SIGKILL), or a request to end the run (SIGINT, as from Ctrl-C).
struct Fault {
    int error; // 0 for a signal
    bool fallback; // the program must take another way and succeed
    FaultAction action = FaultAction::Fail;
};

// The steps of the run without a fault, traced; none when that run fails.
std::vector<Step> faultFreeSteps(const Folder &folder, const std::string &log) {
    TempDir dir;
    folder.lay(dir);
    const RunResult run = logged(log, {}, dir.path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, Banner);
    const std::string wrong = allCompacted(folder, snapshot(dir.path), false);
    EXPECT_EQ(wrong, "");
    if (run.status != 0 || run.output != Banner || !wrong.empty())
        return {};
    return stepsOf(readFile(log));
}

// The folder of three matches, and the steps of its run without a fault.
class ARunOfThreeMatches : public ::testing::Test {
  protected:
    void SetUp() override {
        steps = faultFreeSteps(folder, log);
        ASSERT_FALSE(steps.empty());
    }

    const Folder folder;
    TempDir logs;
    const std::string log = logs.at("trace.log");
    std::vector<Step> steps;
};

TEST_F(ARunOfThreeMatches, EveryStepFailsOrIsKilledAndNothingIsLost) {
    const std::vector<Span> spans = spansOf(folder, steps);
    for (std::size_t m = 0; m < spans.size(); ++m) {
        ASSERT_NE(spans[m].first, SIZE_MAX) << folder.matches[m].name;
        ASSERT_NE(spans[m].last, SIZE_MAX) << folder.matches[m].name;
    }
    // The table must reach every kind of step.
    std::vector<std::string> kinds = {"open",       "opendir",   "readdir", "flock", "pread",  "write",
                                      "copy_file_range", "flistxattr", "fgetxattr", "fchmod", "close", "linkat",
                                      "renameat2",  "unlink",    "stat",    "fstat", "fsync"};
    if (geteuid() == 0)
        kinds.push_back("fchown");
    for (const std::string &call : kinds) {
        bool found = false;
        for (const Step &s : steps)
            found = found || s.call == call;
        EXPECT_TRUE(found) << call << " is not among the steps of the run";
    }

    int rows = 0;
    std::vector<Fault> faults;
    for (const FaultKind &kind : faultKinds())
        faults.push_back({kind.error, false, kind.action});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        std::vector<Fault> here = faults;
        // Where the system cannot do a thing this way, the program does it
        // another way.
        if (step.call == "copy_file_range") {
            here.push_back({EXDEV, true});
            here.push_back({EINVAL, true});
        }
        if (step.call == "renameat2" && isExchange(step))
            here.push_back({EINVAL, true});
        // A link by the descriptor that the mount refuses, or a file system
        // without hard links.
        if (step.call == "linkat") {
            here.push_back({EXDEV, true});
            here.push_back({EPERM, true});
        }
        // A file system that stores no owners.
        if (step.call == "fchown")
            here.push_back({EPERM, true});
        // Another run holds the file.
        const bool held = step.call == "flock" && i > 0 && steps[i - 1].call == "open" &&
                          steps[i - 1].line.find("ktfcomp-") == std::string::npos;
        if (held)
            here.push_back({EWOULDBLOCK, false});
        // Which match the step may belong to: the one being prepared (the
        // last to be held), or the one whose commit holds it or comes next
        // (the sync of its copy and the close come before its commit
        // begins). None after the last commit: the folder's sync.
        std::vector<std::size_t> candidates;
        for (std::size_t m = spans.size(); m-- > 0;)
            if (spans[m].held <= i && i < spans[m].first) {
                candidates.push_back(m);
                break;
            }
        for (std::size_t m = 0; m < spans.size(); ++m)
            if (i <= spans[m].last) {
                candidates.push_back(m);
                break;
            }
        if (candidates.empty())
            candidates.push_back(SIZE_MAX);
        for (const Fault &fault : here) {
            const bool kill = fault.action == FaultAction::Kill;
            const bool interrupt = fault.action == FaultAction::Interrupt;
            const bool signal = kill || interrupt;
            ++rows;
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.line.substr(0, 90) + " -> " +
                         (kill ? "kill" : interrupt ? "interrupt" : systemErrorText(fault.error)));
            TempDir dir;
            folder.lay(dir);
            FaultRule rule;
            rule.call = step.call;
            rule.k = step.k;
            rule.action = fault.action;
            rule.error = fault.error;
            const RunResult run = logged(log, {rule}, dir.path);
            // The fault must have met the step it was meant for.
            const std::vector<Step> met = stepsOf(readFile(log));
            const std::size_t at = faultMet(met);
            if (kill) {
                EXPECT_EQ(run.status, 128 + 9);
            }
            if (interrupt) {
                // The request is answered by the program, not by its death.
                EXPECT_EQ(run.status, 128 + 2);
                EXPECT_EQ(run.output, Banner);
            }
            ASSERT_LT(at, met.size()) << "the fault was not injected";
            ASSERT_EQ(at, i) << "the fault met " << met[at].line;
            ASSERT_EQ(met[at].call, step.call);

            // A temporary name that could not be removed stays for the next
            // run to clear.
            const bool leftOver = kill || (step.call == "unlink" && step.line.find("ktfcomp-") != std::string::npos);
            Expect e{std::vector<Reach>(folder.matches.size(), Reach::Touched), leftOver, false};
            // Only a failure ends the run early; an error that the program
            // may pass over (a left-over that could not be cleared) does not.
            // A failed match ends the run as one after the other would:
            // the matches before it committed, those after it untouched. A
            // signal leaves what was committed by then, and nothing else.
            const bool stopped = kill || run.status != 0;
            std::size_t failed = SIZE_MAX;
            std::string wrongMessage;
            if (stopped && !signal && step.line.rfind("write(1,", 0) != 0) {
                wrongMessage = "no match's";
                const std::string message = run.output.substr(std::min(run.output.size(), Banner.size()));
                for (const std::size_t m : candidates)
                    if (failureMessage(folder, m, message, run.status).empty()) {
                        failed = m;
                        wrongMessage.clear();
                    }
                if (!wrongMessage.empty())
                    wrongMessage = failureMessage(folder, candidates.back(), message, run.status);
            }
            for (std::size_t m = 0; m < spans.size(); ++m) {
                if (!stopped)
                    e.reach[m] = Reach::Done;
                else if (!signal && failed != SIZE_MAX)
                    e.reach[m] = m < failed ? Reach::Done : m > failed ? Reach::NotYet : Reach::Touched;
                else if (spans[m].first > i || (kill && spans[m].first == i))
                    e.reach[m] = Reach::NotYet;
                else if (spans[m].last < i)
                    e.reach[m] = Reach::Done;
            }
            const Files after = snapshot(dir.path);
            EXPECT_EQ(violation(folder, after, e), "") << run.output << namesAndSizes(after);
            if (!kill && step.line.rfind("write(1,", 0) == 0) {
                // Standard output itself failed: the run must say so by its status.
                EXPECT_NE(run.status, 0);
            } else if (!signal) {
                ASSERT_EQ(run.output.rfind(Banner, 0), 0u) << run.output;
                const std::string message = run.output.substr(Banner.size());
                if (run.status != 0)
                    EXPECT_EQ(wrongMessage, "") << message;
                else
                    EXPECT_EQ(allCompacted(folder, after, false, leftOver), "") << "success reported";
                if (fault.fallback) {
                    EXPECT_EQ(run.status, 0) << run.output;
                    EXPECT_EQ(run.output, Banner);
                }
                if (held && fault.error == EWOULDBLOCK) {
                    EXPECT_EQ(run.status, 255);
                    EXPECT_NE(run.output.find("Error: cound not backup "), std::string::npos) << run.output;
                }
            }

            // The rerun finishes every match and clears what a kill left.
            const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
            EXPECT_EQ(rerun.status, 0) << rerun.output;
            EXPECT_EQ(allCompacted(folder, snapshot(dir.path), true), "");
        }
    }
    std::printf("%zu steps, %d faulted runs, each followed by a rerun\n", steps.size(), rows);
}

// The copies are synced off the main thread, and each folder whose names a
// run changes is synced once, by the main thread, after its last commit.
TEST(SyncsInFlight, CopiesSyncOffTheMainThreadAndEachFolderOnce) {
    TempDir logs, dir;
    const std::string log = logs.at("calls.log");
    const std::string original = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    Files files = {{"a/", ""}, {"b/", ""}};
    for (const char *folder : {"a/", "b/"})
        for (int i = 0; i < 40; ++i)
            files[std::string(folder) + "m" + std::to_string(i) + ".ktf"] = original;
    lay(dir, files);
    const RunResult run = withFaults(log, {}, KTFCOMP_FAULTS_PATH, {"a/*", "b/*"}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    int fileSyncs = 0, folderSyncs = 0;
    std::string onMain;
    for (const LoggedCall &call : loggedCalls(readFile(log))) {
        if (call.call != "fsync")
            continue;
        if (call.line.find("folder") != std::string::npos) {
            ++folderSyncs;
            EXPECT_EQ(call.thread, 0) << call.line;
        } else {
            ++fileSyncs;
            if (call.thread == 0)
                onMain += call.line + "\n";
        }
    }
    EXPECT_EQ(fileSyncs, 80);
    EXPECT_EQ(folderSyncs, 2);
    EXPECT_EQ(onMain, "");
}

// The copies of a run are synced together in threads of their own: a fault
// in the sync of the k-th of twelve matches in flight, in the sync of every
// copy, or in the folder's sync at the end. A failed sync ends the run as
// one after the other would (the matches before it compacted, those after
// it untouched, its message); a kill or an interrupt leaves every match
// from the k-th on untouched, and those before it whole.
TEST(SyncsInFlight, AFaultInTheSyncOfTheKthFileLeavesTheFilesAfterItUntouched) {
    const Folder folder = Folder::ofMatches(12);
    const std::size_t last = folder.matches.size() - 1;
    struct Row {
        std::size_t k; // the match whose sync fails, or SIZE_MAX for the folder's
        bool every;    // the sync of every copy fails
        FaultAction action;
        int error;
    };
    const std::vector<Row> rows = {
        {0, true, FaultAction::Fail, EIO},           {0, false, FaultAction::Fail, EIO},
        {5, false, FaultAction::Fail, EIO},          {last, false, FaultAction::Fail, EIO},
        {5, false, FaultAction::Fail, ENOSPC},       {0, false, FaultAction::Kill, 0},
        {5, false, FaultAction::Kill, 0},            {last, false, FaultAction::Kill, 0},
        {0, false, FaultAction::Interrupt, 0},       {5, false, FaultAction::Interrupt, 0},
        {last, false, FaultAction::Interrupt, 0},    {SIZE_MAX, false, FaultAction::Fail, EIO},
        {SIZE_MAX, false, FaultAction::Kill, 0},     {SIZE_MAX, false, FaultAction::Interrupt, 0},
    };
    TempDir logs;
    const std::string log = logs.at("calls.log");
    for (const Row &row : rows) {
        const bool toFolder = row.k == SIZE_MAX;
        FaultRule rule;
        rule.call = "fsync";
        rule.onwards = row.every;
        rule.action = row.action;
        rule.error = row.error;
        rule.anyThread = true;
        rule.target = toFolder ? "folder" : row.every ? "file" : "size=" + std::to_string(folder.matches[row.k].compacted.size());
        SCOPED_TRACE("the sync of " + (toFolder ? "the folder" : row.every ? "every copy" : folder.matches[row.k].name) +
                     " -> " + faultWord(rule));
        TempDir dir;
        folder.lay(dir);
        const RunResult run = withFaults(log, {rule}, KTFCOMP_FAULTS_PATH, {"*"}, dir.path);
        std::string hits;
        for (const LoggedCall &call : loggedCalls(readFile(log)))
            if (call.call == "fsync" && faultMet({call}) == 0)
                hits += call.line.substr(call.line.rfind(", ") + 2, call.line.find(')') - call.line.rfind(", ") - 2) + "\n";
        ASSERT_NE(hits, "") << "the fault met no sync";
        if (!row.every) {
            EXPECT_EQ(hits, rule.target + "\n");
        }
        const bool kill = row.action == FaultAction::Kill;
        const bool interrupt = row.action == FaultAction::Interrupt;
        Expect e{std::vector<Reach>(folder.matches.size(), Reach::Done), kill, false};
        for (std::size_t m = 0; m < folder.matches.size() && !toFolder; ++m)
            e.reach[m] = m >= row.k ? Reach::NotYet : kill || interrupt ? Reach::Touched : Reach::Done;
        EXPECT_EQ(violation(folder, snapshot(dir.path), e), "") << run.output << namesAndSizes(snapshot(dir.path));
        if (kill) {
            EXPECT_EQ(run.status, 128 + 9);
        } else if (interrupt) {
            EXPECT_EQ(run.status, 128 + 2);
            EXPECT_EQ(run.output, Banner);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, Banner + "Error: could not write " +
                                      (toFolder ? std::string("./.") : folder.matches[row.k].name + "."));
        }
        // The rerun finishes every match and clears what a kill left.
        const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
        EXPECT_EQ(rerun.status, 0) << rerun.output;
        EXPECT_EQ(allCompacted(folder, snapshot(dir.path), true), "");
    }
}

// Past a limit on the size of files the system refuses a write with EFBIG
// (SIGXFSZ at its default): a failed write like any other. The run ends at
// the first match whose copy passes the limit, as one after the other
// would: the matches before it compacted, it and those after it as they
// were, older backups included, and no temporary file left; a rerun
// without the limit compacts them all. The three matches, a large one and
// a small one.
TEST_F(ARunOfThreeMatches, AFileSizeLimitIsAFailedWriteThatChangesNothing) {
    // The size of a copy before each of its writes in the run, and one
    // byte more, so that the limit falls inside that write.
    std::set<std::uint64_t> everyWrite;
    static const std::regex written(R"(^(?:write|copy_file_range)\(.* = (\d+)$)");
    static const std::regex created(R"(^open\("\.ktfcomp-)");
    std::uint64_t size = 0;
    for (const Step &s : steps) {
        std::smatch m;
        if (std::regex_search(s.line, created))
            size = 0;
        if ((s.call == "write" && s.line.rfind("write(1,", 0) != 0) || s.call == "copy_file_range") {
            if (std::regex_search(s.line, m, written)) {
                everyWrite.insert(size + 1);
                size += std::stoull(m[1]);
            }
        }
    }
    ASSERT_GE(everyWrite.size(), 4u);
    Match large = largeMatch(400000, (64u << 20) - 4000000);
    large.older = "an older backup";
    const std::uint64_t largeSize = large.compacted.size();
    const std::string kept = obj(3, 2, fill(100000, 3)) + obj(3, 3, fill(50000, 4));
    const Match small = matchNamed("t", fileHeader() + obj(255, 1, "dead") + kept, fileHeader() + kept, "older");
    struct Row {
        const char *name;
        std::vector<Match> matches;
        std::vector<std::uint64_t> limits;
        bool rerun; // a rerun without the limit, where it costs little
    };
    const Row rows[] = {
        {"three matches, at each write", folder.matches, {everyWrite.begin(), everyWrite.end()}, true},
        // In the buffered writes of the first objects, in the large payload
        // that the system copies, and at the last byte.
        {"a large match", {large}, {65536 + 1, largeSize / 2, largeSize - 1}, false},
        // In the file header, right after it, and in each object.
        {"a small match", {small}, {3, 4, 20000, 120000}, true},
    };
    for (const Row &row : rows) {
        Folder limited;
        limited.matches = row.matches;
        for (const std::uint64_t limit : row.limits) {
            SCOPED_TRACE(std::string(row.name) + ", file-size limit " + std::to_string(limit));
            std::size_t failed = 0;
            while (failed < row.matches.size() && row.matches[failed].compacted.size() <= limit)
                ++failed;
            ASSERT_LT(failed, row.matches.size()) << "no copy passes the limit";
            TempDir dir;
            limited.lay(dir);
            RunOptions options;
            options.fileSizeLimit = limit;
            const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path, options);
            EXPECT_EQ(run.output, Banner + "Error: could not write " + row.matches[failed].name + ".");
            EXPECT_EQ(run.status, 1);
            Expect e{std::vector<Reach>(row.matches.size(), Reach::NotYet), false, false};
            for (std::size_t m = 0; m < failed; ++m)
                e.reach[m] = Reach::Done;
            const Files after = snapshot(dir.path);
            EXPECT_EQ(violation(limited, after, e), "") << namesAndSizes(after);
            if (!row.rerun)
                continue;
            const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
            EXPECT_EQ(rerun.status, 0);
            EXPECT_EQ(allCompacted(limited, snapshot(dir.path), true), "");
        }
    }
}

// A symbolic link among the matches is neither examined nor followed: no
// call of the run names it, its target stays as it was, and the file
// beside it is compacted.
TEST(Faults, ASymbolicLinkIsNeverExaminedNorFollowed) {
    TempDir logs, dir;
    const std::string log = logs.at("trace.log");
    const std::string target = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    writeFile(dir.at("a.ktf"), target);
    writeFile(dir.at("target.dat"), target);
    ASSERT_EQ(symlink("target.dat", dir.at("link.ktf").c_str()), 0);
    const RunResult run = logged(log, {}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    std::string named;
    for (const LoggedCall &call : loggedCalls(readFile(log)))
        if (call.line.find("link.ktf") != std::string::npos || call.line.find("link.BAK") != std::string::npos)
            named += call.line + "\n";
    EXPECT_EQ(named, "");
    const std::string compacted = ktf({obj(3, 2, "live")});
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", target}, {"a.ktf", compacted}, {"target.dat", target}}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.at("link.ktf")));
}

// A folder on the way that a plain user may pass through but not list
// (0711): a name spelled as on disk goes through it, and the file is
// compacted.
TEST(Faults, ASearchOnlyFolderOnTheWayIsPassedThrough) {
    if (!noOtherUsers().empty())
        GTEST_SKIP() << noOtherUsers();
    TempDir dir;
    const std::string original = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    lay(dir, {{"top/", ""}, {"top/Sub/", ""}, {"top/Sub/t.ktf", original}});
    ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.at("top").c_str(), 0711), 0);
    ASSERT_EQ(chown(dir.at("top/Sub").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.at("top/Sub/t.ktf").c_str(), 65534, 65534), 0);
    const RunResult run = runProgramAs(OtherUser(), KTFCOMP_PATH, {"top/Sub/t"}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path),
              (Files{{"top/Sub/t.BAK", original}, {"top/Sub/t.ktf", ktf({obj(3, 2, "live")})}}));
}

// As an unprivileged user: a folder that cannot be written, a file that
// cannot be read, an older backup that may not be deleted. The cause
// stays, so the second run meets the same failure and changes nothing.
TEST(Faults, AsAnUnprivilegedUser) {
    if (!noOtherUsers().empty())
        GTEST_SKIP() << noOtherUsers();
    const Folder folder;
    struct Row {
        const char *name;
        void (*prepare)(const TempDir &);
        std::string output;
        int status;
        std::vector<Reach> reach;
    };
    const Row rows[] = {
        {"a folder that cannot be written",
         [](const TempDir &dir) {
             for (const char *name : {"a.ktf", "b.ktf", "b.BAK", "c.ktf"})
                 ASSERT_EQ(chown(dir.at(name).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
         },
         "Error: could not open a.ktf.", 1, {Reach::NotYet, Reach::NotYet, Reach::NotYet}},
        {"a file that cannot be read",
         [](const TempDir &dir) {
             ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
             for (const char *name : {"a.ktf", "b.BAK", "c.ktf"})
                 ASSERT_EQ(chown(dir.at(name).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(dir.at("b.ktf").c_str(), 0600), 0);
         },
         "Error: could not open b.ktf.", 1, {Reach::Done, Reach::NotYet, Reach::NotYet}},
        {"an older backup that cannot be opened",
         [](const TempDir &dir) {
             ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
             for (const char *name : {"a.ktf", "b.ktf", "b.BAK", "c.ktf"})
                 ASSERT_EQ(chown(dir.at(name).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(dir.at("b.BAK").c_str(), 0), 0);
         },
         "Error: cound not backup b.ktf.", 255, {Reach::Done, Reach::NotYet, Reach::NotYet}},
        {"an older backup that may not be deleted",
         [](const TempDir &dir) {
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
             for (const char *name : {"a.ktf", "b.ktf", "c.ktf"})
                 ASSERT_EQ(chown(dir.at(name).c_str(), 65534, 65534), 0);
         },
         "Error: cound not backup b.ktf.", 255, {Reach::Done, Reach::NotYet, Reach::NotYet}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        folder.lay(dir);
        row.prepare(dir);
        for (int run = 0; run < 2; ++run) {
            const RunResult result = runProgramAs(OtherUser(), KTFCOMP_PATH, {"*"}, dir.path);
            EXPECT_EQ(result.output, Banner + row.output);
            EXPECT_EQ(result.status, row.status);
            Expect e{row.reach, false, run > 0};
            EXPECT_EQ(violation(folder, snapshot(dir.path), e), "");
        }
    }
}

// On a file system without hard links the original moves to its backup
// name right before the copy takes its place. Where the copy's rename and
// the put-back both find the name taken meanwhile, the run says where the
// content is and keeps it there.
TEST(Faults, WithoutHardLinksAPutBackThatFindsTheNameTakenSaysWhereTheContentIs) {
    TempDir logs, dir;
    const std::string file = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    writeFile(dir.at("t.ktf"), file);
    FaultRule noLink, taken;
    noLink.call = "linkat";
    noLink.onwards = true;
    noLink.error = EPERM;
    // The copy's rename and the put-back, which must not replace.
    taken.call = "renameat2";
    taken.onwards = true;
    taken.error = EEXIST;
    const RunResult run = withFaults(logs.at("calls.log"), {noLink, taken}, KTFCOMP_FAULTS_PATH, {"t"}, dir.path);
    EXPECT_EQ(run.output, Banner + "Error: could not write t.ktf.\nError: could not restore t.ktf; its content is in t.BAK.");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", file}}));
}

} // namespace

namespace {

// A call that fails with a message of its own: the run says exactly that
// and leaves the folder as it was.
struct MessageCase {
    const char *name;
    const char *program;
    std::vector<std::string> arguments;
    std::string call;  // the call to fail: the `nth` one of its name whose line matches `which`
    std::string which; // a regular expression
    bool onwards;      // that call and every later one of its name, as for a call the program retries
    int error;
    std::string output;
    int status;
    int nth = 1;
};

TEST(Faults, AFailedCallGivesItsOwnMessage) {
    TempDir logs;
    const std::string log = logs.at("calls.log");
    const std::string file = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    const Files folder = {{"sub/", ""}, {"sub/t.ktf", file}};
    const MessageCase cases[] = {
        // A read that fails at a file's first bytes is a read error, not a
        // file of another kind.
        {"the first read, ktfcomp", KTFCOMP_FAULTS_PATH, {"sub/t"}, "pread", "", false, EIO,
         "Error: could not read SUB/t.ktf.", 1},
        {"the first read, ktfinfo", KTFINFO_FAULTS_PATH, {"-l", "sub/t"}, "pread", "", false, EIO,
         "Error: could not read file 'SUB/T.KTF'.", 1},
        // Under whatever name it tries.
        {"the temporary file cannot be created", KTFCOMP_FAULTS_PATH, {"sub/t"}, "open", "ktfcomp-", true, EACCES,
         "Error: could not open SUB/t.ktf.", 1},
        // An I/O error on the look at the opened file, which gives its
        // size, is no lack of memory: ktfcomp looks once, at the open;
        // ktfinfo a second time for the size.
        {"the file's size, ktfcomp", KTFCOMP_FAULTS_PATH, {"sub/t"}, "fstat", "", false, EIO,
         "Error: could not open SUB/t.ktf.", 1, 1},
        {"the file's size, ktfinfo", KTFINFO_FAULTS_PATH, {"-l", "sub/t"}, "fstat", "", false, EIO,
         "Error: could not read file 'SUB/T.KTF'.", 1, 2},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        int k = 0;
        {
            TempDir dir;
            lay(dir, folder);
            ASSERT_EQ(withFaults(log, {}, c.program, c.arguments, dir.path).status, 0);
            const std::regex which(c.which);
            int seen = 0;
            for (const Step &step : stepsOf(readFile(log)))
                if (step.call == c.call && std::regex_search(step.line, which) && ++seen == c.nth && k == 0)
                    k = step.k;
        }
        ASSERT_NE(k, 0) << "the program made no such call";
        TempDir dir;
        lay(dir, folder);
        FaultRule rule;
        rule.call = c.call;
        rule.k = k;
        rule.onwards = c.onwards;
        rule.error = c.error;
        const RunResult result = withFaults(log, {rule}, c.program, c.arguments, dir.path);
        const std::string &banner = c.program == std::string(KTFCOMP_FAULTS_PATH) ? Banner : ktfinfo_cases::Banner;
        EXPECT_EQ(result.output, banner + c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(snapshot(dir.path), filesOnly(folder));
    }
}

} // namespace

namespace {

// What a file system without a service, or a disk in trouble, answers at
// one call of a match's copy: the run goes on where the answer means
// "not here" and the match loses nothing, and it stops with the match
// untouched where the answer is a failure.
TEST(Faults, ACallThatTheFileSystemRefusesOrFails) {
    const std::string original = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    const std::string compacted = ktf({obj(3, 2, "live")});
    const std::string attribute = "user.origin";
    struct Row {
        const char *name;
        FaultRule rule;
        bool withAttribute; // the match has an extended attribute of a user's
        bool done;          // compacted, its rights kept; else untouched with the message
    };
    const auto rule = [](const char *call, int k, int error, bool anyThread = false, const char *target = "") {
        FaultRule r;
        r.call = call;
        r.k = k;
        r.error = error;
        r.anyThread = anyThread;
        r.target = target;
        return r;
    };
    const Row rows[] = {
        {"a file system without locks", rule("flock", 1, ENOLCK), false, true},
        {"a file system that refuses locks", rule("flock", 1, EOPNOTSUPP), false, true},
        {"the locks of the copy refused", rule("flock", 2, ENOLCK), false, true},
        // Its first call asks the size of the value, its second the value.
        {"an attribute's value cannot be read", rule("fgetxattr", 2, EIO), true, false},
        {"an attribute's size cannot be read", rule("fgetxattr", 1, EIO), true, false},
        {"the attributes cannot be listed", rule("flistxattr", 1, EIO), true, false},
        {"no room for an attribute", rule("fsetxattr", 1, ENOSPC), true, false},
        {"a file system without user attributes", rule("fsetxattr", 1, EOPNOTSUPP), true, true},
        {"the mode cannot be set", rule("fchmod", 1, EIO), false, false},
        {"a folder that cannot be synced", rule("fsync", 1, EINVAL, true, "folder"), false, true},
        {"a folder on a read-only sync", rule("fsync", 1, EROFS, true, "folder"), false, true},
    };
    TempDir logs;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeFile(dir.at("t.ktf"), original);
        // Not the mode of a new copy, so that the copy must be given it.
        ASSERT_EQ(chmod(dir.at("t.ktf").c_str(), 0640), 0);
        if (row.withAttribute && setxattr(dir.at("t.ktf").c_str(), attribute.c_str(), "scanner", 7, 0) != 0)
            GTEST_SKIP() << "this file system keeps no attributes of users: " << systemErrorText(errno);
        const RunResult run = withFaults(logs.at("calls.log"), {row.rule}, KTFCOMP_FAULTS_PATH, {"t"}, dir.path);
        std::size_t met = 0;
        for (const LoggedCall &call : loggedCalls(readFile(logs.at("calls.log"))))
            met += faultMet({call}) == 0 ? 1u : 0u;
        EXPECT_EQ(met, 1u) << "the fault met no call";
        struct stat st;
        ASSERT_EQ(stat(dir.at("t.ktf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        char value[16] = {};
        const ssize_t size = getxattr(dir.at("t.ktf").c_str(), attribute.c_str(), value, sizeof value);
        if (row.done) {
            EXPECT_EQ(run.output, Banner);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(snapshot(dir.path), (Files{{"t.BAK", original}, {"t.ktf", compacted}}));
            if (row.withAttribute && row.rule.error != EOPNOTSUPP) {
                EXPECT_EQ(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0), "scanner");
            }
        } else {
            EXPECT_EQ(run.output, Banner + "Error: could not write t.ktf.");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(snapshot(dir.path), (Files{{"t.ktf", original}}));
            if (row.withAttribute) {
                EXPECT_EQ(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0), "scanner");
            }
        }
    }
}

} // namespace

namespace {

std::size_t temporaryFiles(const Files &files) {
    std::size_t count = 0;
    for (const auto &file : files)
        count += isTemporary(file.first) ? 1u : 0u;
    return count;
}

// The copy buffer that the system does not give: the run says so and ends
// there, every later argument untouched; a check says it went wrong.
TEST(LackOfMemory, TheCopyBufferRefusedEndsTheRun) {
    const Folder folder;
    FaultRule buffer;
    buffer.call = AllocationCall;
    buffer.k = 2;
    buffer.target = "size=16384";
    const std::string message = "Error: not enough memory (16384 bytes requested)";
    struct Row {
        const char *name;
        std::vector<std::string> arguments;
        std::string before; // the lines of the matches before it
        int status;
        std::vector<Reach> reach;
    };
    const Row rows[] = {
        {"a pattern", {"*"}, "", 1, {Reach::Done, Reach::NotYet, Reach::NotYet}},
        {"each match its own argument", {"a", "b", "c"}, "", 1, {Reach::Done, Reach::NotYet, Reach::NotYet}},
        {"a check", {"-n", "*"}, "a.ktf: 616 -> 308 bytes, 1 deleted object\n", 2,
         {Reach::NotYet, Reach::NotYet, Reach::NotYet}},
    };
    TempDir logs;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        folder.lay(dir);
        const RunResult run = withFaults(logs.at("calls.log"), {buffer}, KTFCOMP_FAULTS_PATH, row.arguments, dir.path);
        EXPECT_EQ(run.output, Banner + row.before + message);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(violation(folder, snapshot(dir.path), Expect{row.reach, false, false}), "");
    }
}

// How far each match of a run got, from the steps that it logged, and
// whether a commit was under way past its backup's link at the step `at`.
struct Reached {
    std::vector<Reach> reach;
    bool linking = false;
};

Reached reachedAt(const Folder &folder, const std::vector<Step> &steps, std::size_t at) {
    const std::vector<Span> spans = spansOf(folder, steps);
    Reached r{std::vector<Reach>(spans.size(), Reach::Touched), false};
    for (std::size_t m = 0; m < spans.size(); ++m) {
        r.reach[m] = spans[m].last != SIZE_MAX ? Reach::Done : spans[m].first == SIZE_MAX ? Reach::NotYet : Reach::Touched;
        for (std::size_t i = spans[m].first; i < at && i < steps.size() && spans[m].last >= at; ++i)
            r.linking = r.linking || steps[i].call == "linkat";
    }
    return r;
}

// A lack of memory anywhere in the commit of a match late in a run of 200,
// with 64 in flight, and in the preparation of the last match once its copy
// is made: the run says so and ends; the matches before it are done, those
// after it untouched, and the copies in flight are gone. Up to the commit's
// first link the commit has left nothing to clear; after it, only the
// commit's own temporary file, which a later run clears; and no commit asks
// for memory from its link on. An allocation is told by its size and its
// number among those of its size: how many the threads that sync take
// depends on the disk's speed.
TEST(LackOfMemory, LateInARunOfManyMatchesLeavesAtMostOneTemporaryFile) {
    const Folder folder = Folder::ofMatches(200);
    TempDir logs;
    const std::string log = logs.at("calls.log");
    setenv(AllocationsLogVariable, "1", 1);
    std::vector<Step> steps;
    {
        TempDir dir;
        folder.lay(dir);
        const RunResult run = logged(log, {}, dir.path);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(allCompacted(folder, snapshot(dir.path), false), "");
        steps = stepsOf(readFile(log));
    }
    const std::vector<Span> spans = spansOf(folder, steps);
    const std::size_t late = 190, last = spans.size() - 1;
    ASSERT_NE(spans[late - 1].last, SIZE_MAX);
    // Every commit, from its backup's link on, asks for no memory.
    for (std::size_t m = 0; m < spans.size(); ++m) {
        bool linked = false;
        for (std::size_t i = spans[m].first; i <= spans[m].last && i < steps.size(); ++i) {
            linked = linked || steps[i].call == "linkat";
            EXPECT_FALSE(linked && steps[i].call == AllocationCall) << folder.matches[m].name << ": " << steps[i].line;
        }
    }
    std::size_t lastCopy = spans[last].held;
    while (lastCopy < steps.size() && !(steps[lastCopy].call == "open" && steps[lastCopy].line.find(".ktfcomp-") != std::string::npos))
        ++lastCopy;
    std::vector<FaultRule> rows;
    std::map<std::string, int> ofSize;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].call != AllocationCall)
            continue;
        FaultRule rule;
        rule.call = AllocationCall;
        rule.error = ENOMEM;
        rule.target = "size=" + steps[i].line.substr(steps[i].line.find('(') + 1,
                                                      steps[i].line.find(')') - steps[i].line.find('(') - 1);
        rule.k = ++ofSize[rule.target];
        const bool inCommit = spans[late - 1].last < i && i <= spans[late].last;
        // From the creation of the last match's copy: every copy in flight.
        const bool inLastPreparation = lastCopy < i && i < spans[0].first;
        if (inCommit || inLastPreparation)
            rows.push_back(rule);
    }
    ASSERT_GE(rows.size(), 4u);
    int linking = 0;
    for (const FaultRule &rule : rows) {
        SCOPED_TRACE(faultWord(rule));
        TempDir dir;
        folder.lay(dir);
        const RunResult run = logged(log, {rule}, dir.path);
        const std::vector<Step> met = stepsOf(readFile(log));
        const std::size_t at = faultMet(met);
        ASSERT_LT(at, met.size()) << "the fault met no allocation";
        EXPECT_EQ(run.output.rfind(Banner + "Error: not enough memory", 0), 0u) << run.output;
        EXPECT_EQ(run.status, 1);
        const Reached reached = reachedAt(folder, met, at);
        linking += reached.linking ? 1 : 0;
        const Files after = snapshot(dir.path);
        EXPECT_EQ(violation(folder, after, Expect{reached.reach, true, false}), "");
        EXPECT_LE(temporaryFiles(after), reached.linking ? 1u : 0u);
        // A later run clears what is left, and compacts the rest.
        if (temporaryFiles(after) == 0)
            continue;
        const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
        EXPECT_EQ(rerun.status, 0) << rerun.output;
        EXPECT_EQ(allCompacted(folder, snapshot(dir.path), true), "");
    }
    unsetenv(AllocationsLogVariable);
    std::printf("%zu allocations failed in turn, %d of them past a commit's link\n", rows.size(), linking);
}

// A left-over temporary file that another process holds is no left-over:
// the run leaves it, clears the one that nobody holds, and goes on at once
// (the rule ends a run that keeps trying the lock).
TEST(Faults, ALeftOverThatAnotherProcessHoldsIsLeftAtOnce) {
    TempDir logs, dir;
    const std::string original = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    lay(dir, {{"t.ktf", original}, {".ktfcomp-1-1.tmp", "held"}, {".ktfcomp-1-2.tmp", "left over"}});
    const int held = open(dir.at(".ktfcomp-1-1.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    FaultRule spinning;
    spinning.call = "flock";
    spinning.k = 20;
    spinning.onwards = true;
    spinning.action = FaultAction::Kill;
    spinning.anyThread = true;
    const RunResult run = withFaults(logs.at("calls.log"), {spinning}, KTFCOMP_FAULTS_PATH, {"t"}, dir.path);
    close(held);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path),
              (Files{{".ktfcomp-1-1.tmp", "held"}, {"t.BAK", original}, {"t.ktf", ktf({obj(3, 2, "live")})}}));
}

// Every sync of a file, in any thread, waits `milliseconds` first: a slow
// disk.
FaultRule slowSyncs(int milliseconds) {
    FaultRule slow;
    slow.call = "fsync";
    slow.onwards = true;
    slow.action = FaultAction::Wait;
    slow.milliseconds = milliseconds;
    slow.anyThread = true;
    slow.target = "file";
    return slow;
}

// The copies' syncs on a slow disk: each in a thread of the pool, never the
// main thread's, and the pool grows to its 16 threads, no more.
TEST(SyncsInFlight, ASlowDiskGetsSixteenThreadsAtMost) {
    const Folder folder = Folder::ofMatches(48);
    TempDir logs, dir;
    folder.lay(dir);
    const RunResult run = withFaults(logs.at("calls.log"), {slowSyncs(300)}, KTFCOMP_FAULTS_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(allCompacted(folder, snapshot(dir.path), false), "");
    std::set<int> threads;
    for (const LoggedCall &call : loggedCalls(readFile(logs.at("calls.log"))))
        if (call.call == "fsync" && call.line.find("size=") != std::string::npos)
            threads.insert(call.thread);
    EXPECT_EQ(threads.count(0), 0u) << "a copy synced by the main thread";
    EXPECT_LE(threads.size(), 16u);
    // Else the disk was not slow enough to show the pool's limit.
    EXPECT_GT(threads.size(), 8u);
}

// A failed sync ends the run while the syncs of the later matches are
// under way in the pool, slow: no copy is closed, and its descriptor's
// number taken again, before its sync has returned.
TEST(SyncsInFlight, ARunThatEndsWaitsForTheSyncsUnderWay) {
    const Folder folder = Folder::ofMatches(48);
    TempDir logs, dir;
    folder.lay(dir);
    FaultRule failed;
    failed.call = "fsync";
    failed.error = EIO;
    failed.anyThread = true;
    failed.target = "size=" + std::to_string(folder.matches[0].compacted.size());
    const RunResult run =
        withFaults(logs.at("calls.log"), {failed, slowSyncs(200)}, KTFCOMP_FAULTS_PATH, {"*"}, dir.path);
    EXPECT_EQ(run.output, Banner + "Error: could not write m00.ktf.");
    EXPECT_EQ(run.status, 1);
    Expect e{std::vector<Reach>(folder.matches.size(), Reach::NotYet), false, false};
    EXPECT_EQ(violation(folder, snapshot(dir.path), e), "");
    for (const LoggedCall &call : loggedCalls(readFile(logs.at("calls.log"))))
        if (call.call == "fsync") {
            EXPECT_TRUE(call.line.find(") = 0") != std::string::npos || faultMet({call}) == 0) << call.line;
        }
}

} // namespace

namespace {

// A request to end the run right after the first match's sync is handed to
// the pool, whose first thread has only just been made: the run takes the
// sync back before that thread starts it (mostly), or waits for it, before
// the copy goes; no sync is made of a file that the run let go, and nothing
// is changed. A few rounds, as the thread's start decides which.
TEST(SyncsInFlight, AnInterruptRightAfterTheFirstSyncIsHandedOn) {
    const Folder folder;
    TempDir logs;
    const std::string log = logs.at("calls.log");
    std::vector<Step> steps;
    {
        TempDir dir;
        folder.lay(dir);
        ASSERT_EQ(logged(log, {}, dir.path).status, 0);
        steps = stepsOf(readFile(log));
    }
    std::size_t next = 0;
    while (next < steps.size() &&
           !(steps[next].call == "open" && steps[next].line.find("\"" + folder.matches[1].name + "\"") != std::string::npos))
        ++next;
    ASSERT_LT(next, steps.size());
    ASSERT_GT(next, 0u);
    FaultRule rule;
    rule.call = steps[next - 1].call;
    rule.k = steps[next - 1].k;
    rule.action = FaultAction::Interrupt;
    SCOPED_TRACE(steps[next - 1].line + " -> " + faultWord(rule));
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        folder.lay(dir);
        const RunResult run = logged(log, {rule}, dir.path);
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.status, 128 + 2);
        Expect e{std::vector<Reach>(folder.matches.size(), Reach::NotYet), false, false};
        EXPECT_EQ(violation(folder, snapshot(dir.path), e), "");
        for (const LoggedCall &call : loggedCalls(readFile(log)))
            if (call.call == "fsync") {
                EXPECT_NE(call.line.find(") = 0"), std::string::npos) << call.line;
            }
    }
}

} // namespace
