// SPDX-License-Identifier: MIT
// The full report as text: every object the walk meets, with every field
// of the records it knows, then the totals.
#include "info/ktfinfo.h"

#include "info/fullwalk.h"
#include "objectfile/ktmfile.h"

#include <cstring>

namespace {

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

// The fields of the current object's record, then what the payload holds
// past them.
void showRecord(const ObjectCursor &c, const RecordBytes &r) {
    const RecordLayout *record = r.layout;
    if (record == nullptr)
        return;
    for (std::size_t k = 0; k < record->count; ++k)
        putRecordField(record->fields[k], r.bytes, r.held);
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

// A count of bytes with its word: "1 byte", "2 bytes".
void putBytes(std::uint64_t count) {
    putUnsigned(count);
    putText(count == 1 ? " byte" : " bytes");
}

struct TextPrinter {
    void object(std::uint64_t number, const ObjectCursor &c, const ObjectType &type, const RecordBytes &r) {
        const TKTMObjectHeader &h = c.header;
        putObjectLines(number, c.offset, h, type);
        showRecord(c, r);
        if (c.held < h.Size) {
            putLabel("Cut short");
            putBytes(c.held);
            putText(" in the file\n");
        }
    }

    void end(const ObjectCursor &c, const Totals &totals) {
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
        putBytes(totals.deletedBytes);
        putText(")\n");
        putLabel("Compacted");
        putBytes(totals.compacted);
        putText("\n");
    }
};

} // namespace

FunctionType ShowFull(InputStream &F) {
    ShowHeader(F);
    TextPrinter p;
    walkFullReport(F, p);
    return Full;
}
