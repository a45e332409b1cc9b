// SPDX-License-Identifier: MIT
// Buffered binary streams over the platform's files.
#include "objectfile/streamview.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t StreamBufferSize = 65536;
// What the input stream reads at first, and after a long skip or a move
// back: a walk from header to header over large payloads then reads a page
// at each header rather than a whole buffer of payload that it passes over.
constexpr std::size_t HopReadSize = 4096;

// The system copies a file into memory at full speed only where the memory
// and the file agree on the place in a page: the kernel's copy was five
// times slower where (address - offset) mod 4096 lies between 1 and 31
// (the benchmark's placement table shows it). The buffers start on a page,
// every read into one starts on a page of the file, and writes are placed
// the same way, which costs nothing (PageSize, streamview.h).

// A buffer's room: a whole buffer after the part of a page that places it.
constexpr std::size_t BufferRoom = StreamBufferSize + PageSize;

// Output hands the disk what it has every 2 MiB, so that the sync at the
// end waits for little more than the last of it (a compaction of 1M small
// objects took 3 % less time than with steps of 8 MiB).
constexpr std::uint64_t WritebackStep = std::uint64_t{2} << 20;

PageBuffer newPageBuffer() {
    return PageBuffer(static_cast<unsigned char *>(::operator new[](BufferRoom, std::align_val_t{PageSize})));
}

std::size_t placeInPage(std::uint64_t position) { return static_cast<std::size_t>(position % PageSize); }

} // namespace

struct OutputState {
    NativeFile file = NoFile;
    PageBuffer buffer;
    // The bytes waiting: `length` of them from buffer[lead], where lead is
    // the file's position of the first of them within its page.
    std::size_t lead = 0;
    std::size_t length = 0;
    bool failed = false;
    int systemError = 0; // the system's code at the first failed write
    bool counting = false;   // bytes are counted, never written
    std::uint64_t total = 0; // bytes passed on to the file
    std::uint64_t unwritten = 0; // passed on since the disk was last asked to start
};

namespace {

// A failed read or write, with the system's code taken right at the call
// that failed; the first failure's code stays.
void failRead(InputState &s) {
    if (!s.failed)
        s.systemError = lastSystemError();
    s.failed = true;
}

void failWrite(OutputState &s) {
    if (!s.failed)
        s.systemError = lastSystemError();
    s.failed = true;
}

} // namespace

InputStream::InputStream() = default;

InputStream::~InputStream() { closeInput(*this); }

OutputStream::OutputStream() = default;

OutputStream::~OutputStream() {
    if (state && state->file != NoFile)
        closeFile(state->file);
}

void attachInput(InputStream &in, NativeFile file, std::uint64_t size) {
    std::unique_ptr<InputState> s(new InputState);
    s->buffer = newPageBuffer();
    s->size = size;
    closeInput(in);
    s->file = file;
    in.state = std::move(s);
}

bool attachInput(InputStream &in, NativeFile file) {
    // Without its size a walk could not tell a payload cut short.
    std::uint64_t size;
    if (!fileSize(file, size))
        return false;
    attachInput(in, file, size);
    return true;
}

bool openInput(InputStream &in, const std::string &path) {
    NativeFile file;
    if (openForReading(path, file) != FileError::None)
        return false;
    if (!attachInput(in, file)) {
        closeFile(file);
        return false;
    }
    return true;
}

bool closeInput(InputStream &in) {
    if (!in.state || in.state->file == NoFile)
        return true;
    const bool ok = closeFile(in.state->file);
    in.state->file = NoFile;
    return ok;
}

NativeFile releaseInput(InputStream &in) {
    if (!in.state)
        return NoFile;
    const NativeFile file = in.state->file;
    in.state.reset();
    return file;
}

bool readFailed(const InputStream &in) { return in.state && in.state->failed; }

int readError(const InputStream &in) { return in.state ? in.state->systemError : 0; }

int writeError(const OutputStream &out) { return out.state ? out.state->systemError : 0; }

namespace {

// A read straight to the caller's memory, for a large one.
std::size_t readDirect(InputState &s, unsigned char *data, std::size_t count) {
    const std::int64_t n = readAt(s.file, s.position, data, count);
    if (n < 0) {
        failRead(s);
        return 0;
    }
    s.position += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < count)
        s.end = s.position;
    return static_cast<std::size_t>(n);
}

// Fills the buffer from the page of the position on; false when it holds
// nothing from the position (the end of the file, or an error).
bool fillBuffer(InputState &s) {
    // A whole buffer for a walk that goes on past the end of the last read,
    // over fewer bytes than a buffer holds. The read starts on a page of
    // the file, and so in the buffer's first page.
    const bool onward =
        s.readEnd != UINT64_MAX && s.position >= s.readEnd && s.position - s.readEnd < StreamBufferSize;
    const std::size_t lead = placeInPage(s.position);
    const std::size_t ask = (lead > 0 ? PageSize : 0) + (onward ? StreamBufferSize : HopReadSize);
    const std::uint64_t start = s.position - lead;
    const std::int64_t n = readAt(s.file, start, s.buffer.get(), ask);
    s.bufferStart = start;
    s.bufferLength = n > 0 ? static_cast<std::size_t>(n) : 0;
    s.readEnd = start + s.bufferLength;
    if (n < 0)
        failRead(s);
    else if (s.bufferLength < ask)
        s.end = s.readEnd;
    return s.bufferLength > lead;
}

} // namespace

std::size_t readBytes(InputStream &in, void *data, std::size_t count) {
    InputState &s = *in.state;
    auto *out = static_cast<unsigned char *>(data);
    std::size_t done = 0;
    while (done < count) {
        const BufferedView held = bufferedAt(in, s.position);
        if (held.length > 0) {
            const std::size_t n = std::min(held.length, count - done);
            std::memcpy(out + done, held.bytes, n);
            done += n;
            s.position += n;
            continue;
        }
        if (s.position >= s.end)
            break;
        if (count - done >= StreamBufferSize)
            return done + readDirect(s, out + done, count - done);
        if (!fillBuffer(s))
            break;
    }
    return done;
}

void seekTo(InputStream &in, std::uint64_t position) { in.state->position = position; }

void skipForward(InputStream &in, std::uint64_t distance) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t position = in.state->position;
    seekTo(in, distance > limit - position ? limit : position + distance);
}

void attachOutput(OutputStream &out, NativeFile file) {
    std::unique_ptr<OutputState> s(new OutputState);
    s->buffer = newPageBuffer();
    s->file = file;
    out.state = std::move(s);
}

void attachCountingOutput(OutputStream &out) {
    attachOutput(out, NoFile);
    out.state->counting = true;
}

std::uint64_t bytesWritten(const OutputStream &out) { return out.state ? out.state->total : 0; }

std::uint64_t outputPosition(const OutputStream &out) { return out.state->total + out.state->length; }

namespace {

// Counts bytes that reached the file, and has the disk start on them every
// WritebackStep bytes.
void wroteOut(OutputState &s, std::uint64_t count) {
    s.total += count;
    if (s.counting)
        return;
    s.unwritten += count;
    if (s.unwritten >= WritebackStep) {
        startWriteback(s.file);
        s.unwritten = 0;
    }
}

// Passes bytes on to the file, or counts them for a counting stream.
bool passOn(OutputState &s, const void *data, std::size_t count) {
    if (!s.counting && !writeAll(s.file, data, count))
        return false;
    wroteOut(s, count);
    return true;
}

// The buffer empty, its next byte placed as the file's next byte lies in
// its page.
void emptyBuffer(OutputState &s) {
    s.length = 0;
    s.lead = placeInPage(s.total);
}

} // namespace

bool flushOutput(OutputStream &out) {
    OutputState &s = *out.state;
    if (s.length > 0 && !s.failed && !passOn(s, s.buffer.get() + s.lead, s.length))
        failWrite(s);
    emptyBuffer(s);
    return !s.failed;
}

bool writeBytes(OutputStream &out, const void *data, std::size_t count) {
    OutputState &s = *out.state;
    if (s.failed)
        return false;
    // A full buffer ends on a page of the file.
    if (count > BufferRoom - s.lead - s.length) {
        if (!flushOutput(out))
            return false;
        if (count >= StreamBufferSize) {
            if (!passOn(s, data, count))
                failWrite(s);
            emptyBuffer(s);
            return !s.failed;
        }
    }
    std::memcpy(s.buffer.get() + s.lead + s.length, data, count);
    s.length += count;
    return true;
}

KernelCopy copyDirect(InputStream &in, OutputStream &out, std::uint64_t count) {
    KernelCopy copy;
    if (!flushOutput(out)) {
        copy.error = FileError::Other;
        return copy;
    }
    InputState &s = *in.state;
    if (out.state->counting) {
        const std::uint64_t held = s.position < s.size ? s.size - s.position : 0;
        copy.moved = std::min(count, held);
    } else {
        copy = copyInKernel(s.file, s.position, out.state->file, count);
    }
    if (copy.error == FileError::Other)
        failWrite(*out.state);
    if (copy.error != FileError::None)
        return copy;
    // The disk starts on what is copied as on what is written.
    wroteOut(*out.state, copy.moved);
    emptyBuffer(*out.state);
    s.position += copy.moved;
    if (copy.moved < count)
        s.end = s.position;
    return copy;
}

NativeFile releaseOutput(OutputStream &out) {
    if (!out.state)
        return NoFile;
    const NativeFile file = out.state->file;
    out.state->file = NoFile;
    emptyBuffer(*out.state);
    return file;
}

bool closeOutput(OutputStream &out) {
    if (!out.state)
        return true;
    OutputState &s = *out.state;
    if (s.file == NoFile)
        return !s.failed;
    bool ok = flushOutput(out);
    if (!closeFile(s.file))
        ok = false;
    s.file = NoFile;
    return ok;
}
