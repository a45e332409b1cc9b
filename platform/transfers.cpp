// SPDX-License-Identifier: MIT
// Reads, writes and sizes of open files: the same rules on every system,
// over each system's single read, write and look at the size.
#include "platform/platform.h"
#include "platform/systemsteps.h"

std::int64_t readAt(NativeFile file, std::uint64_t position, void *buffer, std::size_t count) {
    // No file reaches that far: positions are signed at the system's door.
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = readOnce(file, position + done, bytes + done, count - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool fileSize(NativeFile file, std::uint64_t &size) {
    std::int64_t given = 0;
    if (!sizeOnce(file, given))
        return false;
    if (given < 0) {
        keepSystemError(SizeOverflowCode);
        return false;
    }
    size = static_cast<std::uint64_t>(given);
    return true;
}

bool writeAll(NativeFile file, const void *buffer, std::size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    while (count > 0) {
        const std::int64_t n = writeOnce(file, bytes, count);
        if (n < 0)
            return false;
        // Asked again, a write that takes nothing in would be asked forever.
        if (n == 0) {
            keepSystemError(DiskFullCode);
            return false;
        }
        bytes += static_cast<std::size_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}
