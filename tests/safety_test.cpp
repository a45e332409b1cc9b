// SPDX-License-Identifier: MIT
// ktfcomp where more than one process has a say: runs at once over one
// folder, a standard output that nobody reads, limits on memory and on
// open files, a FIFO in a file's place; and both programs' names and text
// fields on a terminal. (Requests to end a run are rows of
// transaction_test.cpp's signals.) After each, no match may have lost a byte.
#include "tests/ktfcomp_cases.h"
#include "tests/ktfinfo_cases.h"
#include "tests/support/posix_support.h"
#include "tests/support/tracing.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KTF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KTF_SANITIZED 1
#endif
#endif

namespace {

using namespace ktfcomp_cases;

// Standard output that nobody reads any more: a failed write, status 1,
// not the end of the program by SIGPIPE; for ktfcomp, the file compacted.
TEST(Interrupts, AClosedStandardOutputIsAFailedWrite) {
    const std::vector<std::vector<std::string>> runs = {{KTFCOMP_PATH, "t"}, {KTFINFO_PATH, "-l", "t"}};
    for (const std::vector<std::string> &words : runs) {
        SCOPED_TRACE(words[0]);
        TempDir dir;
        writeFile(dir.at("t.ktf"), ktf({Prod, obj(255, 2, "x")}));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        const pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], STDOUT_FILENO);
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            execProgram(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
            _exit(127);
        }
        close(ends[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string expected = words[0] == KTFCOMP_PATH ? ktf({Prod}) : ktf({Prod, obj(255, 2, "x")});
        EXPECT_EQ(readFile(dir.at("t.ktf")), expected);
    }
}

// Runs `program` under a limit of `kib` KiB of address space.
[[maybe_unused]] RunResult limitedRun(std::uint64_t kib, const std::string &program, const std::string &arguments,
                     const std::string &directory) {
    return runProgram("/bin/sh", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " + shellWords(program) + " " + arguments + " 2>/dev/null"},
                      directory);
}

TEST(MemoryLimits, NeitherProgramAbortsAtAnyLimit) {
#if defined(KTF_SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit leaves";
#else
    if (!emulator().empty())
        GTEST_SKIP() << "the programs run under an emulator, which the limit would bind instead";
    const Match m = matchNamed("t", ktf({Prod, obj(255, 2, fill(300, 1)), Tiles, Export, obj(3, 4, fill(100000, 2))}),
                               ktf({Prod, Tiles, Export, obj(3, 4, fill(100000, 2))}));
    struct Program {
        const char *path;
        std::string arguments;
    };
    for (const Program &p : {Program{KTFINFO_PATH, "-f t"}, Program{KTFINFO_PATH, "-l t"}, Program{KTFCOMP_PATH, "t"}}) {
        SCOPED_TRACE(std::string(p.path) + " " + p.arguments);
        TempDir dir;
        // From where the program starts to where it does its work.
        std::uint64_t kib = 1024;
        int started = 0;
        for (; kib < 65536; kib += 16) {
            writeFile(dir.at("t.ktf"), m.original);
            std::filesystem::remove(dir.at("t.BAK"));
            const RunResult run = limitedRun(kib, p.path, p.arguments, dir.path);
            if (run.status == 127 && run.output.empty())
                continue; // the system could not load it
            // A program linked statically has no loader to refuse it: below
            // what the C library needs to start, it dies before it begins,
            // and so does its usage screen.
            if (run.status >= 128 && limitedRun(kib, p.path, "", dir.path).status != 0)
                continue;
            ++started;
            ASSERT_LT(run.status, 128) << "at " << kib << " KiB: " << run.output;
            if (run.status != 0) {
                EXPECT_NE(run.output.find("Error: "), std::string::npos) << "at " << kib << " KiB";
            }
            EXPECT_EQ(wrongIn(snapshot(dir.path), m, {{Ending::Stopped}}), "") << "at " << kib << " KiB";
            if (run.status == 0)
                break;
        }
        EXPECT_GT(started, 0);
        EXPECT_LT(kib, 65536u) << "the program never succeeded";
    }
#endif
}

// ---------------------------------------------------------------------
// A limit on open files: a run keeps as many matches in flight as the
// limit leaves room for, and never more.

// A run of ktfcomp on every match of `directory` with at most `limit` files
// open; under strace, logging every call to `log`, where one is given.
RunResult runWithFileLimit(unsigned limit, const std::string &directory, const std::string &log = "") {
    const std::vector<std::string> words = {"-c", "ulimit -n " + std::to_string(limit) + " && exec " +
                                                      shellWords(KTFCOMP_PATH) + " '*'"};
    if (log.empty())
        return runProgram("/bin/sh", words, directory);
    return tracedProgram(log, "all", {}, "/bin/sh", words, directory);
}

// Every match is compacted within the limit, and not one call of the run
// fails for the lack of a file handle: the window keeps within the limit
// rather than finding it. The limits: room for the widest window, for two
// matches, and for one. An emulator's own files count against the limit
// too, so that there only the first is tried; where strace cannot look at
// the calls, the runs are made all the same and the test is then told
// skipped.
TEST(OpenFileLimits, EveryMatchIsCompactedAndNoCallFindsTheLimit) {
    const std::string untraced = noTracing();
    std::optional<UnderTrace> underTrace;
    if (untraced.empty())
        underTrace.emplace();
    TempDir logs;
    const std::string log = untraced.empty() ? logs.at("trace.log") : "";
    const std::vector<Match> matches = manyMatches(200);
    for (const unsigned limit : {64u, 20u, 10u}) {
        if (!emulator().empty() && limit != 64)
            continue;
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        TempDir dir;
        lay(dir, folderBefore(matches));
        const RunResult run = runWithFileLimit(limit, dir.path, log);
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.status, 0);
        const Files after = snapshot(dir.path);
        EXPECT_TRUE(after == folderAfter(matches)) << namesAndSizes(after);
        if (log.empty())
            continue;
        std::string refused;
        for (const TracedCall &call : callsOf(readFile(log)))
            if (call.line.find(" EMFILE ") != std::string::npos || call.line.find(" ENFILE ") != std::string::npos)
                refused += call.line + "\n";
        EXPECT_EQ(refused, "");
    }
    if (!untraced.empty())
        GTEST_SKIP() << "the runs' calls were not looked at: " << untraced
                     << (emulator().empty() ? "" : "; and only the limit of 64 was tried");
}

// A match that finds no file handle while other matches are in flight
// waits until they are committed, and is then compacted as any other; with
// none in flight, the run fails there. strace makes the open fail.
TEST(OpenFileLimits, AMatchThatFindsNoHandleWaitsForTheMatchesInFlight) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir logs;
    const std::string log = logs.at("trace.log");
    // 100 matches: when m080 comes, the 64 before it are in flight.
    const std::vector<Match> matches = manyMatches(100);
    struct Row {
        const char *name;
        std::string error;
        std::string match; // the match whose open fails
        bool copy;         // the open of its copy, else its own
        std::string output;
        int status;
    };
    const Row rows[] = {
        {"the first match, nothing in flight", "EMFILE", "m000.ktf", false, "Error: could not open m000.ktf.", 1},
        {"a match with matches in flight", "EMFILE", "m080.ktf", false, "", 0},
        {"a match when the system has no handle left", "ENFILE", "m080.ktf", false, "", 0},
        {"the copy of a match with matches in flight", "EMFILE", "m080.ktf", true, "", 0},
    };
    std::vector<TracedCall> opens;
    {
        TempDir dir;
        lay(dir, folderBefore(matches));
        ASSERT_EQ(tracedProgram(log, "openat", {}, KTFCOMP_PATH, {"*"}, dir.path).status, 0);
        opens = mainThreadCalls(callsOf(readFile(log)));
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The k of the match's open, or of the next open that creates a
        // file: its copy.
        int k = 0;
        std::size_t i = 0;
        while (i < opens.size() && opens[i].line.find("\"" + row.match + "\"") == std::string::npos)
            ++i;
        if (row.copy)
            while (i < opens.size() && opens[i].line.find("O_CREAT") == std::string::npos)
                ++i;
        ASSERT_LT(i, opens.size()) << "no such open";
        k = opens[i].k;
        TempDir dir;
        lay(dir, folderBefore(matches));
        const RunResult run = tracedProgram(
            log, "openat", {"inject=openat:error=" + row.error + ":when=" + std::to_string(k)}, KTFCOMP_PATH, {"*"},
            dir.path);
        ASSERT_NE(readFile(log).find(row.error + " (Too many open files"), std::string::npos) << "not injected";
        EXPECT_EQ(run.output, Banner + row.output);
        EXPECT_EQ(run.status, row.status);
        const Files after = snapshot(dir.path);
        EXPECT_TRUE(after == (row.status == 0 ? folderAfter(matches) : folderBefore(matches))) << namesAndSizes(after);
    }
}

TEST(Fifos, AreNoFilesToEitherProgram) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.at("pipe.ktf").c_str(), 0644), 0);
    const RunResult info = runProgram(KTFINFO_PATH, {"-l", "pipe"}, dir.path);
    EXPECT_EQ(info.output, ktfinfo_cases::Banner + "Error: could not open file 'PIPE.KTF'.");
    EXPECT_EQ(info.status, 1);
    const RunResult comp = runProgram(KTFCOMP_PATH, {"pipe"}, dir.path);
    EXPECT_EQ(comp.output, Banner + "Error: could not find file(s).");
    EXPECT_EQ(comp.status, 1);
}

// A FIFO put in a match's place after the folder was listed: strace holds
// the run at its first lock while the swap is made.
TEST(Fifos, AFifoSwappedInForAMatchIsRefusedWithoutWaiting) {
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir dir;
    const std::string a = ktf({Prod, obj(255, 2, "x")});
    writeFile(dir.at("a.ktf"), a);
    writeFile(dir.at("b.ktf"), a);
    std::thread swap([&dir] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::filesystem::remove(dir.at("b.ktf"));
        mkfifo(dir.at("b.ktf").c_str(), 0644);
    });
    const RunResult run =
        tracedProgram("/dev/null", "flock", {"inject=flock:delay_exit=1500000:when=1"}, KTFCOMP_PATH, {"*"}, dir.path);
    swap.join();
    EXPECT_EQ(run.output, Banner + "Error: could not open b.ktf.");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(dir.path), (Files{{"a.BAK", a}, {"a.ktf", ktf({Prod})}}));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.at("b.ktf")));
}

// On a terminal, control characters in names and text fields show as '?';
// into a pipe every byte goes as it is.
TEST(Terminals, ControlCharactersShowAsQuestionMarks) {
    if (findOnPath("script").empty())
        GTEST_SKIP() << "script is not installed";
    TempDir dir;
    const std::string title = "\x1b]0;owned\x07";
    writeFile(dir.at("t.ktf"), ktf({obj(1, 1, producer("Tiler" + title, "1.0", "red \x1b[31m text"))}));
    writeFile(dir.at("e\x1b[2J.ktf"), "not an object file");
    struct Case {
        const char *name;
        std::string program;
        std::string arguments;
        std::string shown; // a part of what the terminal gets
        std::string piped; // the same part through a pipe
    };
    const Case cases[] = {
        {"a producer's name", KTFINFO_PATH, "-b t", "Name    : Tiler?]0;owned?\n", "Name    : Tiler" + title + "\n"},
        {"a producer's info", KTFINFO_PATH, "-f t", "red ?[31m text", "red \x1b[31m text"},
        {"a file name in ktfinfo's message", KTFINFO_PATH, "-b 'e\x1b[2J'", "'E?[2J.KTF' is not",
         "'E\x1b[2J.KTF' is not"},
        {"a file name in ktfcomp's message", KTFCOMP_PATH, "'e\x1b[2J.ktf'", "Error: e?[2J.ktf is not",
         "Error: e\x1b[2J.ktf is not"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = shellWords(c.program) + " " + c.arguments;
        const RunResult terminal = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, dir.path);
        std::string shown;
        for (const char ch : terminal.output)
            if (ch != '\r')
                shown += ch;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        const RunResult piped = runProgram("/bin/sh", {"-c", command}, dir.path);
        EXPECT_NE(piped.output.find(c.piped), std::string::npos) << piped.output;
    }
}

// ktfcomp -v on a terminal that has waited more than a second shows how far
// the run has got on standard error, and erases it at the end; into a file
// or a pipe standard error gets nothing. strace holds the run at its sync.
TEST(Terminals, AProgressLineOnATerminalOnly) {
    if (findOnPath("script").empty())
        GTEST_SKIP() << "script is not installed";
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    const std::string file = ktf({Prod, obj(255, 2, "x")});
    const std::string line = "t.ktf: " + std::to_string(file.size()) + " -> " + std::to_string(file.size() - 9) +
                             " bytes, 1 deleted object\n";
    const std::string command = "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=1600000:when=1 " +
                                shellWords(KTFCOMP_PATH) + " -v t";
    {
        TempDir dir;
        writeFile(dir.at("t.ktf"), file);
        const RunResult terminal = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, dir.path);
        const std::size_t shown = terminal.output.find("\r0 of 1 files: t.ktf");
        ASSERT_NE(shown, std::string::npos) << terminal.output;
        // Erased: the line's length in spaces, then back to its start.
        const std::string erased = "\r" + std::string(std::string("0 of 1 files: t.ktf").size(), ' ') + "\r";
        EXPECT_NE(terminal.output.find(erased, shown), std::string::npos) << terminal.output;
        EXPECT_EQ(readFile(dir.at("t.ktf")), ktf({Prod}));
    }
    TempDir dir;
    writeFile(dir.at("t.ktf"), file);
    const RunResult piped = runProgram("/bin/sh", {"-c", command + " 2>err.txt"}, dir.path);
    EXPECT_EQ(piped.output, Banner + line);
    EXPECT_EQ(readFile(dir.at("err.txt")), "");
}

// What a terminal of `width` columns shows of `text`: its rows, and the
// rows that the terminal had to wrap. Carriage returns, line feeds and
// printable characters are all that the program writes.
struct Screen {
    std::vector<std::string> rows{std::string()};
    std::vector<std::string> wrapped;
};

Screen showOnTerminal(const std::string &text, std::size_t width) {
    Screen screen;
    std::size_t row = 0, column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
            if (row == screen.rows.size())
                screen.rows.emplace_back();
        } else {
            if (column == width) {
                screen.wrapped.push_back(screen.rows[row]);
                column = 0;
                ++row;
                if (row == screen.rows.size())
                    screen.rows.emplace_back();
            }
            std::string &line = screen.rows[row];
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return screen;
}

// Both streams on one narrow terminal: the progress line is erased before
// each line of -v and cut to the terminal's width, so that no row of the
// screen holds a progress text beside a file's line and none wraps.
TEST(Terminals, TheProgressLineNeverMeetsALineOfVerbose) {
    if (findOnPath("script").empty())
        GTEST_SKIP() << "script is not installed";
    if (!noTracing().empty())
        GTEST_SKIP() << noTracing();
    UnderTrace underTrace;
    TempDir dir;
    constexpr unsigned Count = 12;
    for (unsigned i = 0; i < Count; ++i)
        writeFile(dir.at("a_file_with_a_long_name_" + std::to_string(10 + i) + ".ktf"),
                  ktf({Prod, obj(255, 2, "x"), obj(3, 3, fill(100 + i, i))}));
    // Two matches in flight, each sync slowed: the run takes some seconds,
    // its files committed one after the other.
    const std::string command = "stty cols 60 && ulimit -n 20 && strace -f -qq -o /dev/null -e trace=fsync "
                                "-e inject=fsync:delay_enter=400000 " +
                                shellWords(KTFCOMP_PATH) + " -v '*'";
    const RunResult terminal = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, dir.path);
    ASSERT_NE(terminal.output.find(" files: "), std::string::npos) << "no progress line was shown";
    const Screen screen = showOnTerminal(terminal.output, 60);
    std::size_t lines = 0;
    for (const std::string &row : screen.rows) {
        EXPECT_FALSE(row.find(" files: ") != std::string::npos && row.find(" -> ") != std::string::npos) << row;
        if (row.find(" -> ") != std::string::npos)
            ++lines;
    }
    for (const std::string &row : screen.wrapped)
        EXPECT_EQ(row.find(" files: "), std::string::npos) << "wrapped: " << row;
    EXPECT_EQ(lines, Count);
    // The count is of the files committed: never ahead of their lines.
    const std::string &text = terminal.output;
    for (std::size_t at = text.find(" of 12 files: "); at != std::string::npos; at = text.find(" of 12 files: ", at + 1)) {
        std::size_t start = at;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            --start;
        const unsigned shown = static_cast<unsigned>(std::stoul(text.substr(start, at - start)));
        unsigned before = 0;
        for (std::size_t line = text.find(" -> "); line != std::string::npos && line < start;
             line = text.find(" -> ", line + 1))
            ++before;
        EXPECT_LE(shown, before) << text.substr(start, 40);
    }
}

} // namespace
