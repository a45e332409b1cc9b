// SPDX-License-Identifier: MIT
// Buffered binary streams over the platform's files. The input stream seeks
// to 64-bit positions; reads report how many bytes they moved, fewer only at
// the end of the file or on an error. The output stream passes on every
// byte or says that it could not. Both keep one fixed buffer whatever the
// size of the file; their state is this module's own (streamview.h gives
// the walk over objects its view of the input).
#ifndef KTF_STREAM_H
#define KTF_STREAM_H

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct InputState;
struct OutputState;

// A stream owns its state and its file: it is never copied.
template <typename State> struct StreamOf {
    std::unique_ptr<State> state;
    StreamOf() = default;
    StreamOf(const StreamOf &) = delete;
    StreamOf &operator=(const StreamOf &) = delete;
};

struct InputStream : StreamOf<InputState> {
    InputStream();
    ~InputStream();
};

struct OutputStream : StreamOf<OutputState> {
    OutputStream();
    ~OutputStream();
};

// Opens a regular file, without waiting on anything else put in its place.
bool openInput(InputStream &in, const std::string &path);
// Takes over a file that the caller opened (and still holds); false when
// its size cannot be read (an I/O error), the file left to the caller then.
bool attachInput(InputStream &in, NativeFile file);
// The same for a file whose size the caller knows from its open.
void attachInput(InputStream &in, NativeFile file, std::uint64_t size);
// Closes the stream; false when the system reported an error.
bool closeInput(InputStream &in);
// Gives the file back to the caller, open, and lets the buffer go.
NativeFile releaseInput(InputStream &in);

// Reads up to `count` bytes; fewer only at the end of the file or on an error.
std::size_t readBytes(InputStream &in, void *data, std::size_t count);
void seekTo(InputStream &in, std::uint64_t position);
// True once a read has reported an error, not the end of the file.
bool readFailed(const InputStream &in);
// The system's code (errno, GetLastError) of the first read that failed,
// taken at that call; 0 while none has.
int readError(const InputStream &in);

// Moves forward by `distance`; the position never wraps.
void skipForward(InputStream &in, std::uint64_t distance);

// Takes over a file created for writing.
void attachOutput(OutputStream &out, NativeFile file);
// An output that writes nothing and counts what a file would get: what a
// copy would write, without writing it.
void attachCountingOutput(OutputStream &out);
// The bytes passed on so far (flushed, or counted).
std::uint64_t bytesWritten(const OutputStream &out);
// The bytes written so far, those still in the buffer included: where in
// the file the next byte goes.
std::uint64_t outputPosition(const OutputStream &out);
bool writeBytes(OutputStream &out, const void *data, std::size_t count);
// Hands the buffered bytes to the system.
bool flushOutput(OutputStream &out);
// The system's code of the first write that failed, taken at that call; 0
// while none has.
int writeError(const OutputStream &out);
// Flushes and closes; false when any write or the close failed.
bool closeOutput(OutputStream &out);
// Gives the file back to the caller, open, with whatever was not flushed
// dropped: the caller flushes first.
NativeFile releaseOutput(OutputStream &out);

#endif
