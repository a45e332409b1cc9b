// SPDX-License-Identifier: MIT
// The full report as JSON, for programs to read: the walk of the full
// report (fullwalk.h) with each object on a line of its own, and what the
// summary shows of the file taken from the same walk.
//
// Text is written as JSON strings. Bytes that are UTF-8 are those of the
// string; bytes that are not are a DOS program's text, written as the
// characters of code page 437, and the member "<name>Hex" beside the
// member "<name>" then holds the bytes themselves in hexadecimal, so that
// no byte is lost and a string that was UTF-8 in the file is never taken
// for one that was not.
#include "info/ktfinfo.h"

#include "info/dostext.h"
#include "info/fullwalk.h"
#include "objectfile/ktmfile.h"

#include <cstring>

namespace {

const char HexDigits[] = "0123456789abcdef";

void putHexBytes(const char *text, std::size_t length) {
    putText("\"");
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char pair[2] = {HexDigits[c >> 4], HexDigits[c & 0x0F]};
        putChars(pair, 2);
    }
    putText("\"");
}

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped.
void putJsonString(const char *text, std::size_t length) {
    putText("\"");
    std::size_t from = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F)
            continue;
        putChars(text + from, i - from);
        from = i + 1;
        switch (c) {
        case '"':
            putText("\\\"");
            break;
        case '\\':
            putText("\\\\");
            break;
        case '\n':
            putText("\\n");
            break;
        case '\r':
            putText("\\r");
            break;
        case '\t':
            putText("\\t");
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', HexDigits[c >> 4], HexDigits[c & 0x0F]};
            putChars(escape, 6);
        }
        }
    }
    putChars(text + from, length - from);
    putText("\"");
}

void putKey(const char *key) {
    putText("\"");
    putText(key);
    putText("\":");
}

// A text field's member: its bytes up to the first NUL, never past `width`.
void putJsonField(const char *key, const unsigned char *field, std::size_t width) {
    const char *text = reinterpret_cast<const char *>(field);
    const void *nul = std::memchr(text, '\0', width);
    putJsonText(key, text, nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char *>(nul) - text));
}

// A field of a record of which `held` bytes were read, or null where they
// do not reach the field's end.
void putJsonRecordField(const RecordField &f, const unsigned char *bytes, std::size_t held) {
    if (held < fieldEnd(f)) {
        putKey(f.name);
        putText("null");
    } else if (f.kind == FieldKind::Text) {
        putJsonField(f.name, bytes + f.offset, f.width);
    } else if (f.kind == FieldKind::Unsigned) {
        putKey(f.name);
        putUnsigned(readU16le(bytes + f.offset));
    } else {
        putKey(f.name);
        if (f.width > 1)
            putText("[");
        for (std::size_t k = 0; k < f.width; ++k) {
            if (k > 0)
                putText(",");
            putSigned(static_cast<std::int8_t>(bytes[f.offset + k]));
        }
        if (f.width > 1)
            putText("]");
    }
}

// The first object of a type, as the summary reads it: `count` is
// min(Size, the record's size), the bytes past what the file holds zero.
struct FirstRecord {
    bool found = false;
    std::uint32_t count = 0;
    unsigned char bytes[RecordBufferSize] = {};
};

// A member of the summary: its key and the field it shows, from the count
// of bytes that the summary asks for.
struct SummaryMember {
    const char *key;
    const RecordField &field;
};

const SummaryMember ProducerMembers[] = {
    {"name", ProducerFields[ProducerName]},
    {"version", ProducerFields[ProducerVersion]},
    {"info", ProducerFields[ProducerInfo]},
};

const SummaryMember TileMembers[] = {
    {"width", TileDataFields[TileWidth]},
    {"height", TileDataFields[TileHeight]},
    {"count", TileDataFields[TileCount]},
};

const SummaryMember LabelMember = {"exportLabel", TileExportFields[ExportLabelName]};

void putSummaryMember(const SummaryMember &m, const FirstRecord &r) {
    if (!summaryShows(m.field, r.count)) {
        putKey(m.key);
        putText("null");
    } else if (m.field.kind == FieldKind::Text) {
        putJsonField(m.key, r.bytes + m.field.offset, m.field.width);
    } else {
        putKey(m.key);
        putUnsigned(readU16le(r.bytes + m.field.offset));
    }
}

template <std::size_t N> void putSummaryObject(const SummaryMember (&members)[N], const FirstRecord &r) {
    putText("{");
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0)
            putText(",");
        putSummaryMember(members[k], r);
    }
    putText("}");
}

const char *endName(WalkEnd end) {
    switch (end) {
    case WalkEnd::Tail:
        return "tail";
    case WalkEnd::CutShort:
        return "cutShort";
    case WalkEnd::ReadError:
        return "readError";
    default:
        return "endOfFile";
    }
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
        for (std::size_t k = 0; k < r.layout->count; ++k) {
            if (k > 0)
                putText(",");
            putJsonRecordField(r.layout->fields[k], r.bytes, r.held);
        }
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
        if (producer.found)
            putSummaryObject(ProducerMembers, producer);
        else
            putText("null");
        putText(",\"tiles\":");
        if (tiles.count > 0)
            putSummaryObject(TileMembers, tiles);
        else
            putText("null");
        putText(",");
        putSummaryMember(LabelMember, exported);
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

void putJsonText(const char *key, const char *text, std::size_t length) {
    putKey(key);
    if (isUtf8(text, length)) {
        putJsonString(text, length);
        return;
    }
    std::string decoded;
    appendCodePage437(decoded, text, length);
    putJsonString(decoded.data(), decoded.size());
    putText(",\"");
    putText(key);
    putText("Hex\":");
    putHexBytes(text, length);
}

FunctionType ShowJson(InputStream &F) {
    putText(",\"revision\":");
    putSigned(KTFType(F));
    putText(",\"objects\":[");
    JsonPrinter p;
    walkFullReport(F, p);
    return Json;
}
