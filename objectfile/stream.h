// SPDX-License-Identifier: MIT
// Buffered binary streams over the platform's files. The input stream seeks
// to 64-bit positions and skips forward without reading what it passes
// over; reads report how many bytes they moved and set the end-of-file flag
// when they come up short, and a seek clears it. Both streams keep one
// fixed buffer whatever the size of the file.
#ifndef KTF_STREAM_H
#define KTF_STREAM_H

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr std::size_t StreamBufferSize = 65536;
// What the input stream reads at first, and after a long skip or a move
// back: a walk from header to header over large payloads then reads a page
// at each header rather than a whole buffer of payload that it passes over.
constexpr std::size_t HopReadSize = 4096;

struct InputStream {
    NativeFile file = NoFile;
    std::unique_ptr<unsigned char[]> buffer;
    std::uint64_t bufferStart = 0; // file position of buffer[0]
    std::size_t bufferLength = 0;
    std::uint64_t position = 0;
    // Where a read found the file to end: reads from there on come up empty
    // without asking the system again.
    std::uint64_t end = UINT64_MAX;
    // Where the last read into the buffer ended; none yet.
    std::uint64_t readEnd = UINT64_MAX;
    bool atEnd = false;
    bool failed = false; // a read reported an error, not the end of the file

    InputStream() = default;
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;
    ~InputStream();
};

struct OutputStream {
    NativeFile file = NoFile;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t length = 0;
    std::uint64_t written = 0; // bytes handed to the stream so far
    bool failed = false;

    OutputStream() = default;
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;
    ~OutputStream();
};

// Opens a regular file, without waiting on anything else put in its place.
bool openInput(InputStream &in, const std::string &path);
// Takes over a file that the caller opened (and still holds); false when
// there is no memory for the buffer, the file left to the caller then.
bool attachInput(InputStream &in, NativeFile file);
// Closes the stream; false when the system reported an error.
bool closeInput(InputStream &in);

// Reads up to `count` bytes; fewer only at the end of the file or on an error.
std::size_t readBytes(InputStream &in, void *data, std::size_t count);
void seekTo(InputStream &in, std::uint64_t position);
// Moves forward by `distance`; the position never wraps.
void skipForward(InputStream &in, std::uint64_t distance);
// The bytes already in the buffer at the current position, without a read.
std::size_t bufferedBytes(const InputStream &in, const unsigned char *&data);

// Takes over a file created for writing.
bool attachOutput(OutputStream &out, NativeFile file);
bool writeBytes(OutputStream &out, const void *data, std::size_t count);
// Hands the buffered bytes to the system.
bool flushOutput(OutputStream &out);
// Moves up to `count` bytes from the input's position to the output inside
// the system, bypassing both buffers. Returns the bytes moved (fewer only
// when the input ended), CopyUnsupported when the system cannot (nothing
// moved), or CopyFailed.
std::int64_t copyDirect(InputStream &in, OutputStream &out, std::uint64_t count);
// Flushes and closes; false when any write or the close failed.
bool closeOutput(OutputStream &out);

#endif
