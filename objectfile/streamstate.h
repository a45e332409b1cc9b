// SPDX-License-Identifier: MIT
// The insides of the streams, for the format module alone: its walk over
// the objects reads headers where they lie in the input's buffer and copies
// payloads inside the system.
#ifndef KTF_STREAMSTATE_H
#define KTF_STREAMSTATE_H

#include "stream.h"

constexpr std::size_t StreamBufferSize = 65536;
// What the input stream reads at first, and after a long skip or a move
// back: a walk from header to header over large payloads then reads a page
// at each header rather than a whole buffer of payload that it passes over.
constexpr std::size_t HopReadSize = 4096;

struct InputState {
    NativeFile file = NoFile;
    std::unique_ptr<unsigned char[]> buffer;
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
};

struct OutputState {
    NativeFile file = NoFile;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t length = 0;
    bool failed = false;
};

// The bytes already in the buffer at the current position, without a read.
std::size_t bufferedBytes(const InputStream &in, const unsigned char *&data);
// Moves forward by `distance`; the position never wraps.
void skipForward(InputStream &in, std::uint64_t distance);
// The position of the next read.
std::uint64_t positionOf(const InputStream &in);
// The file's size as far as the stream knows it: its size when it was
// opened, or less where a read found it to end sooner.
std::uint64_t knownSize(const InputStream &in);
// Moves up to `count` bytes from the input's position to the output inside
// the system, bypassing both buffers. Returns the bytes moved (fewer only
// when the input ended), CopyUnsupported when the system cannot (nothing
// moved), CopyInterrupted or CopyFailed.
std::int64_t copyDirect(InputStream &in, OutputStream &out, std::uint64_t count);

#endif
