// SPDX-License-Identifier: MIT
// The walk over the objects of an object file: one scanner of headers,
// which every way of walking uses, decides where the objects end.
#include "objectfile/walk.h"

#include "objectfile/streamview.h"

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
// A copy inside the system goes in steps of a few milliseconds each, so
// that a request to end the run is answered at once even in the middle of
// a large payload; a multiple of CloneBlock.
constexpr std::uint64_t KernelCopyStep = std::uint64_t{8} << 20;

// Ends the walk; false, for the callers to return.
inline bool endWalk(ObjectCursor &c, WalkEnd why) {
    c.end = why;
    return false;
}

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
// of line, so that the scan over headers in the buffer stays short.
[[gnu::noinline]] bool readHeader(ObjectCursor &c) {
    const std::uint64_t at = c.next;
    seekTo(*c.stream, at);
    unsigned char read[ObjectHeaderSize];
    const std::size_t got = readBytes(*c.stream, read, sizeof read);
    if (got == sizeof read) {
        takeHeader(c, at, read, knownSize(*c.stream));
        return true;
    }
    if (readFailed(*c.stream))
        return endWalk(c, WalkEnd::ReadError);
    if (got == 0)
        return endWalk(c, WalkEnd::EndOfFile);
    c.tailOffset = at;
    c.tailLength = got;
    return endWalk(c, WalkEnd::Tail);
}

// Whether `length` bytes of a view hold a whole header at `into`.
inline bool holdsHeader(std::size_t length, std::uint64_t into) {
    return into < length && length - into >= ObjectHeaderSize;
}

// The one scanner of headers: moves on from the current object to the next
// one that `scan.stopsAt` its type code, passing over the others, and takes
// it in; false at the end of the objects or on a failure, `end` saying why.
// The headers that the buffer holds are read there, a million small
// objects in a few hundred reads of the file; before each read, which
// moves the buffer, `scan.beforeRead` may act on it, or end the walk.
// A payload that the file cuts short is the last thing in it: its object
// is the last one taken in.
template <class Scan> inline bool scanTo(ObjectCursor &c, Scan &scan) {
    for (;;) {
        if (c.end != WalkEnd::Walking)
            return false;
        if (c.held != c.header.Size)
            return endWalk(c, WalkEnd::CutShort);
        const BufferedView view = bufferedAt(*c.stream, c.next);
        const std::uint64_t size = knownSize(*c.stream);
        std::uint64_t into = 0;
        while (holdsHeader(view.length, into)) {
            const unsigned char *bytes = view.bytes + into;
            const std::uint64_t end = c.next + ObjectHeaderSize + headerSize(bytes);
            const bool stops = scan.stopsAt(headerID(bytes));
            if (stops || end > size) {
                takeHeader(c, c.next, bytes, size);
                return stops || endWalk(c, WalkEnd::CutShort);
            }
            into += end - c.next;
            c.next = end;
        }
        if (!scan.beforeRead(c) || !readHeader(c))
            return false;
        if (scan.stopsAt(c.header.ID))
            return true;
    }
}

// Where the objects that the walk went over end in the file, once it has
// come to their end.
inline std::uint64_t objectsEnd(const ObjectCursor &c) {
    return c.end == WalkEnd::CutShort ? c.offset + ObjectHeaderSize + c.held : c.next;
}

struct EveryObject {
    static bool stopsAt(std::uint16_t) { return true; }
    static bool beforeRead(ObjectCursor &) { return true; }
};

struct ObjectsOf {
    const std::uint16_t *types;
    std::size_t n;
    bool stopsAt(std::uint16_t ID) const {
        for (std::size_t k = 0; k < n; ++k)
            if (ID == types[k])
                return true;
        return false;
    }
    static bool beforeRead(ObjectCursor &) { return true; }
};

// A compaction's copy: it stops at each object left out, and writes the
// kept objects before it in one run.
struct Copy {
    ObjectCursor &c;
    OutputStream &out;
    unsigned char *chunk;
    std::size_t chunkSize;
    std::uint16_t leftOut;
    std::uint64_t runStart = 0; // the kept objects not yet written begin here
    bool ended = false;         // the copy itself ended the walk

    bool stopsAt(std::uint16_t ID) const { return ID == leftOut; }
    bool beforeRead(ObjectCursor &);
};

// The copy ends the walk; false, for the callers to return.
bool endCopy(Copy &copy, WalkEnd why) {
    copy.ended = true;
    return endWalk(copy.c, why);
}

// Asks the caller whether to stop; true when the walk ended so.
bool stopped(Copy &copy) {
    if (copy.c.stopAsked == nullptr || !copy.c.stopAsked())
        return false;
    endCopy(copy, WalkEnd::Interrupted);
    return true;
}

// Copies bytes of a run from `from + copied` to `from + length` through the
// buffers: from the input's buffer where it holds them, else read in
// pieces through `chunk`. False when the walk ended.
bool copyBuffered(Copy &copy, std::uint64_t from, std::uint64_t length, std::uint64_t &copied) {
    InputStream &F = *copy.c.stream;
    seekTo(F, from + copied);
    while (copied < length) {
        const std::uint64_t left = length - copied;
        const BufferedView held = bufferedAt(F, from + copied);
        if (held.length > 0) {
            const std::size_t n = held.length > left ? static_cast<std::size_t>(left) : held.length;
            if (!writeBytes(copy.out, held.bytes, n))
                return endCopy(copy, WalkEnd::WriteError);
            skipForward(F, n);
            copied += n;
            continue;
        }
        if (stopped(copy))
            return false;
        const std::size_t ask = left > copy.chunkSize ? copy.chunkSize : static_cast<std::size_t>(left);
        const std::size_t got = readBytes(F, copy.chunk, ask);
        if (got > 0 && !writeBytes(copy.out, copy.chunk, got))
            return endCopy(copy, WalkEnd::WriteError);
        copied += got;
        if (got < ask)
            return endCopy(copy, readFailed(F) ? WalkEnd::ReadError : WalkEnd::CutShort);
    }
    return true;
}

// Copies bytes of a run from `from + copied` on inside the system, in
// steps; where the two files agree on the place in a block, a short head
// first, so that the rest starts on a block boundary in both. False when
// the walk ended; true with `copied` short of `length` where the system
// cannot copy between the two files.
bool copyInside(Copy &copy, std::uint64_t from, std::uint64_t length, std::uint64_t &copied) {
    const std::uint64_t place = from % CloneBlock;
    const bool head = place != 0 && place == outputPosition(copy.out) % CloneBlock;
    for (std::uint64_t step = head ? CloneBlock - place : KernelCopyStep; copied < length; step = KernelCopyStep) {
        if (stopped(copy))
            return false;
        const std::uint64_t part = std::min(length - copied, step);
        seekTo(*copy.c.stream, from + copied);
        const KernelCopy moved = copyDirect(*copy.c.stream, copy.out, part);
        if (moved.error == FileError::Unsupported)
            return true;
        if (moved.error != FileError::None)
            return endCopy(copy, WalkEnd::WriteError);
        copied += moved.moved;
        if (moved.moved < part)
            return endCopy(copy, WalkEnd::CutShort);
    }
    return true;
}

// Writes the kept objects up to `end` and starts the next run at `next`. A
// short run that the input's buffer holds goes straight from there; a long
// one inside the system where it can. A file that ends sooner than it did
// when the walk began ends the walk, cut short. False when the walk ended.
bool writeRun(Copy &copy, std::uint64_t end, std::uint64_t next) {
    const std::uint64_t from = copy.runStart, length = end - from;
    copy.runStart = next;
    if (length == 0)
        return true;
    const BufferedView held = bufferedAt(*copy.c.stream, from);
    if (length < KernelCopyThreshold && held.length >= length)
        return writeBytes(copy.out, held.bytes, static_cast<std::size_t>(length)) ||
               endCopy(copy, WalkEnd::WriteError);
    std::uint64_t copied = 0;
    if (length >= KernelCopyThreshold && !copyInside(copy, from, length, copied))
        return false;
    return copied == length || copyBuffered(copy, from, length, copied);
}

// The next header does not lie whole in the buffer, and the read of it
// moves the buffer: a short run is written from it first.
bool Copy::beforeRead(ObjectCursor &) {
    if (stopped(*this))
        return false;
    return c.next - runStart >= KernelCopyThreshold || writeRun(*this, c.next, c.next);
}

} // namespace

void startWalk(ObjectCursor &c, InputStream &F) {
    c = ObjectCursor();
    c.stream = &F;
    c.next = FileHeaderSize;
}

bool nextObject(ObjectCursor &c) {
    EveryObject scan;
    return scanTo(c, scan);
}

bool nextObjectOf(ObjectCursor &c, const std::uint16_t *types, std::size_t n) {
    ObjectsOf scan{types, n};
    return scanTo(c, scan);
}

std::size_t readPayload(ObjectCursor &c, void *data, std::size_t count) {
    InputStream &F = *c.stream;
    seekTo(F, c.offset + ObjectHeaderSize);
    return readBytes(F, data, std::min<std::size_t>(count, c.header.Size));
}

WalkEnd copyObjectsExcept(ObjectCursor &c, std::uint16_t leftOut, OutputStream &out, unsigned char *chunk,
                          std::size_t chunkSize) {
    Copy copy{c, out, chunk, chunkSize, leftOut, c.next};
    while (scanTo(c, copy)) {
        ++c.leftOut;
        if (!writeRun(copy, c.offset, c.offset + ObjectHeaderSize + c.held))
            return c.end;
    }
    if (!copy.ended && c.end != WalkEnd::ReadError)
        writeRun(copy, objectsEnd(c), objectsEnd(c));
    return c.end;
}
