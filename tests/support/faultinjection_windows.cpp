// SPDX-License-Identifier: MIT
// The fault rules' part of Windows: how its calls fail, which file a
// handle names, and how a program ends or is interrupted there.
#include "platform/signals.h"
#include "tests/support/faultwrapper.h"

#include <cstdlib>

namespace {

HANDLE callsLog = INVALID_HANDLE_VALUE;

} // namespace

FailedResult failedResultOf(std::size_t entry) {
    switch (entry) {
    case Entry_CreateFileW:
    case Entry_FindFirstFileExW:
    case Entry_GetFileAttributesW:
        return FailedResult::MinusOne;
    case Entry_GetSecurityInfo:
    case Entry_SetSecurityInfo:
        return FailedResult::Error;
    case Entry_NtSetInformationFile:
        return FailedResult::Status;
    default:
        return FailedResult::False;
    }
}

bool releasedWhenFailed(std::size_t entry) { return entry == Entry_CloseHandle || entry == Entry_FindClose; }

bool syncsFile(std::size_t entry) { return entry == Entry_FlushFileBuffers; }

int systemError() { return static_cast<int>(GetLastError()); }

std::uintptr_t systemThread() { return GetCurrentThreadId(); }

void setSystemError(int error) { SetLastError(static_cast<DWORD>(error)); }

std::string targetOfFile(int) { return std::string(); }

std::string targetOfFile(void *handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) == 0)
        return std::string();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "folder";
    return "size=" + std::to_string((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

std::string shownPath(const char *path) { return path; }

// Its last name, in ASCII, so that the tests find the names they made
// whatever the long form before them.
std::string shownPath(const wchar_t *path) {
    std::string name;
    for (const wchar_t *c = path; *c != 0; ++c) {
        if (*c == L'\\' || *c == L'/')
            name.clear();
        else
            name += *c < 128 ? static_cast<char>(*c) : '?';
    }
    return name;
}

void endAbruptly() {
    // The status of a process killed on POSIX systems, so that the tests
    // expect one status for an abrupt end everywhere.
    TerminateProcess(GetCurrentProcess(), 128 + 9);
    std::abort();
}

void requestInterrupt() {
    // Ctrl-C on a console of the program's own, so that no other process
    // gets it; the program's standard handles stay where they were.
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE handles[3];
    for (int i = 0; i < 3; ++i)
        handles[i] = GetStdHandle(streams[i]);
    FreeConsole();
    const bool sent = AllocConsole() != 0 && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    for (int i = 0; i < 3; ++i)
        SetStdHandle(streams[i], handles[i]);
    // The system calls the program's handler in a thread of its own: the
    // call goes on once the program has noted the request.
    for (int waited = 0; sent && interruptStatus() == 0 && waited < 5000; ++waited)
        Sleep(1);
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

const std::vector<FaultKind> &faultKinds() {
    static const std::vector<FaultKind> kinds = {
        {"DiskFull", FaultAction::Fail, ERROR_DISK_FULL},
        {"InputOutput", FaultAction::Fail, ERROR_CRC},
        {"Denied", FaultAction::Fail, ERROR_ACCESS_DENIED},
        {"Kill", FaultAction::Kill, 0},
        {"Interrupt", FaultAction::Interrupt, 0},
    };
    return kinds;
}

void setProgramEnvironment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }
