// SPDX-License-Identifier: MIT
// Runs under strace and the calls of their logs.
#include "tests/support/tracing.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <sys/personality.h>

// Runs a program under strace and turns the log's text into calls that a test can search. A test
// asks first whether tracing works here, then holds an UnderTrace while it starts traced runs,
// since that object changes this process's personality and environment, which children inherit.
// The log text then goes through callsOf, and callNumber picks from the result the count that a
// later run's inject rule can name in when=.
std::string noTracing() {
    if (findOnPath("strace").empty())
        return "strace is not installed";
    if (!emulator().empty())
        return "the programs run under an emulator, whose calls strace would see instead";
    return std::string();
}

UnderTrace::UnderTrace() {
    // The argument 0xffffffff only queries: it returns the current persona and changes nothing. A
    // result of -1 means failure, and then neither this constructor nor the destructor sets one.
    persona = personality(0xffffffff);
    if (persona != -1)
        personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    const char *old = std::getenv("ASAN_OPTIONS");
    hadOptions = old != nullptr;
    savedOptions = hadOptions ? old : "";
    // Existing options are kept and the new one is joined by a colon: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    setenv("ASAN_OPTIONS", (savedOptions + (savedOptions.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
}

UnderTrace::~UnderTrace() {
    if (persona != -1)
        personality(static_cast<unsigned long>(persona));
    // A variable that was unset is removed again, not left behind as an empty string.
    if (hadOptions)
        setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

RunResult tracedProgram(const std::string &log, const std::string &calls, const std::vector<std::string> &rules,
                        const std::string &program, const std::vector<std::string> &arguments,
                        const std::string &directory) {
    std::vector<std::string> words{"-f", "-qq", "-o", log, "-e", "trace=" + calls};
    for (const std::string &rule : rules) {
        words.push_back("-e");
        words.push_back(rule);
    }
    // Ends strace's own options, so that the program's arguments are not read as such.
    words.push_back("--");
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(findOnPath("strace"), words, directory);
}

std::vector<TracedCall> callsOf(const std::string &log) {
    // A line may begin with the thread's id (-f). A call that another
    // thread's call interrupted in the log ends on a line of its own
    // ("<... name resumed>"), which completes it.
    static const std::regex callLine(R"(^(?:(\d+) +)?([a-z0-9_]+)\((.*))");
    static const std::regex resumedLine(R"(^(?:(\d+) +)?<\.\.\. [a-z0-9_]+ resumed>(.*))");
    static const std::string unfinished = " <unfinished ...>";
    std::vector<TracedCall> calls;
    std::map<std::pair<std::string, std::string>, int> seen;
    std::map<std::string, std::size_t> open; // the unfinished call of each thread
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, resumedLine)) {
            const auto it = open.find(m[1]);
            // For example, "12 flock(3, LOCK_EX <unfinished ...>" and later "12 <... flock
            // resumed>) = 0" give one call with the line "flock(3, LOCK_EX) = 0". A resumption
            // with no open call is dropped.
            if (it != open.end()) {
                calls[it->second].line += m[2].str();
                open.erase(it);
            }
            continue;
        }
        // Lines that are no call, such as those on signals and exits, are skipped.
        if (!std::regex_search(line, m, callLine))
            continue;
        const std::string thread = m[1];
        const std::string call = m[2];
        std::string rest = m[3].str();
        const bool cut = rest.size() >= unfinished.size() &&
                         rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0;
        if (cut) {
            rest.erase(rest.size() - unfinished.size());
            // The index of the entry pushed just below; unlike a pointer, it stays valid when the
            // vector grows.
            open[thread] = calls.size();
        }
        calls.push_back({thread, call, ++seen[{thread, call}], call + "(" + rest});
    }
    return calls;
}

std::vector<TracedCall> mainThreadCalls(const std::vector<TracedCall> &calls) {
    std::vector<TracedCall> own;
    // An empty list never reaches front(), as the loop body does not run.
    for (const TracedCall &c : calls)
        if (c.thread == calls.front().thread)
            own.push_back(c);
    return own;
}

int callNumber(const std::vector<TracedCall> &calls, const std::string &call, const std::string &which, int nth) {
    const std::regex pattern(which);
    int seen = 0;
    // The order matters: seen grows only for calls that match both name and pattern, while the k
    // returned counts every call of that name by the thread.
    for (const TracedCall &c : calls)
        if (c.call == call && std::regex_search(c.line, pattern) && ++seen == nth)
            return c.k;
    return 0;
}
