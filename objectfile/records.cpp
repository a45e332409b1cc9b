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

// A record from its bytes: each member from its field's place in the
// table, in the order of the list that made both. `members` give a member
// of the record in that order.
template <typename Record, std::size_t N, typename... Members>
Record decodeRecord(const FieldTable<N> &table, const unsigned char *bytes, Members... members) {
    static_assert(sizeof...(Members) == N, "a member for each field");
    Record r;
    std::size_t k = 0;
    (takeField(members(r), bytes + table[k++].offset), ...);
    return r;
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

#define KTF_MEMBER_OF(name, kind, width, from) , [](auto &r) -> auto & { return r.name; }
TKTMProducer decodeProducer(const unsigned char *bytes) {
    return decodeRecord<TKTMProducer>(ProducerFields, bytes KTF_PRODUCER_FIELDS(KTF_MEMBER_OF));
}
TKTMTileData decodeTileData(const unsigned char *bytes) {
    return decodeRecord<TKTMTileData>(TileDataFields, bytes KTF_TILE_DATA_FIELDS(KTF_MEMBER_OF));
}
TKTMTileExport decodeTileExport(const unsigned char *bytes) {
    return decodeRecord<TKTMTileExport>(TileExportFields, bytes KTF_TILE_EXPORT_FIELDS(KTF_MEMBER_OF));
}
#undef KTF_MEMBER_OF
