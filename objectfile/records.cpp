// SPDX-License-Identifier: MIT
// The decoders of the records, driven by their tables of fields.
#include "objectfile/records.h"

#include <cstring>

namespace {

constexpr bool sameText(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A record's fields follow each other without gaps from offset 0.
template <std::size_t N> constexpr bool packed(const RecordField (&fields)[N]) {
    std::size_t at = 0;
    for (const RecordField &f : fields) {
        if (f.offset != at || (f.summaryFrom != 0 && f.summaryFrom < fieldEnd(f)))
            return false;
        at = fieldEnd(f);
    }
    return true;
}

static_assert(packed(ProducerFields) && ProducerRecord.size == 120);
static_assert(packed(TileDataFields) && TileDataRecord.size == 40);
static_assert(packed(TileExportFields) && TileExportRecord.size == 180);
static_assert(sameText(ProducerFields[ProducerInfo].name, "Info") &&
              sameText(TileDataFields[TileColorSet].name, "ColorSet") &&
              sameText(TileExportFields[ExportLabelName].name, "LabelName"));

// Fills the members that `to` points at, one for each of the record's
// fields in their order, from the record's bytes.
template <std::size_t N>
void decodeFields(const RecordField (&fields)[N], const unsigned char *bytes, void *const (&to)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        const RecordField &f = fields[k];
        if (f.kind == FieldKind::Unsigned) {
            const std::uint16_t value = readU16le(bytes + f.offset);
            std::memcpy(to[k], &value, sizeof value);
        } else {
            std::memcpy(to[k], bytes + f.offset, f.width);
        }
    }
}

} // namespace

void encodeObjectHeader(const TKTMObjectHeader &h, unsigned char *bytes) {
    bytes[0] = static_cast<unsigned char>(h.ID & 0xFF);
    bytes[1] = static_cast<unsigned char>(h.ID >> 8);
    bytes[2] = static_cast<unsigned char>(h.ObjectID & 0xFF);
    bytes[3] = static_cast<unsigned char>(h.ObjectID >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<unsigned char>((h.Size >> (8 * i)) & 0xFF);
}

TKTMProducer decodeProducer(const unsigned char *bytes) {
    TKTMProducer p;
    void *const to[] = {p.Name, p.Version, p.Info};
    decodeFields(ProducerFields, bytes, to);
    return p;
}

TKTMTileData decodeTileData(const unsigned char *bytes) {
    TKTMTileData t;
    void *const to[] = {t.Name, &t.Width, &t.Height, &t.Count, t.ColorSet};
    decodeFields(TileDataFields, bytes, to);
    return t;
}

TKTMTileExport decodeTileExport(const unsigned char *bytes) {
    TKTMTileExport e;
    void *const to[] = {&e.TileID, e.FileName,  &e.FileType, e.SectionName, e.LabelName, &e.Bank,
                        &e.TileArray, &e.Format, &e.Counter, &e.From,       &e.Upto,     &e.Compression};
    decodeFields(TileExportFields, bytes, to);
    return e;
}
