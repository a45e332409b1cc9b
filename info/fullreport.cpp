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
constexpr std::size_t RecordBufferSize = TileExportSize;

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

// A field of `end` bytes into the record, shown only when `held` reaches it.
void putFieldLine(const char *label, std::size_t held, std::size_t end, FieldText value) {
    putLabel(label);
    putFieldText(sif(held >= end, value, plainText("[Unknown]")));
    putText("\n");
}

void putSignedLine(const char *label, std::size_t held, std::size_t end, std::int64_t value) {
    putFieldLine(label, held, end, numberText(decimalText(value)));
}

// Copies a text whose length the compiler knows.
template <std::size_t N> char *putLiteralAt(char *at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// The most that the lines of one object's header take.
constexpr std::size_t ObjectLinesSpace = 256;

// The lines that every object gets, written in place: the report of a
// million objects should cost about what copying its text costs.
void putObjectLines(std::uint64_t number, std::uint64_t offset, const TKTMObjectHeader &h) {
    char *at = reserveOutput(ObjectLinesSpace);
    at = putLiteralAt(at, "\n- Object ");
    at = formatUnsigned(at, number, 0);
    at = putLiteralAt(at, "\n  Offset       : ");
    at = formatUnsigned(at, offset, 0);
    at = putLiteralAt(at, "\n  ObjectID     : ");
    at = formatUnsigned(at, h.ObjectID, 0);
    at = putLiteralAt(at, "\n  ID           : ");
    at = formatUnsigned(at, h.ID, 0);
    at = putLiteralAt(at, "\n  Type         : ");
    const char *name = ObjectName(h.ID);
    const std::size_t length = std::strlen(name);
    std::memcpy(at, name, length);
    at = putLiteralAt(at + length, "\n  Size         : ");
    at = formatUnsigned(at, h.Size, 0);
    *at++ = '\n';
    commitOutput(at);
}

void putExtraBytes(std::uint32_t size, std::size_t record) {
    if (size > record)
        putNumberLine("Extra bytes", size - record);
}

void showProducer(const unsigned char *bytes, std::size_t held, std::uint32_t size) {
    const TKTMProducer p = decodeProducer(bytes);
    putFieldLine("Name", held, 30, fieldText(p.Name));
    putFieldLine("Version", held, 40, fieldText(p.Version));
    putFieldLine("Info", held, 120, fieldText(p.Info));
    putExtraBytes(size, ProducerSize);
}

void showTileData(const unsigned char *bytes, std::size_t held, std::uint32_t size) {
    const TKTMTileData t = decodeTileData(bytes);
    putFieldLine("Name", held, 30, fieldText(t.Name));
    putSignedLine("Width", held, 32, t.Width);
    putSignedLine("Height", held, 34, t.Height);
    putSignedLine("Count", held, 36, t.Count);
    putLabel("ColorSet");
    if (held >= 40) {
        for (int k = 0; k < 4; ++k) {
            if (k > 0)
                putText(" ");
            putSigned(t.ColorSet[k]);
        }
    } else {
        putText("[Unknown]");
    }
    putText("\n");
    // The tile bytes are the rest of the payload, as its Size gives it.
    putLabel("Tile bytes");
    if (size >= static_cast<std::uint32_t>(TileDataFixedSize))
        putUnsigned(size - static_cast<std::uint32_t>(TileDataFixedSize));
    else
        putText("[Unknown]");
    putText("\n");
}

void showTileExport(const unsigned char *bytes, std::size_t held, std::uint32_t size) {
    const TKTMTileExport e = decodeTileExport(bytes);
    putSignedLine("TileID", held, 2, e.TileID);
    putFieldLine("FileName", held, 130, fieldText(e.FileName));
    putSignedLine("FileType", held, 131, e.FileType);
    putFieldLine("SectionName", held, 151, fieldText(e.SectionName));
    putFieldLine("LabelName", held, 171, fieldText(e.LabelName));
    putSignedLine("Bank", held, 172, e.Bank);
    putSignedLine("TileArray", held, 173, e.TileArray);
    putSignedLine("Format", held, 174, e.Format);
    putSignedLine("Counter", held, 175, e.Counter);
    putSignedLine("From", held, 177, e.From);
    putSignedLine("Upto", held, 179, e.Upto);
    putSignedLine("Compression", held, 180, e.Compression);
    putExtraBytes(size, TileExportSize);
}

// The size of the record that the report decodes for a type, 0 for none.
std::size_t recordSize(std::uint16_t ID) {
    switch (ID) {
    case 1:
        return ProducerSize;
    case 2:
        return TileDataFixedSize;
    case 4:
        return TileExportSize;
    default:
        return 0;
    }
}

// Reads the start of the current object's payload and prints the record's
// fields.
void showRecord(ObjectCursor &c) {
    const TKTMObjectHeader &h = c.header;
    const std::size_t record = recordSize(h.ID);
    if (record == 0)
        return;
    unsigned char bytes[RecordBufferSize] = {};
    const std::size_t held = readPayload(c, bytes, record);
    if (h.ID == 1)
        showProducer(bytes, held, h.Size);
    else if (h.ID == 2)
        showTileData(bytes, held, h.Size);
    else
        showTileExport(bytes, held, h.Size);
}

} // namespace

FunctionType ShowFull(InputStream &F) {
    ShowHeader(F);
    Totals totals;
    ObjectCursor c;
    startWalk(c, F);
    while (nextObject(c)) {
        const TKTMObjectHeader &h = c.header;
        putObjectLines(totals.objects, c.offset, h);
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
