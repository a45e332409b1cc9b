// SPDX-License-Identifier: MIT
// The walk over the objects of an object file.
#include "walk.h"

#include <algorithm>

namespace {

// Payloads at least this long go through the system's own copy, where it
// has one; shorter ones are not worth the extra calls.
constexpr std::uint64_t DirectCopyThreshold = 65536;

// Takes in the header read at `at`, of a file of `size` bytes.
inline void takeHeader(ObjectCursor &c, std::uint64_t at, const unsigned char *bytes, std::uint64_t size) {
    c.offset = at;
    c.header = decodeObjectHeader(bytes);
    const std::uint64_t payload = at + ObjectHeaderSize;
    const std::uint64_t inFile = size > payload ? size - payload : 0;
    c.held = c.header.Size < inFile ? c.header.Size : inFile;
    // No position comes near 2^64: a file ends long before, and so does
    // the walk, with the first payload that runs past it.
    c.next = payload + c.header.Size;
}

// Reads the next header where the buffer does not hold it whole: kept out
// of line, so that the walk over headers in the buffer stays short.
[[gnu::noinline]] bool readHeader(ObjectCursor &c) {
    const std::uint64_t at = c.next;
    seekTo(*c.stream, at);
    unsigned char read[ObjectHeaderSize];
    const std::size_t got = readBytes(*c.stream, read, sizeof read);
    if (got < sizeof read) {
        if (readFailed(*c.stream)) {
            c.end = WalkEnd::ReadError;
        } else if (got == 0) {
            c.end = WalkEnd::EndOfFile;
        } else {
            c.end = WalkEnd::Tail;
            c.tailOffset = at;
            c.tailLength = got;
        }
        return false;
    }
    takeHeader(c, at, read, knownSize(*c.stream));
    return true;
}

// A payload that the file cuts short is the last thing in it.
inline bool cutShort(ObjectCursor &c) {
    if (c.held == c.header.Size)
        return false;
    c.end = WalkEnd::CutShort;
    return true;
}

// Whether `length` bytes of a view hold a whole header at `into`.
inline bool holdsHeader(std::size_t length, std::uint64_t into) {
    return into < length && length - into >= ObjectHeaderSize;
}

// Moves to the next header and takes it in: where the buffer holds it,
// straight from there.
inline bool advance(ObjectCursor &c) {
    if (cutShort(c))
        return false;
    const BufferedView view = bufferedAt(*c.stream, c.next);
    if (holdsHeader(view.length, 0)) {
        // A payload that the buffer holds lies in the file: the size is
        // asked for only where one runs past the buffer.
        const bool buffered = headerSize(view.bytes) <= view.length - ObjectHeaderSize;
        takeHeader(c, c.next, view.bytes, buffered ? UINT64_MAX : knownSize(*c.stream));
        return true;
    }
    return readHeader(c);
}

bool isOneOf(std::uint16_t ID, const std::uint16_t *types, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (ID == types[k])
            return true;
    return false;
}

// Copies `l` payload bytes from `from`, through the system's copy where it
// can, else through `chunk`. Fewer bytes come only where the file ends
// sooner: `copied` says how many.
CopyResult copyPayload(InputStream &F, std::uint64_t from, OutputStream &out, std::uint64_t l, unsigned char *chunk,
                       std::size_t chunkSize, std::uint64_t &copied) {
    copied = 0;
    seekTo(F, from);
    // A large payload goes whole through the system's copy, the part
    // already in the input's buffer too, so that it never passes through
    // the output's buffer.
    if (l >= DirectCopyThreshold) {
        const std::int64_t moved = copyDirect(F, out, l);
        if (moved == CopyFailed)
            return CopyResult::WriteFailed;
        if (moved == CopyInterrupted)
            return CopyResult::Interrupted;
        if (moved >= 0) {
            copied = static_cast<std::uint64_t>(moved);
            return CopyResult::Copied;
        }
    }
    const BufferedView held = bufferedAt(F, from);
    if (held.length > 0) {
        const std::size_t n = held.length > l ? static_cast<std::size_t>(l) : held.length;
        if (!writeBytes(out, held.bytes, n))
            return CopyResult::WriteFailed;
        skipForward(F, n);
        copied += n;
    }
    while (copied < l) {
        if (interruptStatus() != 0)
            return CopyResult::Interrupted;
        const std::uint64_t left = l - copied;
        const std::size_t ask = left > chunkSize ? chunkSize : static_cast<std::size_t>(left);
        const std::size_t got = readBytes(F, chunk, ask);
        if (got > 0 && !writeBytes(out, chunk, got))
            return CopyResult::WriteFailed;
        copied += got;
        if (got < ask)
            return readFailed(F) ? CopyResult::ReadFailed : CopyResult::Copied;
    }
    return CopyResult::Copied;
}

// Writes the current object: its header and the payload bytes that the
// file holds.
CopyResult copyObject(ObjectCursor &c, OutputStream &out, unsigned char *chunk, std::size_t chunkSize) {
    InputStream &F = *c.stream;
    const BufferedView view = bufferedAt(F, c.offset);
    const std::uint64_t length = ObjectHeaderSize + c.held;
    if (length <= view.length)
        return writeBytes(out, view.bytes, static_cast<std::size_t>(length)) ? CopyResult::Copied
                                                                              : CopyResult::WriteFailed;
    unsigned char header[ObjectHeaderSize];
    encodeObjectHeader(c.header, header);
    if (!writeBytes(out, header, sizeof header))
        return CopyResult::WriteFailed;
    std::uint64_t copied = 0;
    const CopyResult result = copyPayload(F, c.offset + ObjectHeaderSize, out, c.held, chunk, chunkSize, copied);
    // The file ended sooner than it did when the walk began: the walk ends
    // with this object.
    if (result == CopyResult::Copied && copied < c.held)
        c.held = copied;
    return result;
}

} // namespace

void startWalk(ObjectCursor &c, InputStream &F) {
    c = ObjectCursor();
    c.stream = &F;
    c.next = FileHeaderSize;
}

bool nextObject(ObjectCursor &c) { return c.end == WalkEnd::Walking && advance(c); }

bool nextObjectOf(ObjectCursor &c, const std::uint16_t *types, std::size_t n) {
    if (c.end != WalkEnd::Walking)
        return false;
    for (;;) {
        if (cutShort(c))
            return false;
        // The headers that the buffer holds are passed over there, a million
        // small objects in a few hundred reads of the file.
        const std::uint64_t start = c.next;
        const BufferedView view = bufferedAt(*c.stream, start);
        const std::uint64_t size = knownSize(*c.stream);
        std::uint64_t into = 0;
        while (holdsHeader(view.length, into)) {
            const unsigned char *bytes = view.bytes + into;
            const std::uint64_t at = start + into;
            const std::uint64_t end = at + ObjectHeaderSize + headerSize(bytes);
            if (isOneOf(headerID(bytes), types, n)) {
                takeHeader(c, at, bytes, size);
                return true;
            }
            if (end > size) {
                takeHeader(c, at, bytes, size);
                break; // cut short: the walk ends with it
            }
            into = end - start;
            c.next = end;
        }
        if (c.held < c.header.Size)
            continue;
        if (!advance(c))
            return false;
        if (isOneOf(c.header.ID, types, n))
            return true;
    }
}

std::size_t readPayload(ObjectCursor &c, void *data, std::size_t count) {
    InputStream &F = *c.stream;
    seekTo(F, c.offset + ObjectHeaderSize);
    return readBytes(F, data, std::min<std::size_t>(count, c.header.Size));
}

CopyResult copyObjectsExcept(ObjectCursor &c, std::uint16_t leftOut, OutputStream &out, unsigned char *chunk,
                             std::size_t chunkSize) {
    while (c.end == WalkEnd::Walking) {
        if (interruptStatus() != 0)
            return CopyResult::Interrupted;
        if (cutShort(c))
            break;
        // The objects that lie whole in the buffer are copied straight from
        // it, each run of them between two left out in one piece.
        const BufferedView view = bufferedAt(*c.stream, c.next);
        const unsigned char *bytes = view.bytes;
        std::size_t into = 0;
        std::size_t run = 0; // the objects not yet written: [run, into)
        while (holdsHeader(view.length, into)) {
            const std::uint32_t size = headerSize(bytes + into);
            if (size > view.length - into - ObjectHeaderSize)
                break;
            const std::size_t next = into + ObjectHeaderSize + size;
            if (headerID(bytes + into) == leftOut) {
                if (into > run && !writeBytes(out, bytes + run, into - run))
                    return CopyResult::WriteFailed;
                run = next;
                ++c.leftOut;
            }
            into = next;
        }
        if (into > run && !writeBytes(out, bytes + run, into - run))
            return CopyResult::WriteFailed;
        c.next += into;
        // The next object does not lie whole in the buffer.
        if (!advance(c))
            break;
        if (c.header.ID == leftOut) {
            ++c.leftOut;
            continue;
        }
        const CopyResult result = copyObject(c, out, chunk, chunkSize);
        if (result != CopyResult::Copied)
            return result;
    }
    return c.end == WalkEnd::ReadError ? CopyResult::ReadFailed : CopyResult::Copied;
}
