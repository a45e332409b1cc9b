// SPDX-License-Identifier: MIT
// The walk of the full report, for its text and for its JSON alike: every
// object with the start of its payload read for its record, and the totals
// counted on the way. One walk over the file and a few counters, whatever
// the file's size; what a printer shows of an object is what the other
// shows.
#ifndef KTF_FULLWALK_H
#define KTF_FULLWALK_H

#include "objectfile/records.h"
#include "objectfile/walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Room for the largest record that the report decodes.
constexpr std::size_t largestRecord() {
    std::size_t size = 0;
    for (const ObjectType &t : ObjectTypes)
        if (t.record != nullptr && t.record->size > size)
            size = t.record->size;
    return size;
}

constexpr std::size_t RecordBufferSize = largestRecord();

// The start of an object's payload, as far as its record reaches.
struct RecordBytes {
    const RecordLayout *layout = nullptr; // none where the type has no record
    unsigned char bytes[RecordBufferSize];
    std::size_t held = 0; // the bytes read; zeros after them
};

// The totals of the walk: what ktfcomp would write of the file is the file
// header and every object but the deleted ones, as much of each as the
// file holds.
struct Totals {
    std::uint64_t objects = 0;
    std::uint64_t deleted = 0;
    std::uint64_t deletedBytes = 0;
    std::uint64_t compacted = FileHeaderSize;
};

// Walks `F`, calling p.object(number, cursor, type, record) for each object
// and p.end(cursor, totals) once the walk is over (the cursor's `end` says
// why).
template <typename Printer> void walkFullReport(InputStream &F, Printer &p) {
    Totals totals;
    ObjectCursor c;
    startWalk(c, F);
    RecordBytes record;
    while (nextObject(c)) {
        const TKTMObjectHeader &h = c.header;
        const ObjectType &type = objectType(h.ID);
        record.layout = type.record;
        record.held = 0;
        if (record.layout != nullptr) {
            std::fill(record.bytes, record.bytes + RecordBufferSize, static_cast<unsigned char>(0));
            record.held = readPayload(c, record.bytes, record.layout->size);
        }
        p.object(totals.objects, c, type, record);
        ++totals.objects;
        if (h.ID == DeletedID) {
            ++totals.deleted;
            totals.deletedBytes += ObjectHeaderSize + c.held;
        } else {
            totals.compacted += ObjectHeaderSize + c.held;
        }
    }
    p.end(c, totals);
}

#endif
