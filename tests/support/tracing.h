// SPDX-License-Identifier: MIT
// The built programs under strace, on POSIX systems: their calls logged,
// delayed or made to fail, and read back from the log.
#ifndef KTF_TRACING_H
#define KTF_TRACING_H

#include "tests/support/harness.h"

#include <string>
#include <vector>

// Why strace cannot trace the programs here, or empty when it can: under an
// emulator it would see the emulator's calls instead of the program's.
std::string noTracing();

// While it lives, the programs that the test starts can be traced and make
// the same calls on every run. A sanitizer's leak check cannot run under
// ptrace, so it is off (its other checks stay on); and a sanitizer's
// runtime reads its memory map with a buffer that grows as the map needs,
// so the address layout is fixed.
class UnderTrace {
  public:
    UnderTrace();
    ~UnderTrace();
    UnderTrace(const UnderTrace &) = delete;
    UnderTrace &operator=(const UnderTrace &) = delete;

  private:
    std::string savedOptions;
    bool hadOptions;
    int persona;
};

// A run of `program` under strace, which follows its children and writes
// the `calls` (strace's trace=) to `log`, applying each of the `rules`
// (strace's -e, such as "inject=flock:error=EIO:when=2").
RunResult tracedProgram(const std::string &log, const std::string &calls, const std::vector<std::string> &rules,
                        const std::string &program, const std::vector<std::string> &arguments,
                        const std::string &directory);

// A call of a log: the thread that made it, its name, its number among the
// calls of that name by that thread (the k that strace's when=k counts:
// strace counts each thread's calls apart), and its line from the name on.
struct TracedCall {
    std::string thread;
    std::string call;
    int k;
    std::string line;
};

// Every call of a log, in order.
std::vector<TracedCall> callsOf(const std::string &log);

// The calls of the thread that made the first of them (the program's main
// thread), in order.
std::vector<TracedCall> mainThreadCalls(const std::vector<TracedCall> &calls);

// The number among the calls of its name of the `nth` call named `call`
// whose line matches `which` (a regular expression), or 0 for none.
int callNumber(const std::vector<TracedCall> &calls, const std::string &call, const std::string &which,
               int nth = 1);

#endif
