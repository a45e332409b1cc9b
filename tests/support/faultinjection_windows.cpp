// SPDX-License-Identifier: MIT
// The wrappers of the Windows table's entries.
#include "platform/systemcalls.h"
#include "tests/support/faultwrapper.h"

#include <cstdlib>
#include <type_traits>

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

HANDLE callsLog = INVALID_HANDLE_VALUE;

// A path as the log shows it: its last name, in ASCII, so that the tests
// find the names they made whatever the long form before them.
std::string nameOf(LPCWSTR path) {
    std::string name;
    for (const wchar_t *c = path; *c != 0; ++c) {
        if (*c == L'\\' || *c == L'/')
            name.clear();
        else
            name += *c < 128 ? static_cast<char>(*c) : '?';
    }
    return name;
}

template <typename T> std::string describe(T value) {
    if constexpr (std::is_same_v<std::decay_t<T>, LPCWSTR>) {
        return value == nullptr ? "NULL" : "\"" + nameOf(value) + "\"";
    } else if constexpr (std::is_same_v<std::decay_t<T>, HANDLE>) {
        return value == INVALID_HANDLE_VALUE ? "INVALID" : value == nullptr ? "NULL" : "_";
    } else if constexpr (std::is_pointer_v<T>) {
        return value == nullptr ? "NULL" : "_";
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

// Which file a call on a handle is about.
template <typename First, typename... A> std::string targetOf(First first, A...) {
    if constexpr (std::is_same_v<First, HANDLE>) {
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileInformationByHandle(first, &info) == 0)
            return std::string();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return "folder";
        return "size=" + std::to_string((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
    return std::string();
}

// What each entry returns when it fails.
template <std::size_t I, typename R> R failure(int error) {
    if constexpr (I == Entry_CreateFileW || I == Entry_FindFirstFileExW)
        return INVALID_HANDLE_VALUE;
    else if constexpr (I == Entry_GetFileAttributesW)
        return INVALID_FILE_ATTRIBUTES;
    else if constexpr (I == Entry_GetSecurityInfo || I == Entry_SetSecurityInfo)
        return static_cast<R>(error);
    else if constexpr (I == Entry_NtSetInformationFile)
        // A Windows code in the system's own form, which it turns back.
        return static_cast<R>(0xC0070000u | static_cast<unsigned>(error));
    else
        return R{};
}

template <std::size_t I, typename R, typename... A> struct Hook {
    static inline R(WINAPI *real)(A...) = nullptr;

    static R WINAPI call(A... arguments) {
        const FaultDecision decision = decideCall(I, [&] { return targetOf(arguments...); });
        std::string described;
        if (callsLogged() || decision.act) {
            described = describeAll(arguments...);
            // A sync says of which file, as the syncs' rules name them.
            if (I == Entry_FlushFileBuffers)
                described += ", " + targetOf(arguments...);
        }
        if (decision.act && decision.action == FaultAction::Kill) {
            logCall(decision, EntryNames[I], described, "?");
            // The status of a process killed on POSIX systems, so that
            // the tests expect one status for an abrupt end everywhere.
            TerminateProcess(GetCurrentProcess(), 128 + 9);
        }
        if (decision.act && decision.action == FaultAction::Fail) {
            // What a close gives back is gone even when the close fails,
            // as the system does it.
            if constexpr (I == Entry_CloseHandle || I == Entry_FindClose)
                real(arguments...);
            logCall(decision, EntryNames[I], described, "FAILED");
            SetLastError(static_cast<DWORD>(decision.error));
            return failure<I, R>(decision.error);
        }
        const R result = real(arguments...);
        const DWORD error = GetLastError();
        logCall(decision, EntryNames[I], described, describe(result));
        SetLastError(error);
        return result;
    }
};

template <std::size_t I, typename R, typename... A> void install(R(WINAPI *&slot)(A...)) {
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
    callsLog = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return callsLog != INVALID_HANDLE_VALUE;
}

void writeCallsLog(const std::string &line) {
    // One write a line, at the end, so that the threads' lines never mix.
    DWORD written;
    ::WriteFile(callsLog, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

FaultErrors systemFaultErrors() { return {ERROR_DISK_FULL, ERROR_CRC, ERROR_ACCESS_DENIED, ERROR_FILE_TOO_LARGE}; }

bool interruptsInjectable() { return false; }

void setProgramEnvironment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }
