// The platform services on Windows, on the system's own file API: handles
// with 64-bit offsets, FindFirstFile listings, MoveFileEx without
// replacing, the read-only attribute, drive letters and '\' paths.
#include "platform.h"

#include <windows.h>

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

bool openForReading(const std::string &path, NativeFile &file) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file = reinterpret_cast<NativeFile>(h);
    return true;
}

bool createExclusive(const std::string &path, NativeFile &file) {
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool copyAccessRights(NativeFile from, NativeFile to, const std::string &) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(from), &info))
        return false;
    // Zero times leave the new file's own; the archive bit marks it as
    // written anew, as a fresh file always is.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(handle(to), FileBasicInfo, &basic, sizeof basic) != 0;
}

bool renameNoReplace(const std::string &from, const std::string &to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists,
    // and within one volume it is a rename in one step.
    return MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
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

std::string temporaryName(int attempt) {
    return ".ktfcomp-" + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "-" +
           std::to_string(attempt) + ".tmp";
}
