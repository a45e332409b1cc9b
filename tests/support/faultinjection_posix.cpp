// SPDX-License-Identifier: MIT
// The wrappers of the POSIX table's entries.
#include "platform/systemcalls.h"
#include "tests/support/faultwrapper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

namespace {

enum Entry : std::size_t {
#define KTF_ENTRY_NUMBER(name, ...) Entry_##name,
    KTF_SYSTEM_CALLS(KTF_ENTRY_NUMBER)
#undef KTF_ENTRY_NUMBER
        EntryCount
};

const char *const EntryNames[] = {
#define KTF_ENTRY_NAME(name, ...) #name,
    KTF_SYSTEM_CALLS(KTF_ENTRY_NAME)
#undef KTF_ENTRY_NAME
};

int callsLog = -1;

template <typename T> std::string describe(T value) {
    if constexpr (std::is_same_v<std::decay_t<T>, const char *> || std::is_same_v<std::decay_t<T>, char *>) {
        if constexpr (std::is_same_v<std::decay_t<T>, const char *>)
            return value == nullptr ? "NULL" : "\"" + std::string(value) + "\"";
        else
            return value == nullptr ? "NULL" : "_";
    } else if constexpr (std::is_pointer_v<T>) {
        return value == nullptr ? "NULL" : "_";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else {
        return "_";
    }
}

template <typename... A> std::string describeAll(A... arguments) {
    std::string text;
    ((text += (text.empty() ? "" : ", ") + describe(arguments)), ...);
    return text;
}

// Which file a call on a descriptor is about.
template <typename First, typename... A> std::string targetOf(First first, A...) {
    if constexpr (std::is_same_v<First, int>) {
        struct stat st;
        if (::fstat(first, &st) != 0)
            return std::string();
        if (S_ISDIR(st.st_mode))
            return "folder";
        if (S_ISREG(st.st_mode))
            return "size=" + std::to_string(static_cast<long long>(st.st_size));
    }
    return std::string();
}

template <typename R> R failure() {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

template <std::size_t I, typename R, typename... A> struct Hook {
    static inline R (*real)(A...) = nullptr;

    static R call(A... arguments) {
        const FaultDecision decision = decideCall(I, [&] { return targetOf(arguments...); });
        std::string described;
        if (callsLogged() || decision.act) {
            described = describeAll(arguments...);
            // A sync says of which file, as the syncs' rules name them.
            if (I == Entry_fsync)
                described += ", " + targetOf(arguments...);
        }
        if (decision.act && decision.action == FaultAction::Kill) {
            logCall(decision, EntryNames[I], described, "?");
            kill(getpid(), SIGKILL);
        }
        if (decision.act && decision.action == FaultAction::Fail) {
            // What a close gives back is gone even when the close fails,
            // as the system does it.
            if constexpr (I == Entry_close || I == Entry_closedir)
                real(arguments...);
            logCall(decision, EntryNames[I], described, "-1");
            errno = decision.error;
            return failure<R>();
        }
        if (decision.act && decision.action == FaultAction::Interrupt)
            kill(getpid(), SIGINT);
        const R result = real(arguments...);
        const int error = errno;
        logCall(decision, EntryNames[I], described, describe(result));
        errno = error;
        return result;
    }
};

template <std::size_t I, typename R, typename... A> void install(R (*&slot)(A...)) {
    if (Hook<I, R, A...>::real != nullptr)
        return;
    Hook<I, R, A...>::real = slot;
    slot = &Hook<I, R, A...>::call;
}

} // namespace

std::size_t entryCount() { return EntryCount; }

std::size_t entryNumber(const std::string &name) {
    for (std::size_t i = 0; i < EntryCount; ++i)
        if (name == EntryNames[i])
            return i;
    return SIZE_MAX;
}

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

bool openCallsLog(const std::string &path) {
    callsLog = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return callsLog >= 0;
}

void writeCallsLog(const std::string &line) {
    // One write a line, so that the threads' lines never mix.
    if (::write(callsLog, line.data(), line.size()) < 0) {
        // A test that finds a line missing says so.
    }
}

FaultErrors systemFaultErrors() { return {ENOSPC, EIO, EACCES, EFBIG}; }

bool interruptsInjectable() { return true; }

void setProgramEnvironment(const char *name, const std::string &value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}
