// SPDX-License-Identifier: MIT
// The records of the KTF object file format: the object header, the payload
// records and their decoders, and the tables that say where each field of a
// record lies and what each type code is. An object file is the 4-byte
// header "KTM" and a revision digit, then objects up to the end of the
// file, each an 8-byte header (type code, object id, payload size) and its
// payload. All integers are little-endian.
#ifndef KTF_RECORDS_H
#define KTF_RECORDS_H

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t FileHeaderSize = 4;
constexpr std::size_t ObjectHeaderSize = 8;
// The type codes that the tools know.
constexpr std::uint16_t ProducerID = 1;
constexpr std::uint16_t TileDataID = 2;
constexpr std::uint16_t TileSettingsID = 3;
constexpr std::uint16_t TileExportID = 4;
constexpr std::uint16_t TileImportID = 5;
constexpr std::uint16_t DeletedID = 255;

struct TKTMObjectHeader {
    std::uint16_t ID;
    std::uint16_t ObjectID;
    std::uint32_t Size;
};

// Inline: the walks decode a header per object.
inline std::uint16_t readU16le(const unsigned char *bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t readU32le(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// The fields of an object header that a walk looks at before it decodes
// the whole header.
inline std::uint16_t headerID(const unsigned char *bytes) { return readU16le(bytes); }
inline std::uint32_t headerSize(const unsigned char *bytes) { return readU32le(bytes + 4); }

inline TKTMObjectHeader decodeObjectHeader(const unsigned char *bytes) {
    return {headerID(bytes), readU16le(bytes + 2), headerSize(bytes)};
}

void encodeObjectHeader(const TKTMObjectHeader &h, unsigned char *bytes);

enum class FieldKind : std::uint8_t {
    Text,     // bytes up to the first NUL, never past the field
    Unsigned, // a u16
    Signed,   // one signed byte, or several shown side by side
};

// A field of a payload record.
struct RecordField {
    const char *name;
    std::uint16_t offset;
    std::uint16_t width; // in bytes
    FieldKind kind;
    // The count of bytes from which the summary shows the field (the end of
    // the field, or more); 0 where the summary does not show it.
    std::uint16_t summaryFrom;
};

struct RecordLayout {
    const RecordField *fields;
    std::size_t count;
    // What a reader reads of a payload: the end of its last field.
    std::uint16_t size;
    // The rest of the payload is the record's own data (the tile bytes),
    // not bytes past the record.
    bool dataFollows;
};

constexpr std::size_t fieldEnd(const RecordField &f) { return std::size_t{f.offset} + f.width; }

// Whether the summary shows a field of a record of which `count` bytes
// were read: the one rule of the text and the JSON summaries alike.
constexpr bool summaryShows(const RecordField &f, std::uint32_t count) {
    return f.summaryFrom != 0 && count >= f.summaryFrom;
}

// Every field of every payload record once, in order, each with its kind,
// its width in bytes and the count of bytes from which the summary shows it
// (the end of the field, or more; 0 where the summary does not show it).
// Each record's rows go to its own parameter (a macro of four arguments);
// the records' structs, their tables of fields with the offsets, the places
// of the fields in the tables and the decoders are all made from this list.
#define KTF_RECORD_FIELDS(PRODUCER, TILE_DATA, TILE_EXPORT)                                                            \
    PRODUCER(Name, Text, 30, 30)                                                                                       \
    PRODUCER(Version, Text, 10, 40)                                                                                    \
    PRODUCER(Info, Text, 80, 120)                                                                                      \
    /* The fixed part; the tile bytes follow it in the payload. */                                                     \
    TILE_DATA(Name, Text, 30, 0)                                                                                       \
    TILE_DATA(Width, Unsigned, 2, 32)                                                                                  \
    TILE_DATA(Height, Unsigned, 2, 34)                                                                                 \
    TILE_DATA(Count, Unsigned, 2, 36)                                                                                  \
    TILE_DATA(ColorSet, Signed, 4, 0)                                                                                  \
    /* LabelName is shown only once the two bytes after it are there too. */                                           \
    TILE_EXPORT(TileID, Unsigned, 2, 0)                                                                                \
    TILE_EXPORT(FileName, Text, 128, 0)                                                                                \
    TILE_EXPORT(FileType, Signed, 1, 0)                                                                                \
    TILE_EXPORT(SectionName, Text, 20, 0)                                                                              \
    TILE_EXPORT(LabelName, Text, 20, 173)                                                                              \
    TILE_EXPORT(Bank, Signed, 1, 0)                                                                                    \
    TILE_EXPORT(TileArray, Signed, 1, 0)                                                                               \
    TILE_EXPORT(Format, Signed, 1, 0)                                                                                  \
    TILE_EXPORT(Counter, Signed, 1, 0)                                                                                 \
    TILE_EXPORT(From, Unsigned, 2, 0)                                                                                  \
    TILE_EXPORT(Upto, Unsigned, 2, 0)                                                                                  \
    TILE_EXPORT(Compression, Signed, 1, 0)

// One record's rows of the list.
#define KTF_NO_FIELD(name, kind, width, from)
#define KTF_PRODUCER_FIELDS(X) KTF_RECORD_FIELDS(X, KTF_NO_FIELD, KTF_NO_FIELD)
#define KTF_TILE_DATA_FIELDS(X) KTF_RECORD_FIELDS(KTF_NO_FIELD, X, KTF_NO_FIELD)
#define KTF_TILE_EXPORT_FIELDS(X) KTF_RECORD_FIELDS(KTF_NO_FIELD, KTF_NO_FIELD, X)

// The member of a record's struct for a field of a kind and a width.
template <FieldKind Kind, std::size_t Width> struct MemberOf;
template <std::size_t Width> struct MemberOf<FieldKind::Text, Width> {
    using type = char[Width];
};
template <> struct MemberOf<FieldKind::Unsigned, 2> {
    using type = std::uint16_t;
};
template <> struct MemberOf<FieldKind::Signed, 1> {
    using type = std::int8_t;
};
template <std::size_t Width> struct MemberOf<FieldKind::Signed, Width> {
    using type = std::int8_t[Width];
};

#define KTF_MEMBER(name, kind, width, from) MemberOf<FieldKind::kind, width>::type name;
struct TKTMProducer {
    KTF_PRODUCER_FIELDS(KTF_MEMBER)
};
struct TKTMTileData {
    KTF_TILE_DATA_FIELDS(KTF_MEMBER)
};
struct TKTMTileExport {
    KTF_TILE_EXPORT_FIELDS(KTF_MEMBER)
};
#undef KTF_MEMBER

// A table of fields with each offset the sum of the widths before it.
template <std::size_t N> struct FieldTable {
    RecordField fields[N];
    constexpr const RecordField &operator[](std::size_t k) const { return fields[k]; }
};

template <std::size_t N> constexpr FieldTable<N> laidOut(FieldTable<N> table) {
    std::uint16_t at = 0;
    for (RecordField &f : table.fields) {
        f.offset = at;
        at = static_cast<std::uint16_t>(at + f.width);
    }
    return table;
}

#define KTF_FIELD(name, kind, width, from) RecordField{#name, 0, width, FieldKind::kind, from},
#define KTF_COUNT(name, kind, width, from) +1
inline constexpr FieldTable<0 KTF_PRODUCER_FIELDS(KTF_COUNT)> ProducerFields =
    laidOut(FieldTable<0 KTF_PRODUCER_FIELDS(KTF_COUNT)>{{KTF_PRODUCER_FIELDS(KTF_FIELD)}});
inline constexpr FieldTable<0 KTF_TILE_DATA_FIELDS(KTF_COUNT)> TileDataFields =
    laidOut(FieldTable<0 KTF_TILE_DATA_FIELDS(KTF_COUNT)>{{KTF_TILE_DATA_FIELDS(KTF_FIELD)}});
inline constexpr FieldTable<0 KTF_TILE_EXPORT_FIELDS(KTF_COUNT)> TileExportFields =
    laidOut(FieldTable<0 KTF_TILE_EXPORT_FIELDS(KTF_COUNT)>{{KTF_TILE_EXPORT_FIELDS(KTF_FIELD)}});
#undef KTF_FIELD
#undef KTF_COUNT

// The places of the fields in their tables, for the readers that pick one.
#define KTF_PRODUCER_PLACE(name, kind, width, from) Producer##name,
#define KTF_TILE_PLACE(name, kind, width, from) Tile##name,
#define KTF_EXPORT_PLACE(name, kind, width, from) Export##name,
enum ProducerField : std::size_t { KTF_PRODUCER_FIELDS(KTF_PRODUCER_PLACE) };
enum TileDataField : std::size_t { KTF_TILE_DATA_FIELDS(KTF_TILE_PLACE) };
enum TileExportField : std::size_t { KTF_TILE_EXPORT_FIELDS(KTF_EXPORT_PLACE) };
#undef KTF_PRODUCER_PLACE
#undef KTF_TILE_PLACE
#undef KTF_EXPORT_PLACE

template <std::size_t N> constexpr RecordLayout recordOf(const FieldTable<N> &table, bool dataFollows) {
    return {table.fields, N, static_cast<std::uint16_t>(fieldEnd(table.fields[N - 1])), dataFollows};
}

inline constexpr RecordLayout ProducerRecord = recordOf(ProducerFields, false);
inline constexpr RecordLayout TileDataRecord = recordOf(TileDataFields, true);
inline constexpr RecordLayout TileExportRecord = recordOf(TileExportFields, false);

// Each takes the record's full size in bytes; missing bytes are zero.
TKTMProducer decodeProducer(const unsigned char *bytes);
TKTMTileData decodeTileData(const unsigned char *bytes);
TKTMTileExport decodeTileExport(const unsigned char *bytes);

// What a type code stands for.
struct ObjectType {
    std::uint16_t ID;
    // The name as the reports show it, in a field that is copied whole:
    // NUL after its end, at most 15 characters.
    char name[16];
    std::uint8_t nameLength;
    const RecordLayout *record; // nullptr where the payload is not interpreted
};

template <std::size_t N>
constexpr ObjectType typeEntry(std::uint16_t ID, const char (&name)[N], const RecordLayout *record) {
    static_assert(N <= sizeof(ObjectType::name), "a type's name takes at most 15 characters");
    ObjectType t{ID, {}, static_cast<std::uint8_t>(N - 1), record};
    for (std::size_t k = 0; k < N; ++k)
        t.name[k] = name[k];
    return t;
}

inline constexpr ObjectType ObjectTypes[] = {
    typeEntry(ProducerID, "KTMProducer", &ProducerRecord),
    typeEntry(TileDataID, "KTMTileData", &TileDataRecord),
    typeEntry(TileSettingsID, "KTMTileSettings", nullptr),
    typeEntry(TileExportID, "KTMTileExport", &TileExportRecord),
    typeEntry(TileImportID, "KTMTileImport", nullptr),
    typeEntry(DeletedID, "[Deleted]", nullptr),
};

inline constexpr ObjectType UnknownType = typeEntry(0, "[Unknown]", nullptr);

// Inline: the reports look up a type per object.
inline const ObjectType &objectType(std::uint16_t ID) {
    for (const ObjectType &t : ObjectTypes)
        if (t.ID == ID)
            return t;
    return UnknownType;
}

#endif
