// SPDX-License-Identifier: MIT
// The full report: every object the walk meets, with every field of the
// records it knows, then the totals. One walk over the file and a few
// counters, whatever the file's size.
#include "ktfinfo.h"

#include "ktmfile.h"
#include "walk.h"

#include <cstring>

namespace {

// Room for the largest record that the report decodes.
constexpr std::size_t largestRecord() {
    std::size_t size = 0;
    for (const ObjectType &t : ObjectTypes)
        if (t.record != nullptr && t.record->size > size)
            size = t.record->size;
    return size;
}

constexpr std::size_t RecordBufferSize = largestRecord();

// The totals of the walk.
struct Totals {
    std::uint64_t objects = 0;
    std::uint64_t deleted = 0;
    std::uint64_t deletedBytes = 0;
    std::uint64_t compacted = FileHeaderSize;
};

void putLabel(const char *label) {
    putText("  ");
    putPadded(label, std::strlen(label), 13);
    putText(": ");
}

void putNumberLine(const char *label, std::uint64_t value) {
    putLabel(label);
    putUnsigned(value);
    putText("\n");
}

// A field's line: its value, or "[Unknown]" where the `held` bytes of the
// record do not reach the field's end.
void putRecordField(const RecordField &f, const unsigned char *bytes, std::size_t held) {
    putLabel(f.name);
    if (held < fieldEnd(f)) {
        putText("[Unknown]");
    } else if (f.kind == FieldKind::Text) {
        putField(reinterpret_cast<const char *>(bytes + f.offset), f.width);
    } else if (f.kind == FieldKind::Unsigned) {
        putUnsigned(readU16le(bytes + f.offset));
    } else {
        for (std::size_t k = 0; k < f.width; ++k) {
            if (k > 0)
                putText(" ");
            putSigned(static_cast<std::int8_t>(bytes[f.offset + k]));
        }
    }
    putText("\n");
}

// Reads the start of the current object's payload and prints the fields of
// its record, then what the payload holds past them.
void showRecord(ObjectCursor &c) {
    const RecordLayout *record = objectType(c.header.ID).record;
    if (record == nullptr)
        return;
    unsigned char bytes[RecordBufferSize] = {};
    const std::size_t held = readPayload(c, bytes, record->size);
    for (std::size_t k = 0; k < record->count; ++k)
        putRecordField(record->fields[k], bytes, held);
    const std::uint32_t size = c.header.Size;
    if (record->dataFollows) {
        // The tile bytes are the rest of the payload, as its Size gives it.
        putLabel("Tile bytes");
        if (size >= record->size)
            putUnsigned(size - record->size);
        else
            putText("[Unknown]");
        putText("\n");
    } else if (size > record->size) {
        putNumberLine("Extra bytes", size - record->size);
    }
}

} // namespace

FunctionType ShowFull(InputStream &F) {
    ShowHeader(F);
    Totals totals;
    ObjectCursor c;
    startWalk(c, F);
    while (nextObject(c)) {
        const TKTMObjectHeader &h = c.header;
        putObjectLines(totals.objects, c.offset, h, objectType(h.ID));
        showRecord(c);
        if (c.held < h.Size) {
            putLabel("Cut short");
            putUnsigned(c.held);
            putText(" bytes in the file\n");
        }
        ++totals.objects;
        if (h.ID == DeletedID) {
            ++totals.deleted;
            totals.deletedBytes += ObjectHeaderSize + c.held;
        } else {
            totals.compacted += ObjectHeaderSize + c.held;
        }
    }
    if (c.end == WalkEnd::Tail) {
        putText("\n- Tail\n");
        putNumberLine("Offset", c.tailOffset);
        putNumberLine("Length", c.tailLength);
    }
    putText("\n- Totals\n");
    putNumberLine("Objects", totals.objects);
    putLabel("Deleted");
    putUnsigned(totals.deleted);
    putText(" (");
    putUnsigned(totals.deletedBytes);
    putText(" bytes)\n");
    putLabel("Compacted");
    putUnsigned(totals.compacted);
    putText(" bytes\n");
    return Full;
}
