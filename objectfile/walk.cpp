// SPDX-License-Identifier: MIT
// The walk over the objects of an object file.
#include "objectfile/walk.h"

#include <algorithm>

namespace {

// Runs of kept objects at least this long are copied inside the system in
// one piece, where it can: a file system that clones aligned ranges (XFS,
// btrfs) then shares their blocks with the original. Shorter runs cost
// less through the buffers: on ext4, runs of 8 KiB took 1.4 times as long
// inside the system, runs of 48 KiB and more about the same.
constexpr std::uint64_t KernelCopyThreshold = 65536;
// Such file systems share a block only where a range starts on a block
// boundary in both files; no file system that clones uses smaller blocks.
constexpr std::uint64_t CloneBlock = 4096;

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

// Copies `length` bytes from `from` through the buffers: from the input's
// buffer where it holds them, else read in pieces through `chunk`. Fewer
// bytes come only where the file ends sooner: `copied` says how many.
CopyResult copyBuffered(InputStream &F, std::uint64_t from, std::uint64_t length, OutputStream &out,
                        unsigned char *chunk, std::size_t chunkSize, std::uint64_t &copied, bool (*stopAsked)()) {
    copied = 0;
    seekTo(F, from);
    while (copied < length) {
        const std::uint64_t left = length - copied;
        const BufferedView held = bufferedAt(F, from + copied);
        if (held.length > 0) {
            const std::size_t n = held.length > left ? static_cast<std::size_t>(left) : held.length;
            if (!writeBytes(out, held.bytes, n))
                return CopyResult::WriteFailed;
            skipForward(F, n);
            copied += n;
            continue;
        }
        if (stopAsked != nullptr && stopAsked())
            return CopyResult::Interrupted;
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

// Copies `length` bytes from `from`: a long run inside the system where it
// can, else through the buffers. Fewer bytes come only where the file ends
// sooner: `copied` says how many.
CopyResult copyRange(InputStream &F, std::uint64_t from, std::uint64_t length, OutputStream &out,
                     unsigned char *chunk, std::size_t chunkSize, std::uint64_t &copied, bool (*stopAsked)()) {
    copied = 0;
    if (length >= KernelCopyThreshold) {
        // Where the two files agree on the place in a block, a short head
        // first, so that the rest starts on a block boundary in both.
        const std::uint64_t place = from % CloneBlock;
        const std::uint64_t head = place != 0 && place == outputPosition(out) % CloneBlock ? CloneBlock - place : 0;
        for (const std::uint64_t part : {head, length - head}) {
            if (part == 0)
                continue;
            seekTo(F, from + copied);
            const std::int64_t moved = copyDirect(F, out, part);
            if (moved == CopyFailed)
                return CopyResult::WriteFailed;
            if (moved == CopyInterrupted)
                return CopyResult::Interrupted;
            if (moved == CopyUnsupported)
                break;
            copied += static_cast<std::uint64_t>(moved);
            if (static_cast<std::uint64_t>(moved) < part)
                return CopyResult::Copied;
        }
        if (copied == length)
            return CopyResult::Copied;
    }
    std::uint64_t rest = 0;
    const CopyResult result = copyBuffered(F, from + copied, length - copied, out, chunk, chunkSize, rest, stopAsked);
    copied += rest;
    return result;
}

// The kept objects of a compaction that are not yet written: [start, end).
struct PendingRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t length() const { return end - start; }
};

// Writes the pending run and starts the next one at `next`. A short run
// that the input's buffer holds goes straight from there, the buffer left
// as it is; any other may move the buffer, and `moved` says so. A file that
// ends sooner than it did when the walk began ends the walk in the run.
CopyResult writeRun(ObjectCursor &c, PendingRun &run, std::uint64_t next, OutputStream &out, unsigned char *chunk,
                    std::size_t chunkSize, bool &moved) {
    const PendingRun written = run;
    run.start = run.end = next;
    moved = false;
    const std::uint64_t length = written.length();
    if (length == 0)
        return CopyResult::Copied;
    if (length < KernelCopyThreshold) {
        const BufferedView held = bufferedAt(*c.stream, written.start);
        if (held.length >= length)
            return writeBytes(out, held.bytes, static_cast<std::size_t>(length)) ? CopyResult::Copied
                                                                                 : CopyResult::WriteFailed;
    }
    moved = true;
    std::uint64_t copied = 0;
    const CopyResult result = copyRange(*c.stream, written.start, length, out, chunk, chunkSize, copied, c.stopAsked);
    if (result == CopyResult::Copied && copied < length)
        c.end = WalkEnd::CutShort;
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
    // Each run of kept objects between two left out is written in one
    // piece: a long one inside the system, a short one through the buffers.
    PendingRun run{c.next, c.next};
    bool moved = false;
    while (c.end == WalkEnd::Walking) {
        if (c.stopAsked != nullptr && c.stopAsked())
            return CopyResult::Interrupted;
        if (cutShort(c))
            break;
        // The objects that lie whole in the buffer are walked there.
        const std::uint64_t start = c.next;
        const BufferedView view = bufferedAt(*c.stream, start);
        const unsigned char *bytes = view.bytes;
        std::size_t into = 0;
        moved = false;
        while (holdsHeader(view.length, into)) {
            const std::uint32_t size = headerSize(bytes + into);
            if (size > view.length - into - ObjectHeaderSize)
                break;
            const std::size_t next = into + ObjectHeaderSize + size;
            if (headerID(bytes + into) == leftOut) {
                ++c.leftOut;
                run.end = start + into;
                const CopyResult result = writeRun(c, run, start + next, out, chunk, chunkSize, moved);
                if (result != CopyResult::Copied)
                    return result;
                if (moved) {
                    into = next;
                    break; // the view is gone: the walk goes on from the next object
                }
            }
            into = next;
        }
        c.next = start + into;
        if (moved || c.end != WalkEnd::Walking)
            continue;
        run.end = c.next;
        // The next object does not lie whole in the buffer, and the next
        // read moves it: a short run is written from it first.
        if (run.length() < KernelCopyThreshold) {
            const CopyResult result = writeRun(c, run, c.next, out, chunk, chunkSize, moved);
            if (result != CopyResult::Copied)
                return result;
            if (c.end != WalkEnd::Walking)
                break;
        }
        if (!advance(c))
            break;
        if (c.header.ID == leftOut) {
            ++c.leftOut;
            const CopyResult result = writeRun(c, run, c.next, out, chunk, chunkSize, moved);
            if (result != CopyResult::Copied)
                return result;
            continue;
        }
        run.end = c.offset + ObjectHeaderSize + c.held;
    }
    if (c.end == WalkEnd::ReadError)
        return CopyResult::ReadFailed;
    return writeRun(c, run, run.end, out, chunk, chunkSize, moved);
}
