// SPDX-License-Identifier: MIT
// Starting a program and capturing its standard output on Windows (and
// under Wine).
#include "tests/support/harness.h"

#include <windows.h>
#include <winioctl.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One argument quoted so that the C runtime's parser gives it back as is:
// backslashes are literal except before a quote, where they are doubled.
std::string quoted(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// The build's paths are POSIX paths when the tests run under Wine on the
// build machine; Wine names them on its drive Z:.
std::string windowsPath(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::string out = "Z:";
    for (const char c : path)
        out += c == '/' ? '\\' : c;
    return out;
}

std::wstring wide(const std::string &text) {
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (length == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           &out[0], length) != length)
        throw std::runtime_error("not UTF-8: " + text);
    return out;
}

// Children start one at a time: the handles meant for one are inheritable
// only while it starts, so that no child that another thread starts gets
// them (and keeps a pipe open that this run reads to its end).
std::mutex starting;

// Whether a child can be given `handle`: only an inheritable one is passed.
bool inheritable(HANDLE handle) {
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
           (flags & HANDLE_FLAG_INHERIT) != 0;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

std::string consoleText(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void makeSparse(const std::string &path) {
    Handle file;
    file.h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    if (file.h == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(file.h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr))
        throw std::runtime_error("cannot make " + path + " sparse");
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &directory, const RunOptions &options) {
    Handle readEnd, writeEnd, input;
    if (!CreatePipe(&readEnd.h, &writeEnd.h, nullptr, 0))
        throw std::runtime_error("CreatePipe failed");
    input.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

    const std::string path = windowsPath(program);
    std::string commandLine = quoted(path);
    for (const std::string &argument : arguments)
        commandLine += " " + quoted(argument);

    // The arguments as UTF-16, as a console passes them.
    std::wstring wideCommandLine = wide(commandLine);
    const HANDLE output = options.console != 0 ? reinterpret_cast<HANDLE>(options.console) : writeEnd.h;
    // Standard error goes to a file of its own, read once the program ends.
    Handle errorFile;
    {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"ktf", 0, name) == 0)
            throw std::runtime_error("no temporary file for standard error");
        errorFile.h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (errorFile.h == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot create a file for standard error");
    }
    const HANDLE error = errorFile.h;
    PROCESS_INFORMATION process = {};
    {
        const std::lock_guard<std::mutex> lock(starting);
        SetHandleInformation(input.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(errorFile.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        if (output == writeEnd.h)
            SetHandleInformation(writeEnd.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // The child inherits the handles of its standard streams and no
        // other that this process holds inheritable.
        std::vector<HANDLE> passed{input.h, output};
        if (error != output && inheritable(error))
            passed.push_back(error);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
            throw std::runtime_error("InitializeProcThreadAttributeList failed");
        const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed.data(),
                                                      passed.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.h;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = error;
        startup.lpAttributeList = attributes;
        // Under load Wine now and then fails a start with an internal error
        // (1359) that the next attempt does not meet: a few more attempts
        // before the test is told that the program cannot start.
        bool started = false;
        DWORD why = 0;
        for (int attempt = 0; listed && !started && attempt < 5; ++attempt) {
            if (attempt > 0)
                Sleep(static_cast<DWORD>(100 * attempt));
            started = CreateProcessW(wide(path).c_str(), &wideCommandLine[0], nullptr, nullptr, TRUE,
                                     EXTENDED_STARTUPINFO_PRESENT, nullptr, wide(directory).c_str(),
                                     &startup.StartupInfo, &process) != 0;
            why = started ? 0 : GetLastError();
            if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_BAD_EXE_FORMAT)
                break;
        }
        DeleteProcThreadAttributeList(attributes);
        SetHandleInformation(input.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errorFile.h, HANDLE_FLAG_INHERIT, 0);
        // The child has its copy: the read ends when the child ends.
        CloseHandle(writeEnd.h);
        writeEnd.h = nullptr;
        if (!started)
            throw std::runtime_error("cannot start " + path + " (system error " + std::to_string(why) + ")");
    }
    CloseHandle(process.hThread);
    Handle child;
    child.h = process.hProcess;

    RunResult result;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd.h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        result.output.append(chunk, got);
    WaitForSingleObject(child.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child.h, &code))
        throw std::runtime_error("no exit status from " + path);
    result.status = static_cast<int>(code);
    LARGE_INTEGER start = {};
    if (SetFilePointerEx(errorFile.h, start, nullptr, FILE_BEGIN))
        while (ReadFile(errorFile.h, chunk, sizeof chunk, &got, nullptr) && got > 0)
            result.errors.append(chunk, got);
    return result;
}
