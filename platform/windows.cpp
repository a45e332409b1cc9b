// SPDX-License-Identifier: MIT
// The platform services on Windows, on the system's own file API: handles
// with 64-bit offsets, FindFirstFile listings, MoveFileEx without
// replacing, the read-only attribute, drive letters and '\' paths.
#include "platform.h"

#include <windows.h>

#include <aclapi.h>

#include <csignal>
#include <cstdint>

// The programs see a pattern such as *.ktf as typed: the runtime must not
// expand it against the current folder before main.
extern "C" {
int _dowildcard = 0;
}

namespace {

HANDLE handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

// The most one call of ReadFile or WriteFile is asked to move.
constexpr std::size_t MaxTransfer = std::size_t{1} << 30;

// Attributes that keep a file out of every listing, as they kept it out of
// the DOS search for plain files.
constexpr DWORD NotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DEVICE;

// A name beginning with '.' is hidden here too, as on POSIX systems and
// under Wine, so that both builds keep the same files out.
bool hiddenName(const char *name) { return name[0] == '.'; }

enum class EntryKind { PlainFile, Directory };

bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names) {
    std::string pattern = directory;
    if (!pattern.empty() && !isSeparator(pattern.back()) && pattern.back() != ':')
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // a folder with no entries at all
    do {
        const char *name = data.cFileName;
        const DWORD attributes = data.dwFileAttributes;
        if (kind == EntryKind::PlainFile) {
            if ((attributes & NotPlain) == 0 && !hiddenName(name))
                names.push_back(name);
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            const std::string entry = name;
            if (entry != "." && entry != "..")
                names.push_back(entry);
        }
    } while (FindNextFileA(find, &data));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return complete;
}

std::size_t lastPartStart(const std::string &path) {
    std::size_t start = rootLength(path);
    for (std::size_t i = start; i < path.size(); ++i)
        if (isSeparator(path[i]))
            start = i + 1;
    return start;
}

} // namespace

namespace {

FileError errorOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return FileError::Exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FileError::Missing;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return FileError::Busy;
    default:
        return FileError::Other;
    }
}

// Opens a file on the disk for reading: nothing else (a folder, a device, a
// pipe) is a file to read here.
FileError openRegular(const std::string &path, HANDLE &h) {
    h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return errorOf(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return FileError::NotPlainFile;
    }
    return FileError::None;
}

// The byte that a holder locks: far past the end of any real file, so that
// the lock keeps other runs out without keeping anyone from reading.
constexpr DWORD HeldByteHigh = 0x40000000u;

} // namespace

FileError openForReading(const std::string &path, NativeFile &file) {
    HANDLE h;
    const FileError error = openRegular(path, h);
    if (error == FileError::None)
        file = reinterpret_cast<NativeFile>(h);
    return error;
}

FileError openHeld(const std::string &path, NativeFile &file) {
    HANDLE h;
    const FileError error = openRegular(path, h);
    if (error != FileError::None)
        return error;
    OVERLAPPED at = {};
    at.OffsetHigh = HeldByteHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        CloseHandle(h);
        return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? FileError::Busy : FileError::Other;
    }
    file = reinterpret_cast<NativeFile>(h);
    return FileError::None;
}

bool identityOf(NativeFile file, FileIdentity &identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(file), &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

FileError renameHeld(NativeFile, const std::string &from, const std::string &to) { return renameNoReplace(from, to); }

FileError removeHeld(NativeFile, const std::string &path) {
    return DeleteFileA(path.c_str()) != 0 ? FileError::None : errorOf(GetLastError());
}

bool createExclusive(const std::string &path, NativeFile &file) {
    // WRITE_DAC: the copy takes the original's access control list.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file = reinterpret_cast<NativeFile>(h);
    return true;
}

std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count) {
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const DWORD ask = static_cast<DWORD>(left > MaxTransfer ? MaxTransfer : left);
        const std::uint64_t at = position + done;
        OVERLAPPED offset = {};
        offset.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        offset.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle(file), bytes + done, ask, &got, &offset)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool writeAll(NativeFile file, const void *buffer, std::size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(count > MaxTransfer ? MaxTransfer : count);
        DWORD put = 0;
        if (!WriteFile(handle(file), bytes, ask, &put, nullptr) || put == 0)
            return false;
        bytes += put;
        count -= put;
    }
    return true;
}

std::int64_t copyInKernel(NativeFile, std::uint64_t, NativeFile, std::uint64_t) { return CopyUnsupported; }

bool closeFile(NativeFile file) { return CloseHandle(handle(file)) != 0; }

bool syncFile(NativeFile file) { return FlushFileBuffers(handle(file)) != 0; }

// NTFS keeps its names in its own journal; a folder has nothing to flush
// that the system would let a program ask for.
bool syncDirectory(const std::string &) { return true; }

bool copyAccessRights(NativeFile from, NativeFile to, const std::string &) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(from), &info))
        return false;
    // The original's access control list: a file that one user alone may
    // read stays so. Where the system keeps none (or lets this user not
    // read it), the folder's inherited one stands, as for any new file.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        const SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD set = SetSecurityInfo(handle(to), SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
        LocalFree(descriptor);
        if (set != ERROR_SUCCESS && set != ERROR_ACCESS_DENIED && set != ERROR_PRIVILEGE_NOT_HELD &&
            set != ERROR_NOT_SUPPORTED && set != ERROR_CALL_NOT_IMPLEMENTED)
            return false;
    }
    // Zero times leave the new file's own; the archive bit marks it as
    // written anew, as a fresh file always is.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(handle(to), FileBasicInfo, &basic, sizeof basic) != 0;
}

FileError renameNoReplace(const std::string &from, const std::string &to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists,
    // and within one volume it is a rename in one step.
    if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0)
        return FileError::None;
    const DWORD error = GetLastError();
    // A folder in the way says "access denied" here.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        return FileError::Exists;
    return errorOf(error);
}

bool removeFile(const std::string &path) { return DeleteFileA(path.c_str()) != 0; }

bool isDirectory(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isPlainFile(const std::string &path) {
    const std::size_t start = lastPartStart(path);
    if (start >= path.size() || hiddenName(path.c_str() + start))
        return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & NotPlain) == 0;
}

std::string spellingOnDisk(const std::string &path) {
    const std::size_t start = lastPartStart(path);
    WIN32_FIND_DATAA data;
    const HANDLE find =
        FindFirstFileExA(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return path.substr(start);
    FindClose(find);
    return data.cFileName;
}

bool listPlainFiles(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::PlainFile, names);
}

bool listDirectories(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::Directory, names);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t rootLength(const std::string &path) {
    std::size_t n = 0;
    const char first = path.empty() ? '\0' : path[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (letter && path.size() >= 2 && path[1] == ':') {
        n = 2;
    } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        // \\server\share\ is the root of a network name.
        std::size_t i = 2;
        while (i < path.size() && !isSeparator(path[i]))
            ++i;
        const std::size_t shareStart = i + 1;
        std::size_t j = shareStart;
        while (j < path.size() && !isSeparator(path[j]))
            ++j;
        if (i < path.size() && j > shareStart)
            n = j;
    }
    while (n < path.size() && isSeparator(path[n]))
        ++n;
    return n;
}

char nativeSeparator() { return '\\'; }

bool isSwitch(const std::string &argument) {
    // As on DOS: no path begins with '/', so '/' always starts a switch.
    return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

namespace {

volatile LONG requestedSignal = 0;

BOOL WINAPI noteInterrupt(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        InterlockedExchange(&requestedSignal, SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        InterlockedExchange(&requestedSignal, SIGTERM);
        return TRUE;
    default:
        // The console is closing: the process ends when this returns, so
        // it waits for the run to put its file back and end itself.
        InterlockedExchange(&requestedSignal, 1 /* SIGHUP */);
        Sleep(INFINITE);
        return TRUE;
    }
}

} // namespace

void catchInterrupts() { SetConsoleCtrlHandler(noteInterrupt, TRUE); }

int interruptStatus() {
    const LONG signal = requestedSignal;
    return signal == 0 ? 0 : 128 + static_cast<int>(signal);
}

bool standardOutputIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::string temporaryName(int attempt) {
    return ".ktfcomp-" + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "-" +
           std::to_string(attempt) + ".tmp";
}
