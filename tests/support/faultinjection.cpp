// SPDX-License-Identifier: MIT
// What the fault rules share on every system: the rules, the counts of
// each entry's calls per thread, the log and its lines read back.
#include "tests/support/faultinjection.h"
#include "tests/support/faultwrapper.h"

#include <atomic>
#include <memory>
#include <sstream>

const char *const FaultsVariable = "KTF_FAULTS";
const char *const CallsLogVariable = "KTF_CALLS_LOG";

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

bool logging = false;
std::atomic<int> nextThread{1};
// Plain values only: these are set before main, maybe before the
// constructors of this file's other objects have run.
thread_local int threadNumber = -1;
thread_local std::vector<int> callCounts;

int currentThread() {
    if (threadNumber < 0)
        threadNumber = nextThread++;
    return threadNumber;
}

// The rules are set by the main thread, before it starts any other.
void noteMainThread() { threadNumber = 0; }

} // namespace

std::string faultWord(const FaultRule &rule) {
    std::string word = rule.call + ":" + std::to_string(rule.k) + (rule.onwards ? "+" : "") + ":";
    word += rule.action == FaultAction::Kill ? "kill" : rule.action == FaultAction::Interrupt ? "int" : std::to_string(rule.error);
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
    if (parts[2] == "kill")
        rule.action = FaultAction::Kill;
    else if (parts[2] == "int")
        rule.action = FaultAction::Interrupt;
    else
        rule.error = std::atoi(parts[2].c_str());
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
    replaceEntry(entry);
    return true;
}

void logCalls(const std::string &path) {
    noteMainThread();
    if (!openCallsLog(path))
        return;
    logging = true;
    for (std::size_t entry = 0; entry < entryCount(); ++entry)
        replaceEntry(entry);
}

FaultDecision decideCall(std::size_t entry, const std::function<std::string()> &target) {
    FaultDecision decision;
    decision.thread = currentThread();
    if (callCounts.size() < entryCount())
        callCounts.resize(entryCount());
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
            decision.act = true;
            decision.action = active->rule.action;
            decision.error = active->rule.error;
            break;
        }
    }
    return decision;
}

bool callsLogged() { return logging; }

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
