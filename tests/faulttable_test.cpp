// SPDX-License-Identifier: MIT
// The fault table on Windows: each call of the platform layer's table in a
// ktfcomp run of three matches fails in turn with the system's codes for a
// full disk, an I/O error and a denied access, or the program ends there;
// then the same run is made again without a fault. After each run no match
// has lost a byte: its own name holds its original (its older backup, if
// it had one, still there or replaced by the original) or its compaction
// with the original under the backup name; a failure says what failed, of
// a match of the run; the rerun compacts every match and clears what an
// abrupt end left. The syncs of twelve matches in flight have their rows
// too. (POSIX systems run the stricter table of faults_test.cpp, which
// also knows which match each call belongs to.)
#include "tests/ktfcomp_cases.h"
#include "tests/support/faultinjection.h"
#include "tests/support/matches.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <set>

// A kind of fault by its name, in the tests' names and messages.
void PrintTo(const FaultKind &kind, std::ostream *out) { *out << kind.name; }

namespace {

using ktfcomp_cases::Banner;

// Three matches as in faults_test.cpp, the second with an older backup and
// large enough for several reads and writes, and a file that is no match.
std::vector<Match> threeMatches() {
    const std::string prod = obj(1, 1, producer("Tiler", "1.0", "made for the fault table"));
    const std::string tiles = obj(2, 2, tileData("Font", 8, 8, 2, fill(128, 1)));
    const std::string b1 = obj(3, 1, fill(20000, 11));
    const std::string b2 = obj(3, 3, fill(70000, 13));
    return {
        {"a.ktf", "a.BAK", ktf({prod, obj(255, 9, fill(300, 2)), tiles}), ktf({prod, tiles}), ""},
        {"b.ktf", "b.BAK", ktf({b1, obj(255, 2, fill(30000, 12)), b2}), ktf({b1, b2}), "an older backup of b"},
        {"c.ktf", "c.BAK", ktf({obj(255, 1, "x"), obj(4, 3, tileExport("FONT"))}), ktf({obj(4, 3, tileExport("FONT"))}),
         ""},
    };
}

const Files Others = {{"notes.txt", "not a match"}};

void layMatches(const TempDir &dir, const std::vector<Match> &matches) {
    Files files = folderBefore(matches);
    files.insert(Others.begin(), Others.end());
    lay(dir, files);
}

// How far the run got with a match: the ending that the rule of matches.h
// allows states after.
enum class Reach { NotYet, Touched, Done };

// Empty when the folder is in one of the states that `reach` allows for
// each match; else what is wrong.
std::string violation(const std::vector<Match> &matches, const Files &files, const std::vector<Reach> &reach,
                      bool temporaryAllowed, bool afterRerun) {
    Expected expected{{}, temporaryAllowed, afterRerun};
    for (const Reach r : reach)
        expected.endings.push_back(r == Reach::NotYet ? Ending::Refused : r == Reach::Done ? Ending::Done : Ending::CutShort);
    return wrongIn(files, matches, expected, Others);
}

// A run of ktfcomp on every match, with `rules`, its calls logged.
RunResult withFaults(const std::string &log, const std::vector<FaultRule> &rules, const std::string &directory,
                     const std::vector<std::string> &arguments = {"*"}) {
    std::string words;
    for (const FaultRule &rule : rules)
        words += (words.empty() ? "" : ";") + faultWord(rule);
    setProgramEnvironment(FaultsVariable, words);
    setProgramEnvironment(CallsLogVariable, log);
    const RunResult run = runProgram(KTFCOMP_FAULTS_PATH, arguments, directory);
    setProgramEnvironment(FaultsVariable, "");
    setProgramEnvironment(CallsLogVariable, "");
    return run;
}

bool metByRule(const LoggedCall &call) {
    for (const std::string mark : {"(INJECTED)", "(KILLED)", "(INTERRUPTED)"})
        if (call.line.size() > mark.size() && call.line.compare(call.line.size() - mark.size(), mark.size(), mark) == 0)
            return true;
    return false;
}

std::vector<LoggedCall> mainThreadCalls(const std::string &log) {
    std::vector<LoggedCall> calls;
    for (const LoggedCall &call : loggedCalls(readFile(log)))
        if (call.thread == 0)
            calls.push_back(call);
    return calls;
}

// The messages that a failure of a match of the run may give, with their
// statuses; a failure after the last match names the folder.
bool allowedFailure(const std::vector<Match> &matches, const std::string &message, int status) {
    if (message.rfind(consoleText("Error: could not write "), 0) == 0 && status == 1)
        return true;
    for (const Match &m : matches) {
        const std::map<std::string, int> allowed = {
            {"Error: could not find file(s).", 1},
            {"Error: cound not backup " + m.name + ".", 255},
            {"Error: could not open " + m.name + ".", 1},
            {"Error: could not read " + m.name + ".", 1},
            {"Error: could not keep the owner of " + m.name + ".", 1},
        };
        for (const auto &entry : allowed)
            if (consoleText(entry.first) == message)
                return entry.second == status;
    }
    return false;
}

// The faults of the table (faultKinds), each a test of its own, so that
// they run side by side. An interrupt is Ctrl-C on the program's console
// right before the call: the run ends as the user asked, with 130 and no
// message.
class EveryCallOfARun : public ::testing::TestWithParam<FaultKind> {};

TEST_P(EveryCallOfARun, FailsOrEndsItAndNothingIsLost) {
    const std::vector<Match> matches = threeMatches();
    TempDir logs;
    const std::string log = logs.at("calls.log");
    std::vector<LoggedCall> steps;
    {
        TempDir dir;
        layMatches(dir, matches);
        const RunResult run = withFaults(log, {}, dir.path);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(violation(matches, snapshot(dir.path), std::vector<Reach>(3, Reach::Done), false, false), "");
        steps = mainThreadCalls(log);
    }
    ASSERT_FALSE(steps.empty()) << "the program logged no call";
    std::set<std::string> kinds;
    for (const LoggedCall &step : steps)
        kinds.insert(step.call);
    for (const char *kind : {"CreateFileW", "ReadFile", "WriteFile", "LockFileEx", "NtSetInformationFile",
                                    "GetSecurityInfo", "FindFirstFileExW", "FlushFileBuffers", "CloseHandle"})
        EXPECT_EQ(kinds.count(kind), 1u) << kind << " is not among the steps of the run";
    // Standard output gets the banner before the program looks at a file.
    std::size_t firstLook = 0;
    while (firstLook < steps.size() && steps[firstLook].call == "WriteFile")
        ++firstLook;

    const FaultKind kind = GetParam();
    int rows = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const LoggedCall &step = steps[i];
        FaultRule rule;
        rule.call = step.call;
        rule.k = step.k;
        rule.action = kind.action;
        rule.error = kind.error;
        {
            ++rows;
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.line + " -> " + faultWord(rule));
            TempDir dir;
            layMatches(dir, matches);
            const RunResult run = withFaults(log, {rule}, dir.path);
            const std::vector<LoggedCall> met = mainThreadCalls(log);
            std::size_t at = 0;
            while (at < met.size() && !metByRule(met[at]))
                ++at;
            // The syncs in flight may change the order of the main
            // thread's calls a little, never which call a rule meets.
            ASSERT_LT(at, met.size()) << "the fault met no call";
            ASSERT_EQ(met[at].call, step.call);
            ASSERT_EQ(met[at].k, step.k);
            const bool killed = rule.action == FaultAction::Kill;
            if (killed) {
                EXPECT_EQ(run.status, 128 + 9);
            } else if (rule.action == FaultAction::Interrupt) {
                EXPECT_EQ(run.status, 128 + 2);
                EXPECT_EQ(run.output, consoleText(Banner));
            } else if (at < firstLook) {
                // Standard output itself failed: the status says so.
                EXPECT_NE(run.status, 0);
            } else if (run.status != 0) {
                ASSERT_EQ(run.output.rfind(consoleText(Banner), 0), 0u) << run.output;
                EXPECT_TRUE(allowedFailure(matches, run.output.substr(consoleText(Banner).size()), run.status))
                    << run.output;
            } else {
                EXPECT_EQ(run.output, consoleText(Banner));
            }
            // An abrupt end, or a temporary name that could not be removed,
            // leaves a temporary file for the next run to clear.
            const bool interrupted = rule.action == FaultAction::Interrupt;
            const bool leftOver = killed || (run.status == 0 && !interrupted) || step.call == "CloseHandle" ||
                                  step.call == "NtSetInformationFile" || step.call == "DeleteFileW";
            const Files after = snapshot(dir.path);
            EXPECT_EQ(violation(matches, after, std::vector<Reach>(3, Reach::Touched), leftOver, false), "")
                << run.output << namesAndSizes(after);
            if (run.status == 0 && !killed) {
                EXPECT_EQ(violation(matches, after, std::vector<Reach>(3, Reach::Done), true, false), "")
                    << "success reported";
            }
            // A run that ended as asked leaves each match whole and nothing
            // else, as a rerun finds every folder after a run: the rerun is
            // left to the other faults, for the time under Wine.
            if (interrupted)
                continue;
            const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
            EXPECT_EQ(rerun.status, 0) << rerun.output;
            EXPECT_EQ(violation(matches, snapshot(dir.path), std::vector<Reach>(3, Reach::Done), false, true), "");
        }
    }
    std::printf("%zu steps, %d faulted runs\n", steps.size(), rows);
}

std::string kindName(const ::testing::TestParamInfo<FaultKind> &kind) { return kind.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, EveryCallOfARun, ::testing::ValuesIn(faultKinds()), kindName);

// A fault in the sync of the k-th of twelve copies in flight, or in the
// folder's sync: a failure ends the run as one after the other would, an
// abrupt end leaves every match from the k-th on untouched.
TEST(FaultTable, AFaultInTheSyncOfTheKthFileLeavesTheFilesAfterItUntouched) {
    const std::vector<Match> matches = manyMatches(12, 3);
    const std::size_t last = matches.size() - 1;
    TempDir logs;
    const std::string log = logs.at("calls.log");
    for (const std::size_t k : {std::size_t{0}, std::size_t{5}, last, SIZE_MAX}) {
        for (const FaultAction action : {FaultAction::Fail, FaultAction::Kill}) {
            const bool toFolder = k == SIZE_MAX;
            FaultRule rule;
            rule.call = "FlushFileBuffers";
            rule.action = action;
            rule.error = faultError("InputOutput");
            rule.anyThread = true;
            rule.target = toFolder ? "folder" : "size=" + std::to_string(matches[k].compacted.size());
            SCOPED_TRACE(faultWord(rule));
            TempDir dir;
            layMatches(dir, matches);
            const RunResult run = withFaults(log, {rule}, dir.path);
            std::size_t hits = 0;
            for (const LoggedCall &call : loggedCalls(readFile(log)))
                hits += metByRule(call) ? 1u : 0u;
            ASSERT_EQ(hits, 1u) << "the fault met no sync";
            const bool killed = action == FaultAction::Kill;
            std::vector<Reach> reach(matches.size(), Reach::Done);
            for (std::size_t m = 0; m < matches.size() && !toFolder; ++m)
                reach[m] = m >= k ? Reach::NotYet : killed ? Reach::Touched : Reach::Done;
            EXPECT_EQ(violation(matches, snapshot(dir.path), reach, killed, false), "") << run.output;
            if (killed) {
                EXPECT_EQ(run.status, 128 + 9);
            } else {
                EXPECT_EQ(run.status, 1);
                if (!toFolder) {
                    EXPECT_EQ(run.output, consoleText(Banner + "Error: could not write " + matches[k].name + "."));
                }
            }
            const RunResult rerun = runProgram(KTFCOMP_PATH, {"*"}, dir.path);
            EXPECT_EQ(rerun.status, 0) << rerun.output;
            EXPECT_EQ(violation(matches, snapshot(dir.path), std::vector<Reach>(matches.size(), Reach::Done), false,
                                true),
                      "");
        }
    }
}

// Another program at each match's hold: its open of the file shares less
// than the hold asks for (a sharing violation, for a moment or for good),
// it holds the byte that runs lock, or the open is refused. For a moment
// the run waits and compacts; else the match and those after it stay as
// they were, with the message of a file held by another program (255) or
// of a file that could not be opened (1).
TEST(FaultTable, AnotherProgramAtEachHold) {
    const std::vector<Match> matches = threeMatches();
    struct Refusal {
        const char *name;
        const char *call;
        bool onwards;
        DWORD error;
        std::string message; // with the match's name and "." after it; empty for none
        int status;
    };
    const Refusal refusals[] = {
        {"shared less, for a moment", "CreateFileW", false, ERROR_SHARING_VIOLATION, "", 0},
        {"shared less", "CreateFileW", true, ERROR_SHARING_VIOLATION, "Error: cound not backup ", 255},
        {"its byte locked", "LockFileEx", false, ERROR_LOCK_VIOLATION, "Error: cound not backup ", 255},
        {"access denied", "CreateFileW", true, ERROR_ACCESS_DENIED, "Error: could not open ", 1},
    };
    TempDir logs;
    for (std::size_t m = 0; m < matches.size(); ++m) {
        for (const Refusal &refusal : refusals) {
            FaultRule rule;
            rule.call = refusal.call;
            rule.onwards = refusal.onwards;
            rule.error = static_cast<int>(refusal.error);
            rule.target = rule.call == "LockFileEx" ? "size=" + std::to_string(matches[m].original.size())
                                                    : "name=" + matches[m].name;
            SCOPED_TRACE(matches[m].name + ", " + refusal.name + ": " + faultWord(rule));
            TempDir dir;
            layMatches(dir, matches);
            const RunResult run = withFaults(logs.at("calls.log"), {rule}, dir.path);
            std::vector<Reach> reach(matches.size(), Reach::Done);
            if (refusal.status != 0) {
                EXPECT_EQ(run.output, consoleText(Banner + refusal.message + matches[m].name + "."));
                for (std::size_t i = m; i < matches.size(); ++i)
                    reach[i] = Reach::NotYet;
            } else {
                EXPECT_EQ(run.output, consoleText(Banner));
            }
            EXPECT_EQ(run.status, refusal.status);
            EXPECT_EQ(violation(matches, snapshot(dir.path), reach, false, false), "");
        }
    }
}

// The copy buffer that the system does not give, at the second match: the
// run says so and ends there, every later argument untouched.
TEST(FaultTable, TheCopyBufferRefusedEndsTheRun) {
    const std::vector<Match> matches = threeMatches();
    FaultRule buffer;
    buffer.call = AllocationCall;
    buffer.k = 2;
    buffer.target = "size=16384";
    TempDir logs;
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"*"}, std::vector<std::string>{"a", "b", "c"}}) {
        SCOPED_TRACE(arguments.size() == 1 ? "a pattern" : "each match its own argument");
        TempDir dir;
        layMatches(dir, matches);
        const RunResult run = withFaults(logs.at("calls.log"), {buffer}, dir.path, arguments);
        EXPECT_EQ(run.output, consoleText(Banner + "Error: not enough memory (16384 bytes requested)"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(violation(matches, snapshot(dir.path), {Reach::Done, Reach::NotYet, Reach::NotYet}, false, false),
                  "");
    }
}

} // namespace
