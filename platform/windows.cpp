// SPDX-License-Identifier: MIT
// The platform services on Windows, on the system's own wide-character file
// API: handles with 64-bit offsets, FindFirstFileEx listings, MoveFileEx
// without replacing, the read-only attribute, drive letters, '\' paths and
// paths of any length. Names are UTF-8 inside the programs and UTF-16 at
// the system's door.
#include "platform/platform.h"
#include "names/utf8.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The programs see a pattern such as *.ktf as typed: the runtime must not
// expand it against the current folder before main.
extern "C" {
int _dowildcard = 0;
}

// A path of the programs (UTF-8, as typed or as built from a listing) in the
// form that the wide API takes: UTF-16, absolute, and in the long form
// (\\?\ or \\?\UNC\) where it reaches the classic limit, so that no path
// fails for its length up to the system's 32,767 characters. Every call
// that hands the system a path takes it from here.
std::wstring win32Path(const std::string &path);

namespace {

HANDLE handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

bool startsWith(const std::wstring &text, const wchar_t *start) { return text.compare(0, wcslen(start), start) == 0; }

} // namespace

// The classic limit of a path: MAX_PATH less room for an 8.3 name, the
// most that a directory's path may hold. A path that reaches it goes to the
// system in its long form.
constexpr std::size_t ClassicPathLimit = MAX_PATH - 12;

std::wstring win32Path(const std::string &path) {
    const std::wstring given = wideText(path);
    // The long and the device forms are the system's own: they go as they are.
    if (given.empty() || startsWith(given, L"\\\\?\\") || startsWith(given, L"\\\\.\\"))
        return given;
    // The absolute form resolves "." and "..", a drive's current folder and
    // '/', exactly as the system would for the path as given; the long form
    // would resolve none of them.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    }
    if (length == 0 || length >= full.size())
        return given;
    full.resize(length);
    if (full.size() < ClassicPathLimit || startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\"))
        return full;
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {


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

// A link or a junction, as a listing or a look at a name shows it.
bool isLinkAttributes(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// With `links` given, links and junctions are not followed: their names go
// there, whatever they point to.
bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names,
                 std::vector<std::string> *links = nullptr) {
    std::string pattern = directory;
    if (!pattern.empty() && !isSeparator(pattern.back()) && pattern.back() != ':')
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(win32Path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // a folder with no entries at all
    do {
        const wchar_t *name = data.cFileName;
        const DWORD attributes = data.dwFileAttributes;
        if (kind == EntryKind::PlainFile) {
            if (links != nullptr && name[0] != L'.' && isLinkAttributes(attributes, data.dwReserved0))
                links->push_back(utf8Text(name));
            else if ((attributes & NotPlain) == 0 && name[0] != L'.')
                names.push_back(utf8Text(name));
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0)
                names.push_back(utf8Text(name));
        }
    } while (FindNextFileW(find, &data));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return complete;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool driveAt(const std::string &path, std::size_t at) {
    const char c = upperAscii(at < path.size() ? path[at] : '\0');
    return c >= 'A' && c <= 'Z' && at + 1 < path.size() && path[at + 1] == ':';
}

// The length of the "server\share" of a network name that begins at `at`,
// or 0 when the name has no share.
std::size_t shareLength(const std::string &path, std::size_t at) {
    std::size_t i = at;
    while (i < path.size() && !isSeparator(path[i]))
        ++i;
    const std::size_t shareStart = i + 1;
    std::size_t j = shareStart;
    while (j < path.size() && !isSeparator(path[j]))
        ++j;
    return i > at && i < path.size() && j > shareStart ? j - at : 0;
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

thread_local DWORD LastError = 0;

FileError errorOf(DWORD error) {
    LastError = error;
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

FileError lastError() { return errorOf(GetLastError()); }

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file on the disk for reading: nothing else (a folder, a device, a
// pipe) is a file to read here. With `followLink` false, a symbolic link or
// a junction is not opened but reported as Link.
FileError openRegular(const std::string &path, HANDLE &h, bool followLink = true, FileFacts *facts = nullptr) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                        (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    h = CreateFileW(win32Path(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return FileError::NotPlainFile;
    }
    if (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        const bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                          IsReparseTagNameSurrogate(tag.ReparseTag);
        CloseHandle(h);
        // Any other reparse point is a file whose data the system keeps
        // elsewhere (a placeholder of a cloud folder, say): read through.
        return link ? FileError::Link : openRegular(path, h, true, facts);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return FileError::NotPlainFile;
    }
    if (facts != nullptr && !factsOf(reinterpret_cast<NativeFile>(h), *facts)) {
        CloseHandle(h);
        return FileError::Other;
    }
    return FileError::None;
}

// The identity of what `path` names: a link at its end followed, or with
// `followLink` false the link itself.
FileError identityAt(const std::wstring &name, FileIdentity &identity, bool followLink = true) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    const bool known = identityOf(reinterpret_cast<NativeFile>(h), identity);
    const DWORD error = GetLastError();
    CloseHandle(h);
    return known ? FileError::None : errorOf(error);
}

// None when `path` names the file `identity`, Changed when it names another
// or none, Other when that cannot be told.
FileError sameFileAt(const std::wstring &name, const FileIdentity &identity, bool followLink = true) {
    FileIdentity found;
    const FileError error = identityAt(name, found, followLink);
    if (error == FileError::Missing)
        return FileError::Changed;
    if (error != FileError::None)
        return error;
    return found == identity ? FileError::None : FileError::Changed;
}

// The byte that a holder locks: far past the end of any real file, so that
// the lock keeps other runs out without keeping anyone from reading.
constexpr DWORD HeldByteHigh = 0x40000000u;

// The temporary files that this process holds open, by name, so that it
// can remove one that is still open without asking for memory: nobody else
// may delete them while they are open.
struct OpenTemporary {
    NativeFile file;
    std::string path;
};
std::vector<OpenTemporary> OpenTemporaries;
// Those that it made, open or not: once it has the original's access
// control list, a copy may refuse its own maker its deletion.
std::vector<std::string> MadeTemporaries;

// The names of temporary files begin so, and end in ".tmp".
const char TemporaryPrefix[] = ".ktfcomp-";

bool setAttributes(const std::wstring &path, DWORD attributes) {
    return SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) != 0;
}

bool setAttributes(HANDLE h, DWORD attributes) {
    // Zero times leave the file's own.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A file that replaces another one in one step. A read-only file cannot be
// replaced: its attribute goes right before, and comes back if the move
// fails; `cleared` tells whether it went. A name whose file another
// process has open cannot be replaced either: a run that looks whether a
// file is held, a reader or a virus scanner has it for a moment only, so
// the move is tried again for a while, each time only while `to` still
// names `expected` where that is given.
FileError moveReplacing(const std::wstring &from, const std::wstring &to, bool &cleared,
                        const FileIdentity *expected = nullptr) {
    constexpr int attempts = 40;
    constexpr DWORD pause = 25; // milliseconds
    cleared = false;
    for (int attempt = 0;; ++attempt) {
        if (expected != nullptr) {
            const FileError same = sameFileAt(to, *expected);
            if (same != FileError::None)
                return same;
        }
        const DWORD attributes = GetFileAttributesW(to.c_str());
        cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                  setAttributes(to, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return FileError::None;
        const DWORD error = GetLastError();
        if (cleared)
            setAttributes(to, attributes);
        cleared = false;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt + 1 == attempts ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return errorOf(error);
        Sleep(pause);
    }
}

// The file whose read-only attribute replaceIfSame took away to put the
// copy in its place: the original, which finishAccessRights gives it back.
bool ReadOnlyCleared = false;
FileIdentity ReadOnlyClearedFile;

// The same file under a second name, by its handle where the system allows
// (the name may name another file by now), else by `path`.
FileError linkHeld(HANDLE file, const std::string &path, const std::string &via) {
    const std::wstring name = win32Path(via);
    using SetInformation = decltype(&NtSetInformationFile);
    static const auto setInformation = reinterpret_cast<SetInformation>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (setInformation != nullptr) {
        // The system's own form of the name: \??\C:\... or \??\UNC\server\share\...
        std::wstring own;
        if (startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\"))
            own = L"\\??\\" + name.substr(4);
        else if (startsWith(name, L"\\\\"))
            own = L"\\??\\UNC\\" + name.substr(2);
        else
            own = L"\\??\\" + name;
        std::vector<unsigned char> buffer(sizeof(FILE_LINK_INFORMATION) + own.size() * sizeof(wchar_t));
        auto *link = reinterpret_cast<FILE_LINK_INFORMATION *>(buffer.data());
        link->ReplaceIfExists = FALSE;
        link->RootDirectory = nullptr;
        link->FileNameLength = static_cast<ULONG>(own.size() * sizeof(wchar_t));
        own.copy(link->FileName, own.size());
        IO_STATUS_BLOCK status = {};
        const NTSTATUS linked = setInformation(file, &status, link, static_cast<ULONG>(buffer.size()),
                                               static_cast<FILE_INFORMATION_CLASS>(FileLinkInformation));
        if (linked == 0)
            return FileError::None;
        if (linked == static_cast<NTSTATUS>(0xC0000035L)) // STATUS_OBJECT_NAME_COLLISION
            return errorOf(ERROR_ALREADY_EXISTS);
    }
    if (CreateHardLinkW(name.c_str(), win32Path(path).c_str(), nullptr) == 0)
        return lastError();
    return FileError::None;
}

// A held file without its read-only attribute for as long as this lives.
struct ReadOnlyLifted {
    HANDLE attributes = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info = {};

    explicit ReadOnlyLifted(HANDLE file) {
        if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
            return;
        attributes = ReOpenFile(file, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ShareAll, 0);
        if (attributes != INVALID_HANDLE_VALUE &&
            !setAttributes(attributes, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            CloseHandle(attributes);
            attributes = INVALID_HANDLE_VALUE;
        }
    }
    ~ReadOnlyLifted() {
        if (attributes == INVALID_HANDLE_VALUE)
            return;
        setAttributes(attributes, info.dwFileAttributes);
        CloseHandle(attributes);
    }
    ReadOnlyLifted(const ReadOnlyLifted &) = delete;
    ReadOnlyLifted &operator=(const ReadOnlyLifted &) = delete;
};

// True when a hard link that failed with `error` failed because the file
// system has none: FAT says so, and a volume that does not claim them
// (Wine's drives among them) refuses one as access denied.
bool noHardLinks(HANDLE file, DWORD error) {
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return true;
    wchar_t system[MAX_PATH + 1] = L"";
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, system, MAX_PATH + 1))
        return false;
    if (startsWith(system, L"FAT") || startsWith(system, L"exFAT"))
        return true;
    return error == ERROR_ACCESS_DENIED && (flags & FILE_SUPPORTS_HARD_LINKS) == 0;
}

// A file whose backup step has begun in a live process: the run lets go
// of it to put the copy in its place (a name whose file is open cannot be
// replaced), and another run must not take it up in between. A named
// object of the file's identity says so for as long as the process lives.
std::wstring committingName(const FileIdentity &identity) {
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\ktfcomp-%016llx-%016llx",
                  static_cast<unsigned long long>(identity.volume), static_cast<unsigned long long>(identity.index));
    return name;
}

void markCommitting(const FileIdentity &identity) {
    static std::vector<HANDLE> marks;
    const HANDLE mark = CreateEventW(nullptr, TRUE, FALSE, committingName(identity).c_str());
    if (mark != nullptr)
        marks.push_back(mark);
}

bool committing(const FileIdentity &identity) {
    const HANDLE mark = OpenEventW(SYNCHRONIZE, FALSE, committingName(identity).c_str());
    if (mark == nullptr)
        return false;
    CloseHandle(mark);
    return true;
}

// True while the process of number `id` runs, or when that cannot be told.
bool processLives(DWORD id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool lives = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return lives;
}

} // namespace

int lastSystemError() { return static_cast<int>(LastError); }

FileError openForReading(const std::string &path, NativeFile &file, FileFacts *facts) {
    HANDLE h;
    const FileError error = openRegular(path, h, true, facts);
    if (error == FileError::None)
        file = reinterpret_cast<NativeFile>(h);
    return error;
}

FileError openHeld(const std::string &path, NativeFile &file, FileFacts *facts, bool followLink) {
    HANDLE h;
    const FileError error = openRegular(path, h, followLink, facts);
    if (error != FileError::None)
        return error;
    OVERLAPPED at = {};
    at.OffsetHigh = HeldByteHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        CloseHandle(h);
        LastError = why;
        return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? FileError::Busy : FileError::Other;
    }
    // Another run may have replaced the file between the open and the lock:
    // the file under the name now is its to handle.
    FileIdentity held;
    if (!identityOf(reinterpret_cast<NativeFile>(h), held) ||
        sameFileAt(win32Path(path), held, followLink) != FileError::None || committing(held)) {
        CloseHandle(h);
        return FileError::Busy;
    }
    file = reinterpret_cast<NativeFile>(h);
    return FileError::None;
}

bool identityOf(NativeFile file, FileIdentity &identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(file), &info)) {
        LastError = GetLastError();
        return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool factsOf(NativeFile file, FileFacts &facts) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(file), &info)) {
        LastError = GetLastError();
        return false;
    }
    facts.identity.volume = info.dwVolumeSerialNumber;
    facts.identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.mode = info.dwFileAttributes;
    facts.modified =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    FILE_BASIC_INFO basic;
    facts.changed = GetFileInformationByHandleEx(handle(file), FileBasicInfo, &basic, sizeof basic)
                        ? static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)
                        : 0;
    return true;
}

bool factsAt(const std::string &path, FileFacts &facts) {
    const HANDLE h = CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        LastError = GetLastError();
        return false;
    }
    const bool known = factsOf(reinterpret_cast<NativeFile>(h), facts);
    CloseHandle(h);
    return known;
}

bool namesFile(const std::string &path, const FileIdentity &identity) {
    return sameFileAt(win32Path(path), identity) == FileError::None;
}

FileError linkReplacing(NativeFile file, const std::string &path, const std::string &via, const std::string &to) {
    FileIdentity held;
    if (!identityOf(file, held))
        return FileError::Other;
    // Already a name of the held file (a run that ended after this step):
    // there is nothing to replace.
    if (sameFileAt(win32Path(to), held, false) == FileError::None) {
        markCommitting(held);
        return FileError::None;
    }
    // A read-only file may refuse a further name, and its temporary name
    // could not be removed: it is read-only again once the step is done.
    const ReadOnlyLifted lifted(handle(file));
    FileError linked = linkHeld(handle(file), path, via);
    const DWORD linkError = LastError;
    if (linked == FileError::Other && noHardLinks(handle(file), linkError)) {
        LastError = linkError;
        return FileError::Unsupported;
    }
    if (linked != FileError::None)
        return linked == FileError::Missing ? FileError::Changed : linked;
    // Linked by name: the name may have named another file by then.
    const FileError same = sameFileAt(win32Path(via), held, false);
    if (same != FileError::None) {
        DeleteFileW(win32Path(via).c_str());
        return same;
    }
    // An older backup is never deleted on its own: it is replaced in this
    // one step, or stays as it was.
    bool cleared;
    const FileError moved = moveReplacing(win32Path(via), win32Path(to), cleared);
    if (moved != FileError::None) {
        const DWORD error = LastError;
        DeleteFileW(win32Path(via).c_str());
        LastError = error;
        // A folder in the backup's place stays there.
        return moved == FileError::Exists ? FileError::Other : moved;
    }
    // A move between two names of one file leaves both.
    if (GetFileAttributesW(win32Path(via).c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(win32Path(via).c_str());
    markCommitting(held);
    return FileError::None;
}

FileError exchangeIfSame(const std::string &from, const std::string &to, const FileFacts &expected) {
    // The system has no exchange of two names: the check right before the
    // move.
    bool cleared;
    const FileError moved = moveReplacing(win32Path(from), win32Path(to), cleared, &expected.identity);
    if (moved != FileError::None)
        return moved;
    if (cleared) {
        ReadOnlyCleared = true;
        ReadOnlyClearedFile = expected.identity;
    }
    return FileError::None;
}

FileError moveAsideIfSame(const std::string &path, const std::string &aside, const FileFacts &expected) {
    // A move that never replaces: the new name is free, or nothing moves.
    if (!MoveFileExW(win32Path(path).c_str(), win32Path(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const FileError error = lastError();
        return error == FileError::Missing ? FileError::Changed : error;
    }
    const FileError same = sameFileAt(win32Path(aside), expected.identity, false);
    if (same == FileError::None)
        return FileError::None;
    const DWORD error = LastError;
    MoveFileExW(win32Path(aside).c_str(), win32Path(path).c_str(), MOVEFILE_WRITE_THROUGH);
    LastError = error;
    return same;
}

FileError renameReplacing(const std::string &from, const std::string &to) {
    bool cleared;
    return moveReplacing(win32Path(from), win32Path(to), cleared);
}

FileError createHeld(const std::string &path, NativeFile &file) {
    // Shared for reading only: nobody else may delete it while it is open,
    // so that a cleaner of left-over files passes it by. DELETE lets this
    // process remove it all the same; WRITE_DAC and WRITE_OWNER let it
    // take the original's rights.
    const std::wstring name = win32Path(path);
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | DELETE;
    HANDLE h = CreateFileW(name.c_str(), access | WRITE_OWNER, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    file = reinterpret_cast<NativeFile>(h);
    OpenTemporaries.push_back({file, path});
    MadeTemporaries.push_back(path);
    return FileError::None;
}

bool createExclusive(const std::string &path, NativeFile &file) {
    // WRITE_DAC: the copy takes the original's access control list.
    const HANDLE h = CreateFileW(win32Path(path).c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file = reinterpret_cast<NativeFile>(h);
    return true;
}

void removeStaleTemporaryFiles(const std::string &directory) {
    std::string pattern = directory;
    if (!pattern.empty() && !isSeparator(pattern.back()) && pattern.back() != ':')
        pattern += '\\';
    const std::string base = pattern;
    pattern += TemporaryPrefix;
    pattern += "*.tmp";
    WIN32_FIND_DATAW data;
    const HANDLE find =
        FindFirstFileExW(win32Path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::string> stale;
    const std::size_t prefix = sizeof TemporaryPrefix - 1;
    do {
        // The pattern matches short names too: the long name decides.
        const std::string name = utf8Text(data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && isTemporaryName(name))
            stale.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::string &name : stale) {
        // A live run may have closed its copy just before putting it in
        // place: a file of a process that still runs is never a left-over.
        const unsigned long id = std::strtoul(name.c_str() + prefix, nullptr, 10);
        if (id > 0 && id <= MAXDWORD && processLives(static_cast<DWORD>(id)))
            continue;
        // Opened for nobody else: that fails while any process holds it,
        // and then its attributes are not touched either.
        const HANDLE h = CreateFileW(win32Path(base + name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            setAttributes(h, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
        CloseHandle(h);
    }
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
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            LastError = error;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool fileSize(NativeFile file, std::uint64_t &size) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle(file), &length)) {
        LastError = GetLastError();
        return false;
    }
    if (length.QuadPart < 0) {
        LastError = ERROR_INVALID_DATA;
        return false;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

bool writeAll(NativeFile file, const void *buffer, std::size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(count > MaxTransfer ? MaxTransfer : count);
        DWORD put = 0;
        if (!WriteFile(handle(file), bytes, ask, &put, nullptr)) {
            LastError = GetLastError();
            return false;
        }
        if (put == 0) {
            LastError = ERROR_DISK_FULL;
            return false;
        }
        bytes += put;
        count -= put;
    }
    return true;
}

std::int64_t copyInKernel(NativeFile, std::uint64_t, NativeFile, std::uint64_t) { return CopyUnsupported; }

// FlushFileBuffers waits; Windows writes behind on its own.
void startWriteback(NativeFile) {}


bool closeFile(NativeFile file) {
    for (auto it = OpenTemporaries.begin(); it != OpenTemporaries.end(); ++it)
        if (it->file == file) {
            OpenTemporaries.erase(it);
            break;
        }
    if (CloseHandle(handle(file)) != 0)
        return true;
    LastError = GetLastError();
    return false;
}

bool syncFile(NativeFile file) {
    if (FlushFileBuffers(handle(file)) != 0)
        return true;
    LastError = GetLastError();
    return false;
}

bool syncDirectory(const std::string &directory) {
    // A folder flushes only through a handle open for writing.
    const HANDLE h = CreateFileW(win32Path(directory.empty() ? "." : directory).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A system that lets no program open a folder so has nothing to
        // flush that a program could ask for.
        LastError = GetLastError();
        return LastError == ERROR_ACCESS_DENIED;
    }
    // File systems that cannot flush a folder say so; their names are as
    // durable as they can make them.
    bool ok = FlushFileBuffers(h) != 0;
    if (!ok) {
        LastError = GetLastError();
        ok = LastError == ERROR_ACCESS_DENIED || LastError == ERROR_INVALID_FUNCTION ||
             LastError == ERROR_NOT_SUPPORTED;
    }
    CloseHandle(h);
    return ok;
}

namespace {

// Gives `to` the owner of `from` where they differ: false when the system
// lets this user not (a file of another user's).
bool keepOwner(HANDLE from, HANDLE to) {
    PSID owner = nullptr, ownerNow = nullptr;
    PSECURITY_DESCRIPTOR original = nullptr, copy = nullptr;
    // Where the system keeps no owners, or lets this user not read them,
    // there is nothing to keep.
    if (GetSecurityInfo(from, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &original) != ERROR_SUCCESS)
        return true;
    bool kept = true;
    if (owner != nullptr &&
        GetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ownerNow, nullptr, nullptr, nullptr, &copy) ==
            ERROR_SUCCESS &&
        ownerNow != nullptr && !EqualSid(owner, ownerNow)) {
        const DWORD error =
            SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            LastError = error;
            kept = false;
        }
    }
    LocalFree(copy);
    LocalFree(original);
    return kept;
}

} // namespace

FileError copyAccessRights(const FileFacts &, NativeFile from, NativeFile to) {
    if (!keepOwner(handle(from), handle(to)))
        return FileError::Busy;
    // The original's access control list as it is, protected from the
    // folder's inheritance where it was: a file that one user alone may
    // read stays so. Where the system keeps none (or lets this user not
    // read it), the folder's inherited one stands, as for any new file.
    // The read-only attribute waits until the copy is in place: a
    // temporary file is never read-only, so that it can always be removed.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR original = nullptr;
    if (GetSecurityInfo(handle(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &original) != ERROR_SUCCESS)
        return FileError::None;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_DESCRIPTOR copy;
    bool ok = GetSecurityDescriptorControl(original, &control, &revision) &&
              InitializeSecurityDescriptor(&copy, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&copy, dacl != nullptr, dacl, FALSE) &&
              SetSecurityDescriptorControl(&copy, SE_DACL_PROTECTED, control & SE_DACL_PROTECTED);
    if (!ok)
        LastError = GetLastError();
    if (ok && !SetKernelObjectSecurity(handle(to), DACL_SECURITY_INFORMATION, &copy)) {
        LastError = GetLastError();
        ok = LastError == ERROR_ACCESS_DENIED || LastError == ERROR_PRIVILEGE_NOT_HELD ||
             LastError == ERROR_NOT_SUPPORTED;
    }
    LocalFree(original);
    return ok ? FileError::None : FileError::Other;
}

bool finishAccessRights(const std::string &original, const std::string &placed) {
    const HANDLE from = CreateFileW(win32Path(original).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        LastError = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    FileIdentity identity;
    if (!GetFileInformationByHandle(from, &info) || !identityOf(reinterpret_cast<NativeFile>(from), identity)) {
        LastError = GetLastError();
        CloseHandle(from);
        return false;
    }
    // The original lost its read-only attribute to be replaced: it is the
    // backup now, and gets it back.
    const bool cleared = ReadOnlyCleared && ReadOnlyClearedFile == identity;
    if (cleared)
        ReadOnlyCleared = false;
    bool ok = true;
    if (cleared)
        ok = setAttributes(from, info.dwFileAttributes | FILE_ATTRIBUTE_READONLY);
    CloseHandle(from);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && !cleared)
        return true;
    const std::wstring name = win32Path(placed);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    ok = attributes != INVALID_FILE_ATTRIBUTES && setAttributes(name, attributes | FILE_ATTRIBUTE_READONLY) && ok;
    if (!ok)
        LastError = GetLastError();
    return ok;
}

// A replaced name's file must not be open here, this process's own holds
// included.
bool openFilesBlockReplacing() { return true; }

FileError renameNoReplace(const std::string &from, const std::string &to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists,
    // and within one volume it is a rename in one step.
    if (MoveFileExW(win32Path(from).c_str(), win32Path(to).c_str(), 0) != 0)
        return FileError::None;
    const DWORD error = GetLastError();
    // A folder in the way says "access denied" here.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(win32Path(to).c_str()) != INVALID_FILE_ATTRIBUTES) {
        LastError = error;
        return FileError::Exists;
    }
    return errorOf(error);
}

bool removeFile(const std::string &path) {
    // A temporary file of this process that is still open goes when it is
    // closed (at the latest when the process ends); no memory is asked for
    // on the way, since a lack of it may be why it goes.
    for (const OpenTemporary &open : OpenTemporaries)
        if (open.path == path) {
            FILE_DISPOSITION_INFO disposition = {};
            disposition.DeleteFile = TRUE;
            if (SetFileInformationByHandle(handle(open.file), FileDispositionInfo, &disposition, sizeof disposition))
                return true;
            LastError = GetLastError();
            return false;
        }
    const std::wstring name = win32Path(path);
    if (DeleteFileW(name.c_str()) != 0)
        return true;
    LastError = GetLastError();
    bool made = false;
    for (const std::string &temporary : MadeTemporaries)
        made = made || temporary == path;
    if (!made || LastError != ERROR_ACCESS_DENIED)
        return false;
    // Its maker owns it, and an owner may always give itself the right to
    // delete: the copy of a file that no one may change (Wine shows such a
    // list as the read-only attribute) is removed all the same.
    PSECURITY_DESCRIPTOR ownerOnly = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &ownerOnly,
                                                              nullptr))
        return false;
    const bool removed = SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, ownerOnly) &&
                         setAttributes(name, GetFileAttributesW(name.c_str()) & ~DWORD{FILE_ATTRIBUTE_READONLY}) &&
                         DeleteFileW(name.c_str());
    if (!removed)
        LastError = GetLastError();
    LocalFree(ownerOnly);
    return removed;
}

// Handles are not counted as descriptors are: the number in flight is the
// program's own choice.
std::size_t openFileLimit() { return 8192; }

bool outOfFileHandles(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

// Console control events come to a thread of their own.
void blockInterruptsInThisThread() {}

bool isDirectory(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isPlainFile(const std::string &path, bool followLink) {
    const std::size_t start = lastPartStart(path);
    if (start >= path.size() || hiddenName(path.c_str() + start))
        return false;
    const DWORD attributes = GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & NotPlain) == 0 &&
           (followLink || !isSymbolicLink(path));
}

bool isSymbolicLink(const std::string &path) {
    const HANDLE h = CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    const bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                      isLinkAttributes(tag.FileAttributes, tag.ReparseTag);
    CloseHandle(h);
    return link;
}

std::string spellingOnDisk(const std::string &path) {
    const std::size_t start = lastPartStart(path);
    WIN32_FIND_DATAW data;
    const HANDLE find =
        FindFirstFileExW(win32Path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return path.substr(start);
    FindClose(find);
    return utf8Text(data.cFileName);
}

bool listPlainFiles(const std::string &directory, std::vector<std::string> &names, std::vector<std::string> *links) {
    return listEntries(directory, EntryKind::PlainFile, names, links);
}

bool listDirectories(const std::string &directory, std::vector<std::string> &names) {
    return listEntries(directory, EntryKind::Directory, names);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t rootLength(const std::string &path) {
    std::size_t n = 0;
    if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
        path[3] == '\\') {
        // The system's own long and device forms: \\?\C:\, \\.\NAME\ and
        // \\?\UNC\server\share\ as the root.
        if (path.size() >= 8 && upperAscii(path[4]) == 'U' && upperAscii(path[5]) == 'N' &&
            upperAscii(path[6]) == 'C' && path[7] == '\\')
            n = 8 + shareLength(path, 8);
        else if (driveAt(path, 4))
            n = 6;
        else
            for (n = 4; n < path.size() && !isSeparator(path[n]);)
                ++n;
    } else if (driveAt(path, 0)) {
        n = 2;
    } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        n = shareLength(path, 2);
        n = n == 0 ? 0 : 2 + n;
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

void catchInterrupts() {
    SetConsoleCtrlHandler(noteInterrupt, TRUE);
    ignoreClosedOutput();
}

void ignoreClosedOutput() {
    // A write into a pipe whose reader has gone fails here anyway. Both
    // programs pass by at their start: a drive without its disk is an
    // error to report, not a dialog that waits for someone to answer it.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
}

int interruptStatus() {
    const LONG signal = requestedSignal;
    return signal == 0 ? 0 : 128 + static_cast<int>(signal);
}

bool standardOutputIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned long currentProcessNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

std::vector<std::string> commandArguments(int argc, char **argv) {
    // The runtime's argv holds the arguments in the code page, where most of
    // the world's names do not fit: the system's own wide command line has
    // them whole.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8Text(wide[i]));
    LocalFree(wide);
    return arguments;
}

namespace {

bool OutputFailed = false;
// The first bytes of a character that the text for a console ended in: the
// next text brings the rest. Everything the programs print ends in ASCII.
std::string Unfinished;

// The most that one WriteConsoleW is asked to show.
constexpr std::size_t ConsoleChunk = 8192;

bool writeConsole(HANDLE console, const char *text, std::size_t count) {
    std::string bytes = Unfinished;
    bytes.append(text, count);
    std::wstring wide;
    const std::size_t used = appendWideText(wide, bytes.data(), bytes.size(), true);
    Unfinished = bytes.substr(used);
    std::size_t at = 0;
    while (at < wide.size()) {
        std::size_t n = wide.size() - at < ConsoleChunk ? wide.size() - at : ConsoleChunk;
        // Never part a surrogate pair between two writes.
        if (at + n < wide.size() && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF)
            --n;
        DWORD shown = 0;
        if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &shown, nullptr) || shown == 0)
            return false;
        at += shown;
    }
    return true;
}

// Into a file or a pipe: the bytes, each "\n" as "\r\n".
bool writeLines(HANDLE out, const char *text, std::size_t count) {
    char buffer[8192];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (used + 2 > sizeof buffer) {
            if (!writeAll(reinterpret_cast<NativeFile>(out), buffer, used))
                return false;
            used = 0;
        }
        if (text[i] == '\n')
            buffer[used++] = '\r';
        buffer[used++] = text[i];
    }
    return writeAll(reinterpret_cast<NativeFile>(out), buffer, used);
}

} // namespace

bool putStandardOutput(const char *text, std::size_t count) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    bool written = false;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        written = GetConsoleMode(out, &mode) ? writeConsole(out, text, count) : writeLines(out, text, count);
    if (!written)
        OutputFailed = true;
    return written;
}

bool flushStandardOutput() { return !OutputFailed; }

bool standardErrorIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool putStandardError(const char *text, std::size_t count) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return false;
    if (!GetConsoleMode(error, &mode))
        return writeLines(error, text, count);
    // Whole lines only: no character waits for the next text.
    std::wstring wide;
    appendWideText(wide, text, count, false);
    DWORD shown = 0;
    return WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &shown, nullptr) != 0;
}

bool standardStreamsShareTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 &&
           GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t standardErrorWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::string systemErrorText(int code) {
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0 || text == nullptr)
        return "error " + std::to_string(static_cast<unsigned long>(code));
    std::wstring wide(text, length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    return utf8Text(wide.data(), wide.size());
}

int printStandardOutput(const char *format, ...) {
    char small[512];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0)
        return -1;
    std::string text;
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        va_start(arguments, format);
        std::vsnprintf(&text[0], text.size(), format, arguments);
        va_end(arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    return putStandardOutput(text.data(), text.size()) ? length : -1;
}

std::size_t characterLength(const char *text, std::size_t left) {
    char32_t code;
    const std::size_t n = decodeCharacter(reinterpret_cast<const unsigned char *>(text), left, code);
    return n == 0 ? 1 : n;
}

int compareIgnoringCase(const char *a, std::size_t aLength, const char *b, std::size_t bLength) {
    // Case as the file system ignores it: every letter that the system's
    // own table folds, code unit by code unit, with no regard to language.
    const std::wstring x = wideText(std::string(a, aLength));
    const std::wstring y = wideText(std::string(b, bLength));
    switch (CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE)) {
    case CSTR_LESS_THAN:
        return -1;
    case CSTR_EQUAL:
        return 0;
    case CSTR_GREATER_THAN:
        return 1;
    default:
        return x.compare(y);
    }
}

bool appendConsoleDosText(std::string &utf8, const char *text, std::size_t count) {
    // The console shows its output code page; one set to UTF-8 (chcp 65001)
    // says nothing of DOS text, which is then in the system's OEM code page.
    UINT page = GetConsoleOutputCP();
    if (page == 0 || page == CP_UTF8)
        page = GetOEMCP();
    if (page == 437 || count == 0 || count > 0x7FFFFFFF)
        return false;
    const int length = static_cast<int>(count);
    const int n = MultiByteToWideChar(page, 0, text, length, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(page, 0, text, length, &wide[0], n) != n)
        return false;
    utf8 += utf8Text(wide.data(), wide.size());
    return true;
}
