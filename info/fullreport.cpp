// SPDX-License-Identifier: MIT
// The full report as text: every object the walk meets, with every field
// of the records it knows, then the totals.
#include "info/ktfinfo.h"

#include "info/fields.h"
#include "info/fullwalk.h"
#include "objectfile/ktmfile.h"

namespace {

void putNumberLine(const char *label, std::uint64_t value) {
    putLabel(label);
    putUnsigned(value);
    putText("\n");
}

// The fields of the current object's record, then what the payload holds
// past them.
void showRecord(const ObjectCursor &c, const RecordBytes &r) {
    const RecordLayout *record = r.layout;
    if (record == nullptr)
        return;
    putRecordFields(FieldForm::Text, *record, r.bytes, r.held);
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
