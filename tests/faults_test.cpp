// SPDX-License-Identifier: MIT
// ktfcomp under faults. strace makes each step of a run fail in turn, once
// with an error returned to the program and once with the program killed
// there, in a fresh folder of several matches; then the same run is made
// again without a fault. After each run no match may have lost a byte:
// its own name holds its original (its older backup, if it had one, still
// there or replaced by the original), or its compaction with the original
// under the backup name. The name is never empty, and a failure says what
// failed, of the match that it names.
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "tests/support/posix_support.h"
#include "tests/support/tracing.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ktfcomp_cases::Banner;

// The calls that strace names otherwise on some machines: 32-bit x86's C
// library examines files with statx (for sizes and times of 64 bits) and
// gives them away with fchown32 (for ids of 32 bits).
#if defined(__i386__)
const std::string StatCall = "statx";
const std::string ChownCall = "fchown32";
#else
const std::string StatCall = "newfstatat";
const std::string ChownCall = "fchown";
#endif

// An examination of an open file of `size` bytes, as strace shows it.
std::string openFileOf(std::size_t size) {
#if defined(__i386__)
    return "AT_EMPTY_PATH.*stx_size=" + std::to_string(size) + ",";
#else
    return "st_size=" + std::to_string(size) + ", .*AT_EMPTY_PATH";
#endif
}

// Every call by which the program touches its files, and those of the
// directory listing.
const std::string Traced = "openat,getdents64," + StatCall + ",flock,pread64,write,copy_file_range," + ChownCall +
                           ",flistxattr,fgetxattr,fchmod,fsync,close,linkat,renameat2,unlink";

// A match of the run and the bytes that may lie under its two names.
struct Match {
    std::string name;
    std::string backup;
    std::string original;
    std::string compacted;
    std::string older; // its older backup, or empty for none
};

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
        Files files = others;
        for (const Match &m : matches) {
            files[m.name] = m.original;
            if (!m.older.empty())
                files[m.backup] = m.older;
        }
        ::lay(dir, files);
        // A copy is given its match's group only where it has another
        // group than a new file's: as root, the last match has one.
        if (geteuid() == 0 && !matches.empty()) {
            EXPECT_EQ(chown(dir.at(matches.back().name).c_str(), static_cast<uid_t>(-1), 1), 0);
        }
    }
};

// One traced call of a run: the k-th call of its name, and the strace line.
using Step = TracedCall;

// The calls of a strace log from the program's first look at its folder on
// (what the loader does before is no step of the run).
std::vector<Step> stepsOf(const std::string &log) {
    static const std::regex relativeOpen(R"(^openat\(AT_FDCWD, "[^/])");
    std::vector<Step> steps = callsOf(log);
    if (steps.empty())
        return steps;
    steps = mainThreadCalls(steps);
    std::size_t first = 0;
    while (first < steps.size() && !std::regex_search(steps[first].line, relativeOpen))
        ++first;
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(first));
    return steps;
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

std::vector<Span> spansOf(const Folder &folder, const std::vector<Step> &steps) {
    std::vector<Span> spans(folder.matches.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t m = 0; m < folder.matches.size(); ++m) {
            const Match &match = folder.matches[m];
            if (steps[i].call == "openat" && steps[i].line.find("\"" + match.name + "\"") != std::string::npos &&
                spans[m].held == SIZE_MAX)
                spans[m].held = i;
            if (steps[i].line.find("\"" + match.backup + "\"") != std::string::npos && spans[m].first == SIZE_MAX)
                spans[m].first = i;
            // The exchange of the copy with the match, then the removal of
            // the original's temporary name that came out of it.
            if (steps[i].call == "renameat2" && steps[i].line.find("RENAME_EXCHANGE") != std::string::npos &&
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

bool isTemporary(const std::string &name) { return name.rfind(".ktfcomp-", 0) == 0; }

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

// The states that a folder may be in; empty when it is one of them, else
// what is wrong.
std::string violation(const Folder &folder, const Files &files, const Expect &e) {
    std::ostringstream wrong;
    Files rest = files;
    for (std::size_t i = 0; i < folder.matches.size(); ++i) {
        const Match &m = folder.matches[i];
        const auto own = files.find(m.name);
        const auto bak = files.find(m.backup);
        const bool hasOwn = own != files.end();
        const bool hasBak = bak != files.end();
        rest.erase(m.name);
        rest.erase(m.backup);
        const bool untouched =
            hasOwn && own->second == m.original && (m.older.empty() ? !hasBak : hasBak && bak->second == m.older);
        // An older backup is only ever replaced by the original.
        const bool original = untouched || (hasOwn && own->second == m.original && hasBak && bak->second == m.original);
        const bool compacted = hasOwn && own->second == m.compacted && hasBak &&
                               (bak->second == m.original || (e.afterRerun && bak->second == m.compacted));
        switch (e.reach[i]) {
        case Reach::NotYet:
            if (!untouched)
                wrong << m.name << " was not reached but changed; ";
            break;
        case Reach::Done:
            if (!compacted)
                wrong << m.name << " was done but does not hold its compaction; ";
            break;
        case Reach::Touched:
            if (!original && !compacted)
                wrong << m.name << " holds neither its original nor its compaction under its own name; ";
            break;
        }
    }
    for (const auto &file : folder.others) {
        const auto found = rest.find(file.first);
        if (found == rest.end() || found->second != file.second)
            wrong << file.first << " changed; ";
        rest.erase(file.first);
    }
    for (const auto &file : rest)
        if (!isTemporary(file.first) || !e.temporaryAllowed)
            wrong << "unexpected file " << file.first << "; ";
    return wrong.str();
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

// A run of ktfcomp on every match of the folder, tracing its every step.
RunResult traced(const std::string &log, const std::vector<std::string> &inject, const std::string &directory) {
    return tracedProgram(log, Traced, inject, KTFCOMP_PATH, {"*"}, directory);
}

// A fault at a step: an errno returned to the program, SIGKILL, or a
// request to end the run (SIGINT, as from Ctrl-C).
struct Fault {
    std::string errorName; // empty for a signal
    bool fallback;         // the program must take another way and succeed
    std::string signal = "KILL";
};

// The steps of the run without a fault, traced; none when that run fails.
std::vector<Step> faultFreeSteps(const Folder &folder, const std::string &log) {
    TempDir dir;
    folder.lay(dir);
    const RunResult run = traced(log, {}, dir.path);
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
        if (!noTracing().empty())
            GTEST_SKIP() << noTracing();
        steps = faultFreeSteps(folder, log);
        ASSERT_FALSE(steps.empty());
    }

    UnderTrace underTrace;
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
    std::vector<std::string> kinds = {"openat",     "getdents64", "flock",  "pread64", "write",  "copy_file_range",
                                      "flistxattr", "fgetxattr",  "fchmod", "close",   "linkat", "renameat2",
                                      "unlink",     StatCall};
    if (geteuid() == 0)
        kinds.push_back(ChownCall);
    for (const std::string &call : kinds) {
        bool found = false;
        for (const Step &s : steps)
            found = found || s.call == call;
        EXPECT_TRUE(found) << call << " is not among the steps of the run";
    }

    int rows = 0;
    std::vector<Fault> faults = {{"ENOSPC", false}, {"EIO", false}, {"EACCES", false}, {"EFBIG", false},
                                 {"", false},       {"", false, "INT"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        // strace counts each thread's calls apart, and the copies are
        // synced in threads of their own, where a rule for the k-th sync
        // would meet several: the syncs have a table of their own.
        if (step.call == "fsync")
            continue;
        std::vector<Fault> here = faults;
        // Where the system cannot do a thing this way, the program does it
        // another way.
        if (step.call == "copy_file_range") {
            here.push_back({"EXDEV", true});
            here.push_back({"EINVAL", true});
        }
        if (step.call == "renameat2" && step.line.find("RENAME_EXCHANGE") != std::string::npos)
            here.push_back({"EINVAL", true});
        // A link by the descriptor that the mount refuses, or a file system
        // without hard links.
        if (step.call == "linkat") {
            here.push_back({"EXDEV", true});
            here.push_back({"EPERM", true});
        }
        // A file system that stores no owners.
        if (step.call == ChownCall)
            here.push_back({"EPERM", true});
        // Another run holds the file.
        const bool held = step.call == "flock" && i > 0 && steps[i - 1].call == "openat" &&
                          steps[i - 1].line.find("O_CREAT") == std::string::npos;
        if (held)
            here.push_back({"EAGAIN", false});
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
            const bool signal = fault.errorName.empty();
            const bool kill = signal && fault.signal == "KILL";
            const bool interrupt = signal && !kill;
            ++rows;
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.line.substr(0, 90) + " -> " +
                         (signal ? "SIG" + fault.signal : fault.errorName));
            TempDir dir;
            folder.lay(dir);
            const std::string rule = "inject=" + step.call + ":" +
                                     (signal ? "signal=" + fault.signal : "error=" + fault.errorName) +
                                     ":when=" + std::to_string(step.k);
            const RunResult run = traced(log, {rule}, dir.path);
            // The fault must have met the step it was meant for.
            const std::vector<Step> met = stepsOf(readFile(log));
            std::size_t at = met.size();
            for (std::size_t j = 0; j < met.size() && at == met.size(); ++j)
                if (met[j].line.find("(INJECTED)") != std::string::npos)
                    at = j;
            if (kill) {
                EXPECT_EQ(run.status, 128 + 9);
                at = met.empty() ? 0 : met.size() - 1;
            }
            if (interrupt) {
                // The request is answered by the program, not by its death,
                // and it came right after the step.
                EXPECT_EQ(run.status, 128 + 2);
                EXPECT_EQ(run.output, Banner);
                const std::string trace = readFile(log);
                const std::size_t delivered = trace.find("--- SIGINT");
                ASSERT_NE(delivered, std::string::npos) << "no SIGINT was delivered";
                at = stepsOf(trace.substr(0, delivered)).size() - 1;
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
                if (held && fault.errorName == "EAGAIN") {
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

// The copies of a run are synced together in threads of their own: a fault
// in the sync of the k-th of twelve matches in flight, in the sync of every
// copy, or in the folder's sync at the end. A failed sync ends the run as
// one after the other would (the matches before it compacted, those after
// it untouched, its message); a kill or an interrupt leaves every match
// from the k-th on untouched, and those before it whole.
TEST(SyncsInFlight, AFaultInTheSyncOfTheKthFileLeavesTheFilesAfterItUntouched) {
    if (!emulator().empty())
        GTEST_SKIP() << "the programs run under an emulator, where a preloaded library would not reach their calls";
    const Folder folder = Folder::ofMatches(12);
    const std::size_t last = folder.matches.size() - 1;
    struct Row {
        std::size_t k; // the match whose sync fails, or SIZE_MAX for the folder's
        bool every;    // the sync of every copy fails
        std::string what;
    };
    // The first row tells whether the library reaches the program's calls.
    const std::vector<Row> rows = {
        {0, true, "5"},  {0, false, "5"},  {5, false, "5"},  {last, false, "5"}, {5, false, "28"},
        {0, false, "KILL"}, {5, false, "KILL"}, {last, false, "KILL"},
        {0, false, "INT"}, {5, false, "INT"}, {last, false, "INT"},
        {SIZE_MAX, false, "5"}, {SIZE_MAX, false, "KILL"}, {SIZE_MAX, false, "INT"},
    };
    TempDir logs;
    const std::string log = logs.at("faults.log");
    // The programs that the test starts get the library; the test itself
    // does not.
    struct Preloaded {
        Preloaded() { setenv("LD_PRELOAD", SYNCFAULT_PATH, 1); }
        ~Preloaded() {
            unsetenv("LD_PRELOAD");
            unsetenv("KTF_SYNC_FAULT");
            unsetenv("KTF_SYNC_FAULT_LOG");
        }
    } preloaded;
    for (const Row &row : rows) {
        const bool toFolder = row.k == SIZE_MAX;
        const std::string which =
            toFolder ? "folder" : row.every ? "every" : std::to_string(folder.matches[row.k].compacted.size());
        SCOPED_TRACE("the sync of " + (toFolder ? "the folder" : row.every ? "every copy" : folder.matches[row.k].name) +
                     " -> " + row.what);
        TempDir dir;
        folder.lay(dir);
        std::filesystem::remove(log);
        setenv("KTF_SYNC_FAULT", (which + " " + row.what).c_str(), 1);
        setenv("KTF_SYNC_FAULT_LOG", log.c_str(), 1);
        const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
        unsetenv("KTF_SYNC_FAULT");
        // No line, not even the file, where the library never came in.
        const std::string hits = std::filesystem::exists(log) ? readFile(log) : std::string();
        if (hits.empty() && row.every)
            GTEST_SKIP() << "the program is linked statically: no preloaded library reaches its calls";
        ASSERT_NE(hits, "") << "the fault met no sync";
        if (!row.every) {
            EXPECT_EQ(hits, (toFolder ? "folder" : "size " + which) + "\n");
        }
        const bool kill = row.what == "KILL";
        const bool interrupt = row.what == "INT";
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

// Past a file-size limit the system refuses a write with EFBIG: a limit at
// each write of the run.
TEST_F(ARunOfThreeMatches, AFileSizeLimitAtEveryWrite) {
    // The size of the temporary file before each of its writes, and one
    // byte more, so that the limit falls inside that write.
    std::set<std::uint64_t> limits;
    static const std::regex written(R"(^(?:write|copy_file_range)\(.* = (\d+)$)");
    static const std::regex created(R"(^openat\(.*ktfcomp-.*O_CREAT)");
    std::uint64_t size = 0;
    for (const Step &s : steps) {
        std::smatch m;
        if (std::regex_search(s.line, created))
            size = 0;
        if ((s.call == "write" && s.line.rfind("write(1,", 0) != 0) || s.call == "copy_file_range") {
            if (std::regex_search(s.line, m, written)) {
                limits.insert(size + 1);
                size += std::stoull(m[1]);
            }
        }
    }
    ASSERT_GE(limits.size(), 4u);
    for (const std::uint64_t limit : limits) {
        SCOPED_TRACE("file-size limit " + std::to_string(limit));
        TempDir dir;
        folder.lay(dir);
        RunOptions options;
        options.fileSizeLimit = limit;
        const RunResult run = runProgram(KTFCOMP_PATH, {"*"}, dir.path, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("Error: could not write "), std::string::npos) << run.output;
        Expect e{std::vector<Reach>(folder.matches.size(), Reach::Touched), false, false};
        EXPECT_EQ(violation(folder, snapshot(dir.path), e), "");
        const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
        EXPECT_EQ(rerun.status, 0);
        EXPECT_EQ(allCompacted(folder, snapshot(dir.path), true), "");
    }
}

// A symbolic link among the matches is neither examined nor followed: no
// call of the run names it, its target stays as it was, and the file
// beside it is compacted.
TEST(Faults, ASymbolicLinkIsNeverExaminedNorFollowed) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs, dir;
    const std::string log = logs.at("trace.log");
    const std::string target = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    writeFile(dir.at("a.ktf"), target);
    writeFile(dir.at("target.dat"), target);
    ASSERT_EQ(symlink("target.dat", dir.at("link.ktf").c_str()), 0);
    const RunResult run = traced(log, {}, dir.path);
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.status, 0);
    std::string named;
    for (const TracedCall &call : stepsOf(readFile(log)))
        if (call.line.find("link.ktf") != std::string::npos || call.line.find("link.BAK") != std::string::npos)
            named += call.line + "\n";
    EXPECT_EQ(named, "");
    const std::string compacted = ktf({obj(3, 2, "live")});
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", target}, {"a.ktf", compacted}, {"target.dat", target}}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.at("link.ktf")));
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
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs, dir;
    const std::string file = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    writeFile(dir.at("t.ktf"), file);
    const RunResult run =
        tracedProgram(logs.at("trace.log"), "linkat,renameat2",
                      {"inject=linkat:error=EPERM", "inject=renameat2:error=EEXIST:when=2+"}, KTFCOMP_PATH, {"t"},
                      dir.path);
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
    std::string call;  // the call to fail: the first one of its name whose line matches `which`
    std::string which; // a regular expression
    bool onwards;      // that call and every later one of its name, as for a call the program retries
    std::string error;
    std::string output;
    int status;
    int nth = 1; // the nth call of its name whose line holds `which`
};

TEST(Faults, AFailedCallGivesItsOwnMessage) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs;
    const std::string log = logs.at("trace.log");
    const std::string file = ktf({obj(255, 1, "x"), obj(3, 2, "live")});
    const Files folder = {{"sub/", ""}, {"sub/t.ktf", file}};
    const MessageCase cases[] = {
        // A read that fails at a file's first bytes is a read error, not a
        // file of another kind.
        {"the first read, ktfcomp", KTFCOMP_PATH, {"sub/t"}, "pread64", "", false, "EIO",
         "Error: could not read SUB/t.ktf.", 1},
        {"the first read, ktfinfo", KTFINFO_PATH, {"-l", "sub/t"}, "pread64", "", false, "EIO",
         "Error: could not read file 'SUB/T.KTF'.", 1},
        // Under whatever name it tries.
        {"the temporary file cannot be created", KTFCOMP_PATH, {"sub/t"}, "openat", "O_CREAT", true, "EACCES",
         "Error: could not open SUB/t.ktf.", 1},
        // An I/O error on the look at the opened file, which gives its
        // size, is no lack of memory: ktfcomp looks once, at the open;
        // ktfinfo a second time for the size.
        {"the file's size, ktfcomp", KTFCOMP_PATH, {"sub/t"}, StatCall, openFileOf(file.size()), false, "EIO",
         "Error: could not open SUB/t.ktf.", 1, 1},
        {"the file's size, ktfinfo", KTFINFO_PATH, {"-l", "sub/t"}, StatCall, openFileOf(file.size()), false, "EIO",
         "Error: could not read file 'SUB/T.KTF'.", 1, 2},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The steps begin at the first open of a name in the folder.
        const std::string calls = c.call == "openat" ? c.call : "openat," + c.call;
        const auto run = [&](const std::vector<std::string> &inject, const std::string &directory) {
            return tracedProgram(log, calls, inject, c.program, c.arguments, directory);
        };
        int k = 0;
        {
            TempDir dir;
            lay(dir, folder);
            ASSERT_EQ(run({}, dir.path).status, 0);
            k = callNumber(stepsOf(readFile(log)), c.call, c.which, c.nth);
        }
        ASSERT_NE(k, 0) << "the program made no such call";
        TempDir dir;
        lay(dir, folder);
        const std::string rule =
            "inject=" + c.call + ":error=" + c.error + ":when=" + std::to_string(k) + (c.onwards ? "+" : "");
        const RunResult result = run({rule}, dir.path);
        const std::string &banner = c.program == std::string(KTFCOMP_PATH) ? Banner : ktfinfo_cases::Banner;
        EXPECT_EQ(result.output, banner + c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(snapshot(dir.path), filesOnly(folder));
    }
}

} // namespace
