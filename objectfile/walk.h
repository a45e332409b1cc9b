// SPDX-License-Identifier: MIT
// The one walk over the objects of an object file: from the end of the file
// header, object by object in file order, each with its offset, its header
// and how many of its payload bytes the file really holds, and at the end
// the reason why the walk ended. Every reader of objects goes through it:
// the lookups, the compaction and the reports. Headers that lie in the
// stream's buffer are read there, and each run of copied objects goes out
// in one piece, a long one copied inside the system (cloned, where the file
// system shares blocks between files).
#ifndef KTF_WALK_H
#define KTF_WALK_H

#include "objectfile/records.h"
#include "objectfile/stream.h"

// Why a walk ended: at the end of the file's objects, in one of three
// ways, or on a failure (the stream keeps the system's code of a read or a
// write that failed, readError and writeError).
enum class WalkEnd {
    Walking,     // not yet
    EndOfFile,   // after the last whole object
    Tail,        // 1 to 7 bytes after the last object, too few for a header
    CutShort,    // the last object's payload runs past the end of the file
    ReadError,   // a read failed
    WriteError,  // a copy's write failed
    Interrupted, // a copy was asked to stop
};

struct ObjectCursor {
    // The current object.
    std::uint64_t offset = 0; // of its header
    TKTMObjectHeader header{};
    std::uint64_t held = 0; // payload bytes in the file: Size, or fewer when cut short

    // Once nextObject has returned false: why, and where a tail begins and
    // how long it is.
    WalkEnd end = WalkEnd::Walking;
    std::uint64_t tailOffset = 0;
    std::uint64_t tailLength = 0;

    // How many objects copyObjectsExcept has left out.
    std::uint64_t leftOut = 0;

    // The caller's own question whether a copy should stop at once (a
    // request to end the run), asked before each read and each step of a
    // copy inside the system; none where nothing stops it.
    bool (*stopAsked)() = nullptr;

    // The walk's own.
    InputStream *stream = nullptr;
    std::uint64_t next = 0; // where the next header begins
};

// Starts a walk at the first object of `F`.
void startWalk(ObjectCursor &c, InputStream &F);

// Moves to the next object; false when there is none, `end` saying why.
bool nextObject(ObjectCursor &c);

// Moves to the next object whose type code is one of the `n` `types`,
// passing over the others as nextObject would.
bool nextObjectOf(ObjectCursor &c, const std::uint16_t *types, std::size_t n);

// Reads up to `count` bytes from the start of the current object's payload
// (never past its Size); fewer only where the file ends sooner or a read
// fails.
std::size_t readPayload(ObjectCursor &c, void *data, std::size_t count);

// Walks on to the end, writing every object but those of type `leftOut` to
// `out`: its header and the payload bytes that the file holds. Each run of
// consecutive objects written goes in one piece; a long one is copied
// inside the system where it can, so that a file system that clones may
// share its blocks between `out` and the file. `chunk` is a buffer of
// `chunkSize` bytes for bytes that pass through the program. Returns how
// the walk ended (`end`): the copy is whole where it came to the end of
// the objects (EndOfFile, Tail, CutShort).
WalkEnd copyObjectsExcept(ObjectCursor &c, std::uint16_t leftOut, OutputStream &out, unsigned char *chunk,
                          std::size_t chunkSize);

#endif
