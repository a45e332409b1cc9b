// SPDX-License-Identifier: MIT
// The single steps of each system under the rules that every system shares:
// posix.cpp and windows.cpp give them, the portable sources of this layer
// (transfers.cpp, listings.cpp) build on them. Only platform/ includes it.
#ifndef KTF_PLATFORM_SYSTEMSTEPS_H
#define KTF_PLATFORM_SYSTEMSTEPS_H

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Keeps `code`, one of the system's, as this thread's lastSystemError().
void keepSystemError(int code);

// The system's codes for the failures that the shared rules find themselves.
extern const int DiskFullCode;     // a write that took nothing in
extern const int SizeOverflowCode; // a size that the system gives below zero

// One read of up to `count` bytes at `position`: the bytes read, 0 at the
// end of the file, or -1 with the system's code kept.
std::int64_t readOnce(NativeFile file, std::uint64_t position, void *buffer, std::size_t count);

// One write of up to `count` bytes at the file's end of writing: the bytes
// written, or -1 with the system's code kept.
std::int64_t writeOnce(NativeFile file, const void *buffer, std::size_t count);

// The size of an open file as the system gives it; false with its code kept.
bool sizeOnce(NativeFile file, std::int64_t &size);

// Which kind of entry a directory listing keeps.
enum class EntryKind { PlainFile, Directory };

// The names of the entries of `directory` (the current one when empty) of
// that kind, hidden ones not among the plain files. With `links` given,
// symbolic links are not followed: their names go there, whatever they
// point to. False when the listing is not complete.
bool listEntries(const std::string &directory, EntryKind kind, std::vector<std::string> &names,
                 std::vector<std::string> *links = nullptr);

// What one of the system's codes means to the callers of this layer.
template <typename Code> struct CodeMeaning {
    Code code;
    FileError meaning;
};

// The meaning of `code` in a system's table; Other for a code not in it.
template <typename Code, std::size_t N> FileError meaningIn(const CodeMeaning<Code> (&table)[N], Code code) {
    for (const CodeMeaning<Code> &row : table)
        if (row.code == code)
            return row.meaning;
    return FileError::Other;
}

#endif
