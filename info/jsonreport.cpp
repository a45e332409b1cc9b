// SPDX-License-Identifier: MIT
// The full report as JSON, for programs to read: the walk of the full
// report (fullwalk.h) with each object on a line of its own, and what the
// summary shows of the file taken from the same walk.
#include "info/ktfinfo.h"

#include "info/fields.h"
#include "info/fullwalk.h"
#include "objectfile/ktmfile.h"

#include <cstring>

namespace {

// The first object of a type, as the summary reads it: `count` is
// min(Size, the record's size), the bytes past what the file holds zero.
struct FirstRecord {
    bool found = false;
    std::uint32_t count = 0;
    unsigned char bytes[RecordBufferSize] = {};
};

// The summary's fields of a record as an object, or null where the
// summary shows nothing of it.
void putSummaryObject(bool any, const SummaryRecord &record, const FirstRecord &r) {
    if (!any) {
        putText("null");
        return;
    }
    putText("{");
    putSummaryFields(record, r.bytes, r.count);
    putText("}");
}

const char *endName(WalkEnd end) {
    struct Named {
        WalkEnd end;
        const char *name;
    };
    static const Named Names[] = {{WalkEnd::Tail, "tail"}, {WalkEnd::CutShort, "cutShort"}, {WalkEnd::ReadError, "readError"}};
    for (const Named &n : Names)
        if (n.end == end)
            return n.name;
    return "endOfFile";
}

struct JsonPrinter {
    bool any = false;
    FirstRecord producer, tiles, exported;

    void keep(FirstRecord &first, const ObjectCursor &c, const RecordBytes &r) {
        if (first.found)
            return;
        first.found = true;
        first.count = c.header.Size < r.layout->size ? c.header.Size : r.layout->size;
        std::memcpy(first.bytes, r.bytes, RecordBufferSize);
    }

    void object(std::uint64_t, const ObjectCursor &c, const ObjectType &type, const RecordBytes &r) {
        const TKTMObjectHeader &h = c.header;
        putJsonObjectHead(!any, c.offset, h, type, c.held, r.layout == nullptr);
        any = true;
        if (r.layout == nullptr)
            return;
        putText(",\"fields\":{");
        putRecordFields(FieldForm::Json, *r.layout, r.bytes, r.held);
        putText("}");
        if (r.layout->dataFollows) {
            putText(",\"tileBytes\":");
            if (h.Size >= r.layout->size)
                putUnsigned(h.Size - r.layout->size);
            else
                putText("null");
        } else {
            putText(",\"extraBytes\":");
            putUnsigned(h.Size > r.layout->size ? h.Size - r.layout->size : 0);
        }
        putText("}");
        if (h.ID == ProducerID)
            keep(producer, c, r);
        else if (h.ID == TileDataID)
            keep(tiles, c, r);
        else if (h.ID == TileExportID)
            keep(exported, c, r);
    }

    void end(const ObjectCursor &c, const Totals &totals) {
        putText(any ? "\n]" : "]");
        putText(",\"end\":\"");
        putText(endName(c.end));
        putText("\",\"tail\":");
        if (c.end == WalkEnd::Tail) {
            putText("{\"offset\":");
            putUnsigned(c.tailOffset);
            putText(",\"length\":");
            putUnsigned(c.tailLength);
            putText("}");
        } else {
            putText("null");
        }
        putText(",\"producer\":");
        putSummaryObject(producer.found, ProducerSummary, producer);
        putText(",\"tiles\":");
        putSummaryObject(tiles.count > 0, TileSummary, tiles);
        putText(",");
        putSummaryFields(LabelSummary, exported.bytes, exported.count);
        putText(",\"totals\":{\"objects\":");
        putUnsigned(totals.objects);
        putText(",\"deleted\":");
        putUnsigned(totals.deleted);
        putText(",\"deletedBytes\":");
        putUnsigned(totals.deletedBytes);
        putText(",\"compacted\":");
        putUnsigned(totals.compacted);
        putText("}");
    }
};

} // namespace

FunctionType ShowJson(InputStream &F) {
    putText(",\"revision\":");
    putSigned(KTFType(F));
    putText(",\"objects\":[");
    JsonPrinter p;
    walkFullReport(F, p);
    return Json;
}
