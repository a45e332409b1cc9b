// SPDX-License-Identifier: MIT
// What the fault rules share on every system: the rules, the counts of
// each entry's calls per thread, the wrapper of every entry of the table,
// the log and its lines read back.
#include "tests/support/faultinjection.h"
#include "tests/support/faultwrapper.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <type_traits>

const char *const FaultsVariable = "KTF_FAULTS";
const char *const CallsLogVariable = "KTF_CALLS_LOG";
const char *const AllocationsLogVariable = "KTF_LOG_ALLOCATIONS";
const char *const AllocationCall = "malloc";

namespace {

struct ActiveRule {
    FaultRule rule;
    std::size_t entry;
    std::atomic<int> count{0};
};

// Set before the program's threads start, read by all of them after.
std::vector<std::unique_ptr<ActiveRule>> &rules() {
    static std::vector<std::unique_ptr<ActiveRule>> active;
    return active;
}

const char *const EntryNames[] = {
#define KTF_ENTRY_NAME(name, ...) #name,
    KTF_SYSTEM_CALLS(KTF_ENTRY_NAME)
#undef KTF_ENTRY_NAME
        "malloc",
};

bool logging = false;
bool loggingAllocations = false;
// Allocations are looked at only once a rule or the log asks for them.
std::atomic<bool> allocationsWatched{false};
std::atomic<int> nextThread{1};
// Plain values only: these are set before main, maybe before the
// constructors of this file's other objects have run, and read by an
// allocation at any time, a thread's end included.
thread_local int threadNumber = -1;
thread_local int callCounts[CountedCalls];
// Allocations are counted on the main thread only. One made while the
// rules look at a call of that thread is their own, neither counted nor
// logged: a program counts the same allocations with the log as without.
// No thread-local value here: a thread's first use of one may itself
// allocate (where they are emulated, as with MinGW).
std::uintptr_t mainThread = 0;
bool mainRulesAtWork = false;

struct RulesAtWork {
    const bool mine = systemThread() == mainThread;
    const bool before = mine && mainRulesAtWork;
    RulesAtWork() {
        if (mine)
            mainRulesAtWork = true;
    }
    ~RulesAtWork() {
        if (mine)
            mainRulesAtWork = before;
    }
    RulesAtWork(const RulesAtWork &) = delete;
    RulesAtWork &operator=(const RulesAtWork &) = delete;
};

int currentThread() {
    if (threadNumber < 0)
        threadNumber = nextThread++;
    return threadNumber;
}

// The rules are set by the main thread, before it starts any other.
void noteMainThread() {
    mainThread = systemThread();
    threadNumber = 0;
}

std::size_t entryNumber(const std::string &name) {
    for (std::size_t i = 0; i < CountedCalls; ++i)
        if (name == EntryNames[i])
            return i;
    return SIZE_MAX;
}

// What to do with a call: whether a rule meets it, and the call's number
// among its entry's calls in its thread. `target` tells on demand which
// file the call is about ("size=N", "folder", "name=N" or empty).
struct FaultDecision {
    bool act = false; // a rule met this call
    FaultAction action = FaultAction::Fail;
    int error = 0;
    int thread = 0;
    int k = 0;
};

FaultDecision decideCall(std::size_t entry, const std::function<std::string()> &target) {
    FaultDecision decision;
    decision.thread = currentThread();
    decision.k = ++callCounts[entry];
    std::string targetText;
    bool targetKnown = false;
    for (const auto &active : rules()) {
        if (active->entry != entry || (!active->rule.anyThread && decision.thread != 0))
            continue;
        if (!active->rule.target.empty()) {
            if (!targetKnown)
                targetText = target();
            targetKnown = true;
            const bool anyFile = active->rule.target == "file" && targetText.rfind("size=", 0) == 0;
            if (targetText != active->rule.target && !anyFile)
                continue;
        }
        const int n = ++active->count;
        if (n == active->rule.k || (active->rule.onwards && n > active->rule.k)) {
            // A slow call is made all the same, and so is met by no other rule.
            if (active->rule.action == FaultAction::Wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(active->rule.milliseconds));
                break;
            }
            decision.act = true;
            decision.action = active->rule.action;
            decision.error = active->rule.error;
            break;
        }
    }
    return decision;
}

void logCall(const FaultDecision &decision, const char *name, const std::string &arguments, const std::string &result) {
    if (!logging)
        return;
    std::string line = std::to_string(decision.thread) + " " + name + " " + std::to_string(decision.k) + " " + name +
                       "(" + arguments + ") = " + result;
    if (decision.act)
        line += decision.action == FaultAction::Kill        ? " (KILLED)"
                : decision.action == FaultAction::Interrupt ? " (INTERRUPTED)"
                                                            : " (INJECTED)";
    writeCallsLog(line + "\n");
}

template <typename T> std::string describe(T value) {
    if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, const wchar_t *>) {
        return value == nullptr ? "NULL" : "\"" + shownPath(value) + "\"";
    } else if constexpr (std::is_pointer_v<T>) {
        return value == nullptr ? "NULL" : reinterpret_cast<std::intptr_t>(value) == -1 ? "INVALID" : "_";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else {
        return "_";
    }
}

template <typename... A> std::string describeAll(A... arguments) {
    std::string text;
    ((text += (text.empty() ? "" : ", ") + describe(arguments)), ...);
    return text;
}

// Which file a call is about: the one of its descriptor or handle, or the
// last name of its path.
template <typename First, typename... A> std::string targetOf(First first, A...) {
    if constexpr (std::is_same_v<First, int> || std::is_same_v<First, void *>) {
        return targetOfFile(first);
    } else if constexpr (std::is_same_v<First, const char *> || std::is_same_v<First, const wchar_t *>) {
        if (first == nullptr)
            return std::string();
        const std::string path = shownPath(first);
        return "name=" + path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    } else {
        return std::string();
    }
}

template <typename R> R failedResult(FailedResult form, int error) {
    if constexpr (std::is_pointer_v<R>) {
        return form == FailedResult::Null ? nullptr : reinterpret_cast<R>(static_cast<std::intptr_t>(-1));
    } else {
        switch (form) {
        case FailedResult::MinusOne:
            return static_cast<R>(-1);
        case FailedResult::Error:
            return static_cast<R>(error);
        case FailedResult::Status:
            // A code of the system in the native interface's own form,
            // which it turns back.
            return static_cast<R>(0xC0070000u | static_cast<unsigned>(error));
        default:
            return R{};
        }
    }
}

template <std::size_t I, typename R, typename... A> struct Hook {
    static inline R(KTF_SYSTEM_CALL_CONVENTION *real)(A...) = nullptr;

    static R KTF_SYSTEM_CALL_CONVENTION call(A... arguments) {
        FaultDecision decision;
        std::string described;
        {
            const RulesAtWork atWork;
            decision = decideCall(I, [&] { return targetOf(arguments...); });
            if (logging || decision.act) {
                described = describeAll(arguments...);
                // A sync says of which file, as the syncs' rules name them.
                if (syncsFile(I))
                    described += ", " + targetOf(arguments...);
            }
            if (decision.act && decision.action == FaultAction::Kill) {
                logCall(decision, EntryNames[I], described, "?");
                endAbruptly();
            }
        }
        if (decision.act && decision.action == FaultAction::Fail) {
            if (releasedWhenFailed(I))
                real(arguments...);
            const RulesAtWork atWork;
            logCall(decision, EntryNames[I], described, "FAILED");
            setSystemError(decision.error);
            return failedResult<R>(failedResultOf(I), decision.error);
        }
        if (decision.act && decision.action == FaultAction::Interrupt)
            requestInterrupt();
        const R result = real(arguments...);
        const int error = systemError();
        {
            const RulesAtWork atWork;
            logCall(decision, EntryNames[I], described, describe(result));
        }
        setSystemError(error);
        return result;
    }
};

template <std::size_t I, typename R, typename... A> void install(R(KTF_SYSTEM_CALL_CONVENTION *&slot)(A...)) {
    if (Hook<I, R, A...>::real != nullptr)
        return;
    Hook<I, R, A...>::real = slot;
    slot = &Hook<I, R, A...>::call;
}

// Once for each entry; later calls leave it.
void replaceEntry(std::size_t entry) {
    switch (entry) {
#define KTF_ENTRY_INSTALL(name, ...)                                                                                   \
    case Entry_##name:                                                                                                 \
        install<Entry_##name>(os.name);                                                                                \
        break;
        KTF_SYSTEM_CALLS(KTF_ENTRY_INSTALL)
#undef KTF_ENTRY_INSTALL
    default:
        break;
    }
}

} // namespace

std::string faultWord(const FaultRule &rule) {
    std::string word = rule.call + ":" + std::to_string(rule.k) + (rule.onwards ? "+" : "") + ":";
    switch (rule.action) {
    case FaultAction::Kill:
        word += "kill";
        break;
    case FaultAction::Interrupt:
        word += "int";
        break;
    case FaultAction::Wait:
        word += "wait" + std::to_string(rule.milliseconds);
        break;
    case FaultAction::Fail:
        word += std::to_string(rule.error);
        break;
    }
    if (rule.anyThread)
        word += ":any";
    if (!rule.target.empty())
        word += ":" + rule.target;
    return word;
}

bool parseFaultWord(const std::string &word, FaultRule &rule) {
    std::vector<std::string> parts;
    std::stringstream in(word);
    for (std::string part; std::getline(in, part, ':');)
        parts.push_back(part);
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty())
        return false;
    rule = FaultRule();
    rule.call = parts[0];
    rule.onwards = parts[1].back() == '+';
    rule.k = std::atoi(parts[1].c_str());
    if (parts[2] == "kill") {
        rule.action = FaultAction::Kill;
    } else if (parts[2] == "int") {
        rule.action = FaultAction::Interrupt;
    } else if (parts[2].rfind("wait", 0) == 0) {
        rule.action = FaultAction::Wait;
        rule.milliseconds = std::atoi(parts[2].c_str() + 4);
    } else {
        rule.error = std::atoi(parts[2].c_str());
    }
    for (std::size_t i = 3; i < parts.size(); ++i) {
        if (parts[i] == "any")
            rule.anyThread = true;
        else
            rule.target = parts[i];
    }
    return rule.k > 0;
}

bool addFault(const FaultRule &rule) {
    noteMainThread();
    const std::size_t entry = entryNumber(rule.call);
    if (entry == SIZE_MAX)
        return false;
    auto active = std::make_unique<ActiveRule>();
    active->rule = rule;
    active->entry = entry;
    rules().push_back(std::move(active));
    if (entry == AllocationEntry)
        allocationsWatched = true;
    else
        replaceEntry(entry);
    return true;
}

void logCalls(const std::string &path, bool allocations) {
    noteMainThread();
    if (!openCallsLog(path))
        return;
    logging = true;
    loggingAllocations = allocations;
    if (allocations)
        allocationsWatched = true;
    for (std::size_t entry = 0; entry < EntryCount; ++entry)
        replaceEntry(entry);
}

bool allocationRefused(std::size_t size) {
    if (!allocationsWatched || systemThread() != mainThread || mainRulesAtWork)
        return false;
    const RulesAtWork atWork;
    const FaultDecision decision = decideCall(AllocationEntry, [size] { return "size=" + std::to_string(size); });
    const bool refused = decision.act && decision.action == FaultAction::Fail;
    if (loggingAllocations)
        logCall(decision, AllocationCall, std::to_string(size), refused ? "NULL" : "_");
    return refused;
}

int faultError(const std::string &kind) {
    for (const FaultKind &k : faultKinds())
        if (kind == k.name)
            return k.error;
    return 0;
}

std::vector<LoggedCall> loggedCalls(const std::string &log) {
    std::vector<LoggedCall> calls;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::stringstream words(line);
        LoggedCall call;
        if (!(words >> call.thread >> call.call >> call.k))
            continue;
        const std::size_t start = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
        call.line = line.substr(start + 1);
        calls.push_back(call);
    }
    return calls;
}
