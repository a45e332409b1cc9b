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

// A record's summary never shows a field before its end.
template <std::size_t N> constexpr bool shownWhole(const FieldTable<N> &table) {
    for (const RecordField &f : table.fields)
        if (f.summaryFrom != 0 && f.summaryFrom < fieldEnd(f))
            return false;
    return true;
}

static_assert(shownWhole(ProducerFields) && ProducerRecord.size == 120 && sizeof(TKTMProducer) == 120);
static_assert(shownWhole(TileDataFields) && TileDataRecord.size == 40);
static_assert(shownWhole(TileExportFields) && TileExportRecord.size == 180);
static_assert(sameText(ProducerFields[ProducerInfo].name, "Info") && TileExportFields[ExportLabelName].offset == 151);

// A field's bytes into its member.
template <std::size_t N> void takeField(char (&to)[N], const unsigned char *from) { std::memcpy(to, from, N); }
template <std::size_t N> void takeField(std::int8_t (&to)[N], const unsigned char *from) {
    std::memcpy(to, from, N);
}
void takeField(std::int8_t &to, const unsigned char *from) { std::memcpy(&to, from, 1); }
void takeField(std::uint16_t &to, const unsigned char *from) { to = readU16le(from); }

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
    TKTMProducer r;
#define KTF_TAKE_FIELD(name, kind, width, from) takeField(r.name, bytes + ProducerFields[Producer##name].offset);
    KTF_PRODUCER_FIELDS(KTF_TAKE_FIELD)
#undef KTF_TAKE_FIELD
    return r;
}

TKTMTileData decodeTileData(const unsigned char *bytes) {
    TKTMTileData r;
#define KTF_TAKE_FIELD(name, kind, width, from) takeField(r.name, bytes + TileDataFields[Tile##name].offset);
    KTF_TILE_DATA_FIELDS(KTF_TAKE_FIELD)
#undef KTF_TAKE_FIELD
    return r;
}

TKTMTileExport decodeTileExport(const unsigned char *bytes) {
    TKTMTileExport r;
#define KTF_TAKE_FIELD(name, kind, width, from) takeField(r.name, bytes + TileExportFields[Export##name].offset);
    KTF_TILE_EXPORT_FIELDS(KTF_TAKE_FIELD)
#undef KTF_TAKE_FIELD
    return r;
}
