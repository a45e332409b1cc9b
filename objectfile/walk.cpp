// SPDX-License-Identifier: MIT
// The walk over the objects of an object file.
#include "walk.h"

#include "streamstate.h"

#include <algorithm>

namespace {

// Payloads at least this long go through the system's own copy, where it
// has one; shorter ones are not worth the extra calls.
constexpr std::uint64_t DirectCopyThreshold = 65536;

std::uint64_t sizeOf(const InputState &s) { return s.size < s.end ? s.size : s.end; }

// Takes in the header read at `at`, of a file of `size` bytes.
inline void takeHeader(ObjectCursor &c, std::uint64_t at, const unsigned char *bytes, std::uint64_t size) {
    c.offset = at;
    c.header.ID = readU16le(bytes);
    c.header.ObjectID = readU16le(bytes + 2);
    c.header.Size = readU32le(bytes + 4);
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
    const InputState &s = *c.stream->state;
    if (got < sizeof read) {
        if (s.failed) {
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
    takeHeader(c, at, read, sizeOf(s));
    return true;
}

// A payload that the file cuts short is the last thing in it.
inline bool cutShort(ObjectCursor &c) {
    if (c.held == c.header.Size)
        return false;
    c.end = WalkEnd::CutShort;
    return true;
}

// Where in the buffer the next header lies, past its length when the
// buffer does not hold it (also when it lies before the buffer).
inline std::uint64_t nextInBuffer(const ObjectCursor &c, const InputState &s) { return c.next - s.bufferStart; }

inline bool holdsHeader(const InputState &s, std::uint64_t into) {
    return into < s.bufferLength && s.bufferLength - into >= ObjectHeaderSize;
}

// Moves to the next header and takes it in: where the buffer holds it,
// straight from there.
inline bool advance(ObjectCursor &c) {
    if (cutShort(c))
        return false;
    const InputState &s = *c.stream->state;
    const std::uint64_t into = nextInBuffer(c, s);
    if (holdsHeader(s, into)) {
        takeHeader(c, c.next, s.buffer.get() + into, sizeOf(s));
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

void encodeObjectHeader(const TKTMObjectHeader &h, unsigned char *bytes) {
    bytes[0] = static_cast<unsigned char>(h.ID & 0xFF);
    bytes[1] = static_cast<unsigned char>(h.ID >> 8);
    bytes[2] = static_cast<unsigned char>(h.ObjectID & 0xFF);
    bytes[3] = static_cast<unsigned char>(h.ObjectID >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<unsigned char>((h.Size >> (8 * i)) & 0xFF);
}

// Copies `l` payload bytes from the stream's position, through the
// system's copy where it can, else through `chunk`. Fewer bytes come only
// where the file ends sooner: `copied` says how many.
CopyResult copyPayload(InputStream &F, OutputStream &out, std::uint64_t l, unsigned char *chunk,
                       std::size_t chunkSize, std::uint64_t &copied) {
    copied = 0;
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
    const unsigned char *held;
    std::size_t n = bufferedBytes(F, held);
    if (n > 0) {
        if (n > l)
            n = static_cast<std::size_t>(l);
        if (!writeBytes(out, held, n))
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
    const InputState &s = *F.state;
    const std::uint64_t into = c.offset - s.bufferStart;
    const std::uint64_t length = ObjectHeaderSize + c.held;
    if (into < s.bufferLength && length <= s.bufferLength - into)
        return writeBytes(out, s.buffer.get() + into, static_cast<std::size_t>(length)) ? CopyResult::Copied
                                                                                        : CopyResult::WriteFailed;
    unsigned char header[ObjectHeaderSize];
    encodeObjectHeader(c.header, header);
    if (!writeBytes(out, header, sizeof header))
        return CopyResult::WriteFailed;
    seekTo(F, c.offset + ObjectHeaderSize);
    std::uint64_t copied = 0;
    const CopyResult result = copyPayload(F, out, c.held, chunk, chunkSize, copied);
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
        const InputState &s = *c.stream->state;
        const std::uint64_t size = sizeOf(s);
        std::uint64_t into = nextInBuffer(c, s);
        while (holdsHeader(s, into)) {
            const unsigned char *bytes = s.buffer.get() + into;
            const std::uint64_t at = s.bufferStart + into;
            const std::uint64_t end = at + ObjectHeaderSize + readU32le(bytes + 4);
            if (isOneOf(readU16le(bytes), types, n)) {
                takeHeader(c, at, bytes, size);
                return true;
            }
            if (end > size) {
                takeHeader(c, at, bytes, size);
                break; // cut short: the walk ends with it
            }
            into = end - s.bufferStart;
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
        const InputState &s = *c.stream->state;
        const unsigned char *buffer = s.buffer.get();
        std::uint64_t into = nextInBuffer(c, s);
        std::uint64_t run = into; // the objects not yet written: [run, into)
        while (holdsHeader(s, into)) {
            const std::uint32_t size = readU32le(buffer + into + 4);
            if (size > s.bufferLength - into - ObjectHeaderSize)
                break;
            const std::uint64_t next = into + ObjectHeaderSize + size;
            if (readU16le(buffer + into) == leftOut) {
                if (into > run && !writeBytes(out, buffer + run, static_cast<std::size_t>(into - run)))
                    return CopyResult::WriteFailed;
                run = next;
            }
            into = next;
        }
        if (into > run && run < s.bufferLength &&
            !writeBytes(out, buffer + run, static_cast<std::size_t>(into - run)))
            return CopyResult::WriteFailed;
        c.next = s.bufferStart + into;
        // The next object does not lie whole in the buffer.
        if (!advance(c))
            break;
        if (c.header.ID == leftOut)
            continue;
        const CopyResult result = copyObject(c, out, chunk, chunkSize);
        if (result != CopyResult::Copied)
            return result;
    }
    return c.end == WalkEnd::ReadError ? CopyResult::ReadFailed : CopyResult::Copied;
}
