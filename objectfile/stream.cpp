// SPDX-License-Identifier: MIT
// Buffered binary streams over the platform's files.
#include "stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

InputStream::~InputStream() {
    if (file != NoFile)
        closeFile(file);
}

OutputStream::~OutputStream() {
    if (file != NoFile)
        closeFile(file);
}

bool attachInput(InputStream &in, NativeFile file) {
    in.buffer.reset(new (std::nothrow) unsigned char[StreamBufferSize]);
    if (!in.buffer)
        return false;
    in.file = file;
    in.bufferStart = in.position = 0;
    in.bufferLength = 0;
    in.end = in.readEnd = UINT64_MAX;
    in.atEnd = in.failed = false;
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
    if (in.file == NoFile)
        return true;
    const bool ok = closeFile(in.file);
    in.file = NoFile;
    return ok;
}

std::size_t bufferedBytes(const InputStream &in, const unsigned char *&data) {
    if (in.position < in.bufferStart || in.position - in.bufferStart >= in.bufferLength)
        return 0;
    const std::size_t offset = static_cast<std::size_t>(in.position - in.bufferStart);
    data = in.buffer.get() + offset;
    return in.bufferLength - offset;
}

std::size_t readBytes(InputStream &in, void *data, std::size_t count) {
    auto *out = static_cast<unsigned char *>(data);
    std::size_t done = 0;
    while (done < count) {
        const unsigned char *held;
        const std::size_t available = bufferedBytes(in, held);
        if (available > 0) {
            const std::size_t n = std::min(available, count - done);
            std::memcpy(out + done, held, n);
            done += n;
            in.position += n;
            continue;
        }
        if (in.position >= in.end) {
            in.atEnd = true;
            break;
        }
        const std::size_t wanted = count - done;
        if (wanted >= StreamBufferSize) {
            // A large read goes straight to the caller's memory.
            const std::int64_t n = readAt(in.file, in.position, out + done, wanted);
            if (n < 0)
                in.failed = true;
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                in.position += static_cast<std::uint64_t>(n);
            }
            if (static_cast<std::size_t>(n < 0 ? 0 : n) < wanted) {
                in.atEnd = true;
                if (n >= 0)
                    in.end = in.position;
            }
            break;
        }
        // A whole buffer for a walk that goes on past the end of the last
        // read, over fewer bytes than a buffer holds.
        const bool onward = in.readEnd != UINT64_MAX && in.position >= in.readEnd &&
                            in.position - in.readEnd < StreamBufferSize;
        const std::size_t ask = onward ? StreamBufferSize : HopReadSize;
        const std::int64_t n = readAt(in.file, in.position, in.buffer.get(), ask);
        in.bufferStart = in.position;
        in.bufferLength = n > 0 ? static_cast<std::size_t>(n) : 0;
        in.readEnd = in.position + in.bufferLength;
        if (n < 0)
            in.failed = true;
        else if (in.bufferLength < ask)
            in.end = in.position + in.bufferLength;
        if (in.bufferLength == 0) {
            in.atEnd = true;
            break;
        }
    }
    return done;
}

void seekTo(InputStream &in, std::uint64_t position) {
    in.position = position;
    in.atEnd = false;
}

void skipForward(InputStream &in, std::uint64_t distance) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    seekTo(in, distance > limit - in.position ? limit : in.position + distance);
}

bool attachOutput(OutputStream &out, NativeFile file) {
    out.file = file;
    out.length = 0;
    out.written = 0;
    out.failed = false;
    out.buffer.reset(new (std::nothrow) unsigned char[StreamBufferSize]);
    return out.buffer != nullptr;
}

bool flushOutput(OutputStream &out) {
    if (out.length > 0 && !out.failed && !writeAll(out.file, out.buffer.get(), out.length))
        out.failed = true;
    out.length = 0;
    return !out.failed;
}

bool writeBytes(OutputStream &out, const void *data, std::size_t count) {
    if (out.failed)
        return false;
    out.written += count;
    if (count > StreamBufferSize - out.length) {
        if (!flushOutput(out))
            return false;
        if (count >= StreamBufferSize) {
            if (!writeAll(out.file, data, count))
                out.failed = true;
            return !out.failed;
        }
    }
    std::memcpy(out.buffer.get() + out.length, data, count);
    out.length += count;
    return true;
}

std::int64_t copyDirect(InputStream &in, OutputStream &out, std::uint64_t count) {
    if (!flushOutput(out))
        return CopyFailed;
    const std::int64_t n = copyInKernel(in.file, in.position, out.file, count);
    if (n == CopyFailed)
        out.failed = true;
    if (n < 0)
        return n;
    in.position += static_cast<std::uint64_t>(n);
    out.written += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint64_t>(n) < count) {
        in.atEnd = true;
        in.end = in.position;
    }
    return n;
}

bool closeOutput(OutputStream &out) {
    if (out.file == NoFile)
        return !out.failed;
    bool ok = flushOutput(out);
    if (!closeFile(out.file))
        ok = false;
    out.file = NoFile;
    return ok;
}
