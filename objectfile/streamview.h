// SPDX-License-Identifier: MIT
// The input stream as the walk over objects sees it, beyond the stream's
// interface: the buffer read in place, so that headers lying there cost no
// read, the size that the stream knows, and copies inside the system. Only
// the streams and the walk include it.
#ifndef KTF_STREAMVIEW_H
#define KTF_STREAMVIEW_H

#include "objectfile/stream.h"

#include <new>

// The buffers start on a page (see stream.cpp).
constexpr std::size_t PageSize = 4096;

struct PageFree {
    void operator()(unsigned char *p) const { ::operator delete[](p, std::align_val_t{PageSize}); }
};
using PageBuffer = std::unique_ptr<unsigned char[], PageFree>;

struct InputState {
    NativeFile file = NoFile;
    PageBuffer buffer;
    std::uint64_t bufferStart = 0; // file position of buffer[0]
    std::size_t bufferLength = 0;
    std::uint64_t position = 0;
    // The file's size when it was opened, or where a read found it to end
    // sooner: reads from there on come up empty without asking the system.
    std::uint64_t size = 0;
    std::uint64_t end = UINT64_MAX;
    // Where the last read into the buffer ended; none yet.
    std::uint64_t readEnd = UINT64_MAX;
    bool failed = false; // a read reported an error, not the end of the file
    int systemError = 0; // the system's code at the first failed read
};

// What the input's buffer holds from a position on, found without a read.
// The bytes stay as they are until the next read or copy from the stream.
struct BufferedView {
    const unsigned char *bytes;
    std::size_t length; // 0 when the buffer does not hold the position
};

inline BufferedView bufferedAt(const InputStream &in, std::uint64_t position) {
    const InputState &s = *in.state;
    if (position < s.bufferStart || position - s.bufferStart >= s.bufferLength)
        return {s.buffer.get(), 0};
    const std::size_t offset = static_cast<std::size_t>(position - s.bufferStart);
    return {s.buffer.get() + offset, s.bufferLength - offset};
}

// The file's size as far as the stream knows it: its size when it was
// opened, or less where a read found it to end sooner.
inline std::uint64_t knownSize(const InputStream &in) {
    const InputState &s = *in.state;
    return s.size < s.end ? s.size : s.end;
}

// Moves up to `count` bytes from the input's position to the output inside
// the system, bypassing both buffers: as copyInKernel, a write that fails
// kept as the output's (writeError) and the input's end noted where it
// came sooner. A counting output takes what the file holds, as a copy
// would.
KernelCopy copyDirect(InputStream &in, OutputStream &out, std::uint64_t count);

#endif
