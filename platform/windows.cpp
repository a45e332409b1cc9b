// SPDX-License-Identifier: MIT
// The platform services on Windows, on the system's own wide-character file
// API: handles with 64-bit offsets, FindFirstFileEx listings, MoveFileEx
// without replacing, the read-only attribute, drive letters, '\' paths and
// paths of any length. Names are UTF-8 inside the programs and UTF-16 at
// the system's door.
#include "platform/platform.h"
#include "platform/systemcalls.h"
#include "platform/systemsteps.h"
#include "platform/utf8.h"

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

namespace {

// ntdll's, found when first called: the table is set before the program
// starts, and ntdll has no import library here.
NTSTATUS WINAPI setInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                   FILE_INFORMATION_CLASS what) {
    using SetInformation = NTSTATUS(WINAPI *)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const auto real = reinterpret_cast<SetInformation>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (real == nullptr)
        return static_cast<NTSTATUS>(0xC00000BBL); // STATUS_NOT_SUPPORTED
    return real(file, status, information, length, what);
}

} // namespace

// The system's own functions, each in its entry of the table.
SystemCalls os = {
    ::CreateFileW,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::GetFileInformationByHandle,
    ::GetFileInformationByHandleEx,
    ::SetFileInformationByHandle,
    ::GetFileSizeEx,
    ::GetFileAttributesW,
    ::SetFileAttributesW,
    ::LockFileEx,
    ::CreateHardLinkW,
    ::MoveFileExW,
    ::DeleteFileW,
    ::FindFirstFileExW,
    ::FindNextFileW,
    ::FindClose,
    ::GetSecurityInfo,
    ::SetSecurityInfo,
    setInformationFile,
};

// The programs see a pattern such as *.ktf as typed: the runtime must not
// expand it against the current folder before main.
extern "C" {
int _dowildcard = 0;
}

// A path of the programs (UTF-8, as typed or as built from a listing) in the
// form that the wide API takes exactly as it stands: UTF-16, absolute, and
// in the long form (\\?\ or \\?\UNC\), so that a last dot or space and a
// name like a device's (aux.ktf) reach the file of that name, and no path
// fails for its length up to the system's 32,767 characters. Empty for a
// name that no file of Windows can hold (a ':' past the drive, a control
// character, a wildcard), which then names no file at all. Every call that
// hands the system a path takes it from here.
std::wstring win32Path(const std::string &path);

namespace {

// The identity of an open file.
bool identityOf(NativeFile file, FileIdentity &identity);

} // namespace

namespace {

HANDLE handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

bool startsWith(const std::wstring &text, const wchar_t *start) { return text.compare(0, wcslen(start), start) == 0; }

bool isWideSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool driveAtStart(const std::wstring &path) {
    const wchar_t c = path.empty() ? L'\0' : static_cast<wchar_t>(path[0] & ~0x20);
    return c >= L'A' && c <= L'Z' && path.size() >= 2 && path[1] == L':';
}

// The characters that no name of a file holds on Windows: what the system
// would take for a stream, a wildcard or a redirection, and control
// characters.
bool heldInNames(wchar_t c) { return c >= 0x20 && std::wcschr(L"<>:\"|?*", c) == nullptr; }

// What the system itself gives for a path that the programs do not build:
// the current folder, or a drive's.
std::wstring fullPathOf(const wchar_t *given) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(given, static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(given, static_cast<DWORD>(full.size()), &full[0], nullptr);
    }
    full.resize(length < full.size() ? length : 0);
    return full;
}

// The absolute form of a path as given, resolved here as the system would
// resolve it, but for the last dots and spaces of names and the names of
// devices, which GetFullPathNameW would take away or take for the device;
// with '\' between its names.
std::wstring absoluteForm(const std::wstring &given) {
    std::wstring absolute;
    if (given.size() >= 2 && isWideSeparator(given[0]) && isWideSeparator(given[1]))
        absolute = given;
    else if (driveAtStart(given) && given.size() > 2 && isWideSeparator(given[2]))
        absolute = given;
    else if (driveAtStart(given))
        absolute = fullPathOf(given.substr(0, 2).c_str()) + L"\\" + given.substr(2);
    else if (isWideSeparator(given[0]))
        absolute = fullPathOf(L"\\") + given; // the root of the current folder's drive or share
    else
        absolute = fullPathOf(L".") + L"\\" + given;
    for (wchar_t &c : absolute)
        if (c == L'/')
            c = L'\\';
    return absolute;
}

// The name of an absolute form that begins at `at` or past the separators
// there, and `at` past it; empty at the end.
std::wstring nextName(const std::wstring &absolute, std::size_t &at) {
    while (at < absolute.size() && absolute[at] == L'\\')
        ++at;
    const std::size_t start = at;
    while (at < absolute.size() && absolute[at] != L'\\')
        ++at;
    return absolute.substr(start, at - start);
}

// The root of an absolute form in the long form, \\?\C: or
// \\?\UNC\server\share, and `at` where its names begin; empty where it has
// none (a network name without its share).
std::wstring longRoot(const std::wstring &absolute, std::size_t &at) {
    if (startsWith(absolute, L"\\\\")) {
        at = 2;
        const std::wstring server = nextName(absolute, at);
        const std::wstring share = nextName(absolute, at);
        // Without a server there is no share either.
        if (share.empty())
            return std::wstring();
        return L"\\\\?\\UNC\\" + server + L"\\" + share;
    }
    if (!driveAtStart(absolute))
        return std::wstring();
    at = 2;
    return std::wstring(L"\\\\?\\") + static_cast<wchar_t>(absolute[0] & ~0x20) + L':';
}

// The names of an absolute form from `at` on after its root in `out`, each
// "." and ".." resolved (never above the root); false for a name that no
// file of Windows can hold.
bool appendNames(const std::wstring &absolute, std::size_t at, std::wstring &out) {
    const std::size_t root = out.size();
    while (at < absolute.size()) {
        const std::wstring name = nextName(absolute, at);
        if (name.empty() || name == L".")
            continue;
        if (name == L"..") {
            const std::size_t cut = out.find_last_of(L'\\');
            if (out.size() > root)
                out.resize(cut);
            continue;
        }
        for (const wchar_t c : name)
            if (!heldInNames(c))
                return false;
        out += L'\\';
        out += name;
    }
    if (out.size() == root)
        out += L'\\';
    return true;
}

} // namespace

std::wstring win32Path(const std::string &path) {
    const std::wstring given = wideText(path);
    // The long and the device forms are the system's own: they go as they are.
    if (given.empty() || startsWith(given, L"\\\\?\\") || startsWith(given, L"\\\\.\\"))
        return given;
    const std::wstring absolute = absoluteForm(given);
    // A current folder in the long form.
    if (startsWith(absolute, L"\\\\?\\"))
        return absolute;
    std::size_t at = 0;
    std::wstring out = longRoot(absolute, at);
    if (out.empty() || !appendNames(absolute, at, out))
        return std::wstring();
    return out;
}

namespace {

// The most one call of ReadFile or WriteFile is asked to move.
constexpr std::size_t MaxTransfer = std::size_t{1} << 30;

DWORD oneTransfer(std::size_t count) { return static_cast<DWORD>(count > MaxTransfer ? MaxTransfer : count); }

// Attributes that keep a file out of every listing, as they kept it out of
// the DOS search for plain files.
constexpr DWORD NotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DEVICE;

// A pattern of names in `directory` (the current folder when empty), for a
// listing; empty where the folder's name is no name of Windows.
std::wstring inFolder(const std::string &directory, const wchar_t *pattern) {
    std::wstring folder = win32Path(directory.empty() ? "." : directory);
    if (folder.empty())
        return folder;
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder + pattern;
}

// A link or a junction, as a listing or a look at a name shows it.
bool isLinkAttributes(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

} // namespace

// Links and junctions are the links that `links` keeps apart.
bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names,
                 std::vector<std::string> *links) {
    const std::wstring pattern = inFolder(directory, L"*");
    if (pattern.empty())
        return false;
    WIN32_FIND_DATAW data;
    const HANDLE find = os.FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // a folder with no entries at all
    do {
        const wchar_t *name = data.cFileName;
        const DWORD attributes = data.dwFileAttributes;
        if (kind == EntryKind::PlainFile) {
            // Hidden names are the same as on POSIX systems and under Wine,
            // so that both builds keep the same files out.
            std::string text = utf8Text(name);
            if (isHiddenName(text))
                continue;
            if (links != nullptr && isLinkAttributes(attributes, data.dwReserved0))
                links->push_back(std::move(text));
            else if ((attributes & NotPlain) == 0)
                names.push_back(std::move(text));
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0)
                names.push_back(utf8Text(name));
        }
    } while (os.FindNextFileW(find, &data));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    os.FindClose(find);
    return complete;
}

namespace {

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

// A function of ntdll, which every process has loaded; null where the
// system has none of that name.
template <typename Function> Function ntdllFunction(const char *name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// Another program's open of a file (an indexer, a virus scanner, an
// editor) keeps it from being opened, replaced or removed for a moment: a
// call that meets one is tried again, for about a second in all with
// growing waits, before its failure counts. Each wait is one step here;
// false once they are all taken.
constexpr DWORD HolderWaits[] = {4, 8, 16, 32, 64, 128, 256, 492}; // milliseconds
bool waitedForHolder(std::size_t &waits) {
    if (waits >= sizeof HolderWaits / sizeof HolderWaits[0])
        return false;
    Sleep(HolderWaits[waits++]);
    return true;
}

// True when an open failed for another program's open: it shares not what
// this one asks for, or the file awaits the deletion that another program
// asked for (which the system reports as access denied, as it reports a
// file's rights).
bool openBlockedByHolder(DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    using LastStatus = NTSTATUS(NTAPI *)();
    static const auto lastStatus = ntdllFunction<LastStatus>("RtlGetLastNtStatus");
    return error == ERROR_ACCESS_DENIED && lastStatus != nullptr &&
           lastStatus() == static_cast<NTSTATUS>(0xC0000056L); // STATUS_DELETE_PENDING
}

// True when a rename or a deletion failed for another program's open: a
// name whose file is open cannot be replaced, and the system says access
// denied for that.
bool changeBlockedByHolder(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// CreateFileW, tried again while another program's open is in the way.
HANDLE openWaitingForHolders(const std::wstring &name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    for (std::size_t waits = 0;;) {
        const HANDLE h = os.CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        // The caller reads the open's own code: the look at it keeps it.
        const DWORD error = GetLastError();
        if (!openBlockedByHolder(error) || !waitedForHolder(waits)) {
            SetLastError(error);
            return h;
        }
    }
}

// What the system's codes mean to the callers of this layer.
const CodeMeaning<DWORD> CodeMeanings[] = {
    {ERROR_FILE_EXISTS, FileError::Exists},     {ERROR_ALREADY_EXISTS, FileError::Exists},
    {ERROR_FILE_NOT_FOUND, FileError::Missing}, {ERROR_PATH_NOT_FOUND, FileError::Missing},
    {ERROR_SHARING_VIOLATION, FileError::Busy}, {ERROR_LOCK_VIOLATION, FileError::Busy}};

FileError errorOf(DWORD error) {
    LastError = error;
    return meaningIn(CodeMeanings, error);
}

FileError lastError() { return errorOf(GetLastError()); }

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file on the disk for reading: nothing else (a folder, a device, a
// pipe) is a file to read here. With `followLink` false, a symbolic link or
// a junction is not opened but reported as Link.
FileError openRegular(const std::string &path, HANDLE &h, bool followLink = true, FileFacts *facts = nullptr) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                        (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    h = openWaitingForHolders(win32Path(path), GENERIC_READ, ShareAll, OPEN_EXISTING, flags);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !os.GetFileInformationByHandle(h, &info)) {
        os.CloseHandle(h);
        return FileError::NotPlainFile;
    }
    if (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        const bool link = os.GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                          IsReparseTagNameSurrogate(tag.ReparseTag);
        os.CloseHandle(h);
        // Any other reparse point is a file whose data the system keeps
        // elsewhere (a placeholder of a cloud folder, say): read through.
        return link ? FileError::Link : openRegular(path, h, true, facts);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        os.CloseHandle(h);
        return FileError::NotPlainFile;
    }
    if (facts != nullptr && !factsOf(reinterpret_cast<NativeFile>(h), *facts)) {
        os.CloseHandle(h);
        return FileError::Other;
    }
    return FileError::None;
}

// The identity of what `path` names: a link at its end followed, or with
// `followLink` false the link itself.
FileError identityAt(const std::wstring &name, FileIdentity &identity, bool followLink = true) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = os.CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    const bool known = identityOf(reinterpret_cast<NativeFile>(h), identity);
    const DWORD error = GetLastError();
    os.CloseHandle(h);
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

// The temporary files that this process made and holds, by name. Each is
// open from its creation until its name is gone: a close by its user
// leaves the handle open, and the rename or the removal of its name goes
// through it. The handle has the right to delete and shares it with no
// one, so that no other program that does not share deletion can open the
// file meanwhile, and a cleaner of left-over files, which opens them for
// nobody else, passes it by; a run that ends however it ends lets go of
// its files, and the next run clears them. Removing one asks for no
// memory.
struct OpenTemporary {
    NativeFile file;
    std::string path;
};
std::vector<OpenTemporary> OpenTemporaries;
// Those that it made, open or not: once it has the original's access
// control list, a copy may refuse its own maker its deletion.
std::vector<std::string> MadeTemporaries;

// The handle that holds the temporary file of that name, or none.
HANDLE heldTemporary(const std::string &path) {
    for (const OpenTemporary &open : OpenTemporaries)
        if (open.path == path)
            return handle(open.file);
    return nullptr;
}

// Its name is gone: the handle goes too.
void letGoOfTemporary(HANDLE h) {
    for (auto it = OpenTemporaries.begin(); it != OpenTemporaries.end(); ++it)
        if (handle(it->file) == h) {
            OpenTemporaries.erase(it);
            break;
        }
    os.CloseHandle(h);
}

// The system's own form of a name of the wide API: \??\C:\... or
// \??\UNC\server\share\...
std::wstring ntName(const std::wstring &name) {
    if (startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\"))
        return L"\\??\\" + name.substr(4);
    if (startsWith(name, L"\\\\"))
        return L"\\??\\UNC\\" + name.substr(2);
    return L"\\??\\" + name;
}

// Gives the file open as `file` the name `to`, through its handle: as a
// further name (FileLinkInformation) or in place of the name it was
// opened by (FileRenameInformation), replacing a file of that name where
// `replace` says so. The system's code of the failure, 0 on success.
DWORD nameThroughHandle(HANDLE file, const std::wstring &to, FILE_INFORMATION_CLASS what, bool replace) {
    using ToDosError = ULONG(WINAPI *)(NTSTATUS);
    static const auto toDosError = ntdllFunction<ToDosError>("RtlNtStatusToDosError");
    if (toDosError == nullptr)
        return ERROR_NOT_SUPPORTED;
    const std::wstring own = ntName(to);
    // FILE_LINK_INFORMATION and FILE_RENAME_INFORMATION are laid out alike.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + own.size() * sizeof(wchar_t));
    auto *name = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    name->ReplaceIfExists = replace ? TRUE : FALSE;
    name->RootDirectory = nullptr;
    name->FileNameLength = static_cast<ULONG>(own.size() * sizeof(wchar_t));
    own.copy(name->FileName, own.size());
    IO_STATUS_BLOCK status = {};
    const NTSTATUS done = os.NtSetInformationFile(file, &status, name, static_cast<ULONG>(buffer.size()), what);
    if (done == 0)
        return 0;
    if (done == static_cast<NTSTATUS>(0xC0000035L)) // STATUS_OBJECT_NAME_COLLISION
        return ERROR_ALREADY_EXISTS;
    return toDosError(done);
}

bool setAttributes(const std::wstring &path, DWORD attributes) {
    return os.SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) != 0;
}

bool setAttributes(HANDLE h, DWORD attributes) {
    // Zero times leave the file's own.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return os.SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Marks the file open as `h`, by the name it was opened by, to go when its
// last handle closes.
bool deleteByHandle(HANDLE h) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return os.SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A file that replaces another one in one step: by the name `from`, or
// through `source`, a handle with the right to delete, where one is given.
// A read-only file cannot be replaced: its attribute goes right before,
// and comes back if the move fails; `cleared` tells whether it went. A
// name whose file another process has open cannot be replaced either: a
// run that looks whether a file is held, a reader or a virus scanner has
// it for a moment only, so the move is tried again for a while, each time
// only while `to` still names `expected` where that is given.
FileError moveReplacing(const std::wstring &from, const std::wstring &to, bool &cleared,
                        const FileIdentity *expected = nullptr, HANDLE source = nullptr) {
    cleared = false;
    for (std::size_t waits = 0;;) {
        if (expected != nullptr) {
            const FileError same = sameFileAt(to, *expected);
            if (same != FileError::None)
                return same;
        }
        const DWORD attributes = os.GetFileAttributesW(to.c_str());
        cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                  setAttributes(to, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        DWORD error = 0;
        if (source != nullptr)
            error = nameThroughHandle(source, to, static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation), true);
        else if (os.MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
            error = GetLastError();
        if (error == 0)
            return FileError::None;
        if (cleared)
            setAttributes(to, attributes);
        cleared = false;
        if (!changeBlockedByHolder(error) ||
            (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ||
            !waitedForHolder(waits))
            return errorOf(error);
    }
}


// The same file under a second name, by its handle where the system allows
// (the name may name another file by now), else by `path`.
FileError linkHeld(HANDLE file, const std::string &path, const std::string &via) {
    const std::wstring name = win32Path(via);
    const DWORD linked = nameThroughHandle(file, name, static_cast<FILE_INFORMATION_CLASS>(FileLinkInformation), false);
    if (linked == 0)
        return FileError::None;
    if (linked == ERROR_ALREADY_EXISTS)
        return errorOf(linked);
    if (os.CreateHardLinkW(name.c_str(), win32Path(path).c_str(), nullptr) == 0)
        return lastError();
    return FileError::None;
}

// The original of the commit under way, open with the right to delete
// from the backup step until right before the copy takes its name: no
// other program that does not share deletion can open it meanwhile, and
// so none keeps its names from being changed (one that has it open
// already makes the backup step wait, then fail before any name is
// made). A name whose file is open cannot be replaced, so it goes first.
HANDLE CommitGuard = nullptr;
FileIdentity CommitGuarded;

void dropCommitGuard() {
    if (CommitGuard != nullptr)
        os.CloseHandle(CommitGuard);
    CommitGuard = nullptr;
}

bool takeCommitGuard(HANDLE file, const FileIdentity &identity) {
    dropCommitGuard();
    for (std::size_t waits = 0;;) {
        const HANDLE h = ReOpenFile(file, DELETE, ShareAll, 0);
        if (h != INVALID_HANDLE_VALUE) {
            CommitGuard = h;
            CommitGuarded = identity;
            return true;
        }
        const DWORD error = GetLastError();
        if (!openBlockedByHolder(error) || !waitedForHolder(waits)) {
            LastError = error;
            return false;
        }
    }
}

// A held file without its read-only attribute for as long as this lives.
struct ReadOnlyLifted {
    HANDLE attributes = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info = {};

    explicit ReadOnlyLifted(HANDLE file) {
        if (!os.GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
            return;
        attributes = ReOpenFile(file, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ShareAll, 0);
        if (attributes != INVALID_HANDLE_VALUE &&
            !setAttributes(attributes, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            os.CloseHandle(attributes);
            attributes = INVALID_HANDLE_VALUE;
        }
    }
    ~ReadOnlyLifted() {
        if (attributes == INVALID_HANDLE_VALUE)
            return;
        setAttributes(attributes, info.dwFileAttributes);
        os.CloseHandle(attributes);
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
    os.CloseHandle(mark);
    return true;
}

} // namespace

int lastSystemError() { return static_cast<int>(LastError); }

void keepSystemError(int code) { LastError = static_cast<DWORD>(code); }

const int DiskFullCode = ERROR_DISK_FULL;
const int SizeOverflowCode = ERROR_INVALID_DATA;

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
    if (!os.LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        os.CloseHandle(h);
        LastError = why;
        return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? FileError::Busy : FileError::Other;
    }
    // Another run may have replaced the file between the open and the lock:
    // the file under the name now is its to handle.
    FileIdentity held;
    if (!identityOf(reinterpret_cast<NativeFile>(h), held) ||
        sameFileAt(win32Path(path), held, followLink) != FileError::None || committing(held)) {
        os.CloseHandle(h);
        return FileError::Busy;
    }
    file = reinterpret_cast<NativeFile>(h);
    return FileError::None;
}

namespace {

bool identityOf(NativeFile file, FileIdentity &identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!os.GetFileInformationByHandle(handle(file), &info)) {
        LastError = GetLastError();
        return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

} // namespace

bool factsOf(NativeFile file, FileFacts &facts) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!os.GetFileInformationByHandle(handle(file), &info)) {
        LastError = GetLastError();
        return false;
    }
    facts.identity.volume = info.dwVolumeSerialNumber;
    facts.identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.mode = info.dwFileAttributes;
    facts.modified =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // A look that fails is no time of 0: a later look would take the file
    // for changed.
    FILE_BASIC_INFO basic;
    if (!os.GetFileInformationByHandleEx(handle(file), FileBasicInfo, &basic, sizeof basic)) {
        LastError = GetLastError();
        return false;
    }
    facts.changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    return true;
}

bool factsAt(const std::string &path, FileFacts &facts) {
    const HANDLE h = os.CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        LastError = GetLastError();
        return false;
    }
    const bool known = factsOf(reinterpret_cast<NativeFile>(h), facts);
    os.CloseHandle(h);
    return known;
}

bool namesFile(const std::string &path, const FileIdentity &identity) {
    return sameFileAt(win32Path(path), identity) == FileError::None;
}

namespace {

// The held file under the further name `via`, for its backup step; the
// original's guard goes when it cannot be. Unsupported where the file
// system has no hard links.
FileError linkForBackup(HANDLE file, const std::string &path, const std::string &via) {
    const FileError linked = linkHeld(file, path, via);
    if (linked == FileError::None)
        return linked;
    const DWORD linkError = LastError;
    const bool noLinks = linked == FileError::Other && noHardLinks(file, linkError);
    dropCommitGuard();
    LastError = linkError;
    if (noLinks)
        return FileError::Unsupported;
    return linked == FileError::Missing ? FileError::Changed : linked;
}

// The new name `via` of the held file `held` put in place of `to` in one
// step; when it cannot be, the new name is gone and so is the original's
// guard. The new name is held by a handle of its own from here until it is
// gone, which removes it when the step cannot go on: linked by name, it may
// name another file by then.
FileError moveNewName(const FileIdentity &held, const std::wstring &via, const std::wstring &to) {
    const HANDLE link = os.CreateFileW(via.c_str(), DELETE | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        dropCommitGuard();
        os.DeleteFileW(via.c_str());
        return errorOf(error);
    }
    FileIdentity linkedFile;
    FileError moved = identityOf(reinterpret_cast<NativeFile>(link), linkedFile)
                          ? (linkedFile == held ? FileError::None : FileError::Changed)
                          : FileError::Other;
    // An older backup is never deleted on its own: it is replaced in this
    // one step, or stays as it was.
    bool cleared;
    if (moved == FileError::None)
        moved = moveReplacing(via, to, cleared, nullptr, link);
    if (moved != FileError::None) {
        const DWORD error = LastError;
        deleteByHandle(link);
        os.CloseHandle(link);
        dropCommitGuard();
        LastError = error;
        // A folder in the backup's place stays there.
        return moved == FileError::Exists ? FileError::Other : moved;
    }
    os.CloseHandle(link);
    // A move between two names of one file leaves both.
    if (os.GetFileAttributesW(via.c_str()) != INVALID_FILE_ATTRIBUTES)
        os.DeleteFileW(via.c_str());
    return FileError::None;
}

} // namespace

FileError linkReplacing(NativeFile file, const std::string &path, const std::string &via, const std::string &to) {
    FileIdentity held;
    if (!identityOf(file, held))
        return FileError::Other;
    // Already a name of the held file (a run that ended after this step):
    // there is nothing to replace.
    const std::wstring toName = win32Path(to);
    if (sameFileAt(toName, held, false) == FileError::None) {
        markCommitting(held);
        return takeCommitGuard(handle(file), held) ? FileError::None : FileError::Busy;
    }
    if (!takeCommitGuard(handle(file), held))
        return FileError::Busy;
    // A read-only file may refuse a further name, and its temporary name
    // could not be removed: it is read-only again once the step is done.
    const ReadOnlyLifted lifted(handle(file));
    FileError placed = linkForBackup(handle(file), path, via);
    if (placed == FileError::None)
        placed = moveNewName(held, win32Path(via), toName);
    if (placed == FileError::None)
        markCommitting(held);
    return placed;
}

FileError exchangeIfSame(const std::string &from, const std::string &to, const FileFacts &expected,
                         bool &clearedReadOnly) {
    clearedReadOnly = false;
    // The system has no exchange of two names: the check right before the
    // move. The original's guard goes last, right before.
    if (CommitGuard != nullptr && CommitGuarded == expected.identity)
        dropCommitGuard();
    const HANDLE source = heldTemporary(from);
    bool cleared;
    const FileError moved = moveReplacing(win32Path(from), win32Path(to), cleared, &expected.identity, source);
    if (moved != FileError::None)
        return moved;
    if (source != nullptr)
        letGoOfTemporary(source);
    clearedReadOnly = cleared;
    return FileError::None;
}

FileError moveAsideIfSame(const std::string &path, const std::string &aside, const FileFacts &expected) {
    // A move that never replaces: the new name is free, or nothing moves.
    for (std::size_t waits = 0;;) {
        if (os.MoveFileExW(win32Path(path).c_str(), win32Path(aside).c_str(), MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD moveError = GetLastError();
        if (moveError == ERROR_SHARING_VIOLATION && waitedForHolder(waits))
            continue;
        const FileError error = errorOf(moveError);
        return error == FileError::Missing ? FileError::Changed : error;
    }
    const FileError same = sameFileAt(win32Path(aside), expected.identity, false);
    if (same == FileError::None)
        return FileError::None;
    const DWORD error = LastError;
    os.MoveFileExW(win32Path(aside).c_str(), win32Path(path).c_str(), MOVEFILE_WRITE_THROUGH);
    LastError = error;
    return same;
}

FileError renameReplacing(const std::string &from, const std::string &to) {
    const HANDLE source = heldTemporary(from);
    bool cleared;
    const FileError moved = moveReplacing(win32Path(from), win32Path(to), cleared, nullptr, source);
    if (moved == FileError::None && source != nullptr)
        letGoOfTemporary(source);
    return moved;
}

FileError createHeld(const std::string &path, NativeFile &file) {
    // Shared for reading only: nobody else may delete it while it is open,
    // so that a cleaner of left-over files passes it by. DELETE lets this
    // process remove it all the same; WRITE_DAC and WRITE_OWNER let it
    // take the original's rights.
    const std::wstring name = win32Path(path);
    // Its notes made before the file is: nothing asks for memory once it
    // exists, where a lack of memory would leave it behind.
    OpenTemporary open = {NoFile, path};
    std::string made = path;
    OpenTemporaries.reserve(OpenTemporaries.size() + 1);
    MadeTemporaries.reserve(MadeTemporaries.size() + 1);
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | DELETE;
    HANDLE h = os.CreateFileW(name.c_str(), access | WRITE_OWNER, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = os.CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    file = reinterpret_cast<NativeFile>(h);
    open.file = file;
    OpenTemporaries.push_back(std::move(open));
    MadeTemporaries.push_back(std::move(made));
    return FileError::None;
}

void removeStaleTemporaryFiles(const std::string &directory) {
    const std::wstring pattern = inFolder(directory, L".ktfcomp-*.tmp");
    if (pattern.empty())
        return;
    std::string base = directory;
    if (!base.empty() && !isSeparator(base.back()) && base.back() != ':')
        base += '\\';
    WIN32_FIND_DATAW data;
    const HANDLE find = os.FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::string> stale;
    do {
        // The pattern matches short names too: the long name decides.
        const std::string name = utf8Text(data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && isTemporaryName(name))
            stale.push_back(name);
    } while (os.FindNextFileW(find, &data));
    os.FindClose(find);
    for (const std::string &name : stale) {
        // Opened for nobody else: that fails while any process holds it,
        // its run among them, whatever its number, and then its attributes
        // are not touched either. A run that has ended holds nothing.
        const HANDLE h = os.CreateFileW(win32Path(base + name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (os.GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            setAttributes(h, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        deleteByHandle(h);
        os.CloseHandle(h);
    }
}

std::int64_t readOnce(NativeFile file, std::uint64_t position, void *buffer, std::size_t count) {
    OVERLAPPED offset = {};
    offset.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    offset.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (os.ReadFile(handle(file), buffer, oneTransfer(count), &got, &offset))
        return got;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF)
        return 0;
    LastError = error;
    return -1;
}

bool sizeOnce(NativeFile file, std::int64_t &size) {
    LARGE_INTEGER length;
    if (!os.GetFileSizeEx(handle(file), &length)) {
        LastError = GetLastError();
        return false;
    }
    size = length.QuadPart;
    return true;
}

std::int64_t writeOnce(NativeFile file, const void *buffer, std::size_t count) {
    DWORD put = 0;
    if (os.WriteFile(handle(file), buffer, oneTransfer(count), &put, nullptr))
        return put;
    LastError = GetLastError();
    return -1;
}

KernelCopy copyInKernel(NativeFile, std::uint64_t, NativeFile, std::uint64_t) {
    KernelCopy copy;
    copy.error = FileError::Unsupported;
    return copy;
}

// FlushFileBuffers waits; Windows writes behind on its own.
void startWriteback(NativeFile) {}


bool closeFile(NativeFile file) {
    // A temporary file stays held until its name is gone.
    for (const OpenTemporary &open : OpenTemporaries)
        if (open.file == file)
            return true;
    if (os.CloseHandle(handle(file)) != 0)
        return true;
    LastError = GetLastError();
    return false;
}

bool syncFile(NativeFile file) {
    if (os.FlushFileBuffers(handle(file)) != 0)
        return true;
    LastError = GetLastError();
    return false;
}

bool syncDirectory(const std::string &directory) {
    // A folder flushes only through a handle open for writing.
    const HANDLE h = os.CreateFileW(win32Path(directory.empty() ? "." : directory).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A system that lets no program open a folder so has nothing to
        // flush that a program could ask for.
        LastError = GetLastError();
        return LastError == ERROR_ACCESS_DENIED;
    }
    // File systems that cannot flush a folder say so; their names are as
    // durable as they can make them.
    bool ok = os.FlushFileBuffers(h) != 0;
    if (!ok) {
        LastError = GetLastError();
        ok = LastError == ERROR_ACCESS_DENIED || LastError == ERROR_INVALID_FUNCTION ||
             LastError == ERROR_NOT_SUPPORTED;
    }
    os.CloseHandle(h);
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
    if (os.GetSecurityInfo(from, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &original) != ERROR_SUCCESS)
        return true;
    bool kept = true;
    if (owner != nullptr &&
        os.GetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ownerNow, nullptr, nullptr, nullptr, &copy) ==
            ERROR_SUCCESS &&
        ownerNow != nullptr && !EqualSid(owner, ownerNow)) {
        const DWORD error =
            os.SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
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
        return FileError::OwnerNotKept;
    // The original's access control list as it is, protected from the
    // folder's inheritance where it was: a file that one user alone may
    // read stays so. Where the system keeps none (or lets this user not
    // read it), the folder's inherited one stands, as for any new file.
    // The read-only attribute waits until the copy is in place: a
    // temporary file is never read-only, so that it can always be removed.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR original = nullptr;
    if (os.GetSecurityInfo(handle(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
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

bool finishAccessRights(const std::string &original, const std::string &placed, bool clearedReadOnly) {
    const HANDLE from = os.CreateFileW(win32Path(original).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        LastError = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!os.GetFileInformationByHandle(from, &info)) {
        LastError = GetLastError();
        os.CloseHandle(from);
        return false;
    }
    // The original lost its read-only attribute to be replaced: it is the
    // backup now, and gets it back.
    const bool cleared = clearedReadOnly;
    bool ok = true;
    if (cleared)
        ok = setAttributes(from, info.dwFileAttributes | FILE_ATTRIBUTE_READONLY);
    os.CloseHandle(from);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && !cleared)
        return true;
    const std::wstring name = win32Path(placed);
    const DWORD attributes = os.GetFileAttributesW(name.c_str());
    ok = attributes != INVALID_FILE_ATTRIBUTES && setAttributes(name, attributes | FILE_ATTRIBUTE_READONLY) && ok;
    if (!ok)
        LastError = GetLastError();
    return ok;
}

// A replaced name's file must not be open here, this process's own holds
// included.
bool openFilesBlockReplacing() { return true; }

FileError renameNoReplace(const std::string &from, const std::string &to) {
    // Without replacing, the move fails when `to` exists, and within one
    // volume it is a rename in one step.
    const HANDLE source = heldTemporary(from);
    const std::wstring target = win32Path(to);
    DWORD error = 0;
    for (std::size_t waits = 0;;) {
        if (source != nullptr)
            error = nameThroughHandle(source, target, static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation), false);
        else
            error = os.MoveFileExW(win32Path(from).c_str(), target.c_str(), 0) != 0 ? 0 : GetLastError();
        if (error != ERROR_SHARING_VIOLATION || !waitedForHolder(waits))
            break;
    }
    if (error == 0) {
        if (source != nullptr)
            letGoOfTemporary(source);
        return FileError::None;
    }
    // A folder in the way says "access denied" here.
    if (error == ERROR_ACCESS_DENIED && os.GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        LastError = error;
        return FileError::Exists;
    }
    return errorOf(error);
}

namespace {

// DeleteFileW, tried again while another program's open is in the way.
bool deleteWaitingForHolders(const std::wstring &name) {
    for (std::size_t waits = 0;;) {
        if (os.DeleteFileW(name.c_str()) != 0)
            return true;
        LastError = GetLastError();
        if (LastError != ERROR_SHARING_VIOLATION || !waitedForHolder(waits))
            return false;
    }
}

// True for a temporary file that this process made, open or not.
bool madeHere(const std::string &path) {
    for (const std::string &temporary : MadeTemporaries)
        if (temporary == path)
            return true;
    return false;
}

// Removes a file that this process made, and so owns: an owner may always
// give itself the right to delete, so that the copy of a file that no one
// may change (Wine shows such a list as the read-only attribute) goes all
// the same.
bool removeOwnFile(const std::wstring &name) {
    PSECURITY_DESCRIPTOR ownerOnly = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &ownerOnly,
                                                              nullptr))
        return false;
    const bool removed = SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, ownerOnly) &&
                         setAttributes(name, os.GetFileAttributesW(name.c_str()) & ~DWORD{FILE_ATTRIBUTE_READONLY}) &&
                         os.DeleteFileW(name.c_str());
    if (!removed)
        LastError = GetLastError();
    LocalFree(ownerOnly);
    return removed;
}

} // namespace

bool removeFile(const std::string &path) {
    // A temporary file of this process goes through the handle that holds
    // it, whatever its rights say by now; no memory is asked for on the
    // way, since a lack of it may be why it goes.
    // One that its rights keep from being deleted so goes by its name below.
    const HANDLE held = heldTemporary(path);
    if (held != nullptr) {
        const bool removed = deleteByHandle(held);
        letGoOfTemporary(held);
        if (removed)
            return true;
    }
    const std::wstring name = win32Path(path);
    if (deleteWaitingForHolders(name))
        return true;
    return LastError == ERROR_ACCESS_DENIED && madeHere(path) && removeOwnFile(name);
}

// Handles are not counted as descriptors are: the number in flight is the
// program's own choice.
std::size_t openFileLimit() { return 8192; }

bool outOfFileHandles(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

// Console control events come to a thread of their own.
void blockInterruptsInThisThread() {}

bool isDirectory(const std::string &path) {
    const DWORD attributes = os.GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isPlainFile(const std::string &path, bool followLink) {
    const std::size_t start = lastPartStart(path);
    if (start >= path.size() || isHiddenName(path.substr(start)))
        return false;
    const DWORD attributes = os.GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & NotPlain) == 0 &&
           (followLink || !isSymbolicLink(path));
}

bool isSymbolicLink(const std::string &path) {
    const HANDLE h = os.CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    const bool link = os.GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                      isLinkAttributes(tag.FileAttributes, tag.ReparseTag);
    os.CloseHandle(h);
    return link;
}

std::string spellingOnDisk(const std::string &path) {
    const std::size_t start = lastPartStart(path);
    WIN32_FIND_DATAW data;
    const HANDLE find =
        os.FindFirstFileExW(win32Path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return path.substr(start);
    os.FindClose(find);
    return utf8Text(data.cFileName);
}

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

bool shellExpandsPatterns() { return false; }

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
