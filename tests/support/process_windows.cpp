// SPDX-License-Identifier: MIT
// Starting a program and capturing its standard output on Windows (and
// under Wine).
#include "harness.h"

#include <windows.h>
#include <winioctl.h>

#include <stdexcept>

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
    SECURITY_ATTRIBUTES inherit = {};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    Handle readEnd, writeEnd, input;
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0) || !SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0))
        throw std::runtime_error("CreatePipe failed");
    input.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    const std::string path = windowsPath(program);
    std::string commandLine = quoted(path);
    for (const std::string &argument : arguments)
        commandLine += " " + quoted(argument);

    // The arguments as UTF-16, as a console passes them.
    std::wstring wideCommandLine = wide(commandLine);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.h;
    startup.hStdOutput = options.console != 0 ? reinterpret_cast<HANDLE>(options.console) : writeEnd.h;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(wide(path).c_str(), &wideCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        wide(directory).c_str(), &startup, &process))
        throw std::runtime_error("cannot start " + path);
    CloseHandle(process.hThread);
    Handle child;
    child.h = process.hProcess;
    CloseHandle(writeEnd.h);
    writeEnd.h = nullptr;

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
    return result;
}
