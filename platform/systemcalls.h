// SPDX-License-Identifier: MIT
// The system calls of the platform layer, one table for each system: the
// layer makes every call that touches files through `os`, whose entries
// the program sets to the system's own functions. Only the tests change an
// entry (tests/support/faultinjection.h), to make a call fail or to end
// the program there, the same way on every system.
//
// A new call: a line in KTF_SYSTEM_CALLS, its real function in the table
// of posix.cpp or windows.cpp, in the same place.
#ifndef KTF_SYSTEMCALLS_H
#define KTF_SYSTEMCALLS_H

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

// X(name, result, parameter types...): the name is the system's function.
#define KTF_SYSTEM_CALLS(X)                                                                                           \
    X(CreateFileW, HANDLE, LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)                         \
    X(CloseHandle, BOOL, HANDLE)                                                                                       \
    X(ReadFile, BOOL, HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)                                                    \
    X(WriteFile, BOOL, HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)                                                  \
    X(FlushFileBuffers, BOOL, HANDLE)                                                                                  \
    X(GetFileInformationByHandle, BOOL, HANDLE, LPBY_HANDLE_FILE_INFORMATION)                                          \
    X(GetFileInformationByHandleEx, BOOL, HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)                            \
    X(SetFileInformationByHandle, BOOL, HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)                              \
    X(GetFileSizeEx, BOOL, HANDLE, PLARGE_INTEGER)                                                                     \
    X(GetFileAttributesW, DWORD, LPCWSTR)                                                                              \
    X(SetFileAttributesW, BOOL, LPCWSTR, DWORD)                                                                        \
    X(LockFileEx, BOOL, HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED)                                              \
    X(CreateHardLinkW, BOOL, LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES)                                                  \
    X(MoveFileExW, BOOL, LPCWSTR, LPCWSTR, DWORD)                                                                      \
    X(DeleteFileW, BOOL, LPCWSTR)                                                                                      \
    X(FindFirstFileExW, HANDLE, LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD)                 \
    X(FindNextFileW, BOOL, HANDLE, LPWIN32_FIND_DATAW)                                                                 \
    X(FindClose, BOOL, HANDLE)                                                                                         \
    X(GetSecurityInfo, DWORD, HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID *, PSID *, PACL *, PACL *,            \
      PSECURITY_DESCRIPTOR *)                                                                                          \
    X(SetSecurityInfo, DWORD, HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)                    \
    X(NtSetInformationFile, NTSTATUS, HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS)
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// Each line gives a name, a result and then the parameter types, and the order of the lines is the
// order of the fields in SystemCalls, so a table filled by position must follow it. A swap is a
// compile error only where the types differ: stat and lstat have the same ones, and exchanging
// them would silently change whether a link at the end of a path is followed. The same holds for
// close and fsync, and for link and rename. `open` takes its mode as a fixed third parameter,
// while the system's own is variadic, so a function of exactly this type must stand in its entry.
#define KTF_SYSTEM_CALLS(X)                                                                                           \
    X(open, int, const char *, int, mode_t)                                                                            \
    X(close, int, int)                                                                                                 \
    X(fstat, int, int, struct stat *)                                                                                  \
    X(stat, int, const char *, struct stat *)                                                                          \
    X(lstat, int, const char *, struct stat *)                                                                         \
    X(fstatat, int, int, const char *, struct stat *, int)                                                             \
    X(flock, int, int, int)                                                                                            \
    X(opendir, DIR *, const char *)                                                                                    \
    X(readdir, dirent *, DIR *)                                                                                        \
    X(closedir, int, DIR *)                                                                                            \
    X(pread, ssize_t, int, void *, size_t, off_t)                                                                      \
    X(write, ssize_t, int, const void *, size_t)                                                                       \
    X(copy_file_range, ssize_t, int, off_t *, int, off_t *, size_t, unsigned)                                          \
    X(sync_file_range, int, int, off_t, off_t, unsigned)                                                               \
    X(fsync, int, int)                                                                                                 \
    X(link, int, const char *, const char *)                                                                           \
    X(linkat, int, int, const char *, int, const char *, int)                                                          \
    X(rename, int, const char *, const char *)                                                                         \
    X(renameat2, int, int, const char *, int, const char *, unsigned)                                                  \
    X(unlink, int, const char *)                                                                                       \
    X(fchown, int, int, uid_t, gid_t)                                                                                  \
    X(fchmod, int, int, mode_t)                                                                                        \
    X(flistxattr, ssize_t, int, char *, size_t)                                                                        \
    X(fgetxattr, ssize_t, int, const char *, void *, size_t)                                                           \
    X(fsetxattr, int, int, const char *, const void *, size_t, int)                                                    \
    X(fremovexattr, int, int, const char *)
#endif

#if defined(_WIN32)
// On 32-bit x86 WINAPI is __stdcall, where the called function takes its arguments off the stack.
// The convention is part of the pointer's type there, so without it the entries could not hold the
// addresses of the system's functions. A function put into the table in place of a system one
// needs the same convention, as setInformationFile in windows.cpp has. Elsewhere the macro is
// empty and the pointers are plain ones.
#define KTF_SYSTEM_CALL_CONVENTION WINAPI
#else
#define KTF_SYSTEM_CALL_CONVENTION
#endif
// Turns one line of the list into one function pointer field: X(CloseHandle, BOOL, HANDLE) becomes
// `BOOL(WINAPI *CloseHandle)(HANDLE);`, and X(close, int, int) becomes `int(*close)(int);`. The
// parameter types are separated by commas, so they arrive as several macro arguments, and `...`
// passes them on together whatever their number. The semicolon belongs to the macro because the
// lines of the list have nothing between them. The macro serves the struct below alone and is
// undefined right after it.
#define KTF_SYSTEM_CALL_ENTRY(name, result, ...) result(KTF_SYSTEM_CALL_CONVENTION *name)(__VA_ARGS__);
// One pointer for each line of the list, in the same order, with no defaults and no constructor,
// so that a table can be a plain braced list as in windows.cpp. An entry left out in the middle
// shifts those after it, and one left out at the end is null. Neighbours of one type, such as
// GetFileInformationByHandleEx and SetFileInformationByHandle, can change places without a compile
// error. A call such as os.CloseHandle(h) reads like a method call but goes through the pointer,
// so a changed entry takes effect for every later call through the table.
struct SystemCalls {
    KTF_SYSTEM_CALLS(KTF_SYSTEM_CALL_ENTRY)
};
#undef KTF_SYSTEM_CALL_ENTRY

// The table that the platform layer calls through; set to the system's
// functions before the program starts.
extern SystemCalls os;

#endif
