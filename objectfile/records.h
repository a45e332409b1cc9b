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

struct TKTMProducer {
    char Name[30];
    char Version[10];
    char Info[80];
};

// The fixed part; the tile bytes follow it in the payload.
struct TKTMTileData {
    char Name[30];
    std::uint16_t Width;
    std::uint16_t Height;
    std::uint16_t Count;
    std::int8_t ColorSet[4];
};

struct TKTMTileExport {
    std::uint16_t TileID;
    char FileName[128];
    std::int8_t FileType;
    char SectionName[20];
    char LabelName[20];
    std::int8_t Bank;
    std::int8_t TileArray;
    std::int8_t Format;
    std::int8_t Counter;
    std::uint16_t From;
    std::uint16_t Upto;
    std::int8_t Compression;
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

// The fields of each record, in the order of its members.
inline constexpr RecordField ProducerFields[] = {
    {"Name", 0, sizeof(TKTMProducer::Name), FieldKind::Text, 30},
    {"Version", 30, sizeof(TKTMProducer::Version), FieldKind::Text, 40},
    {"Info", 40, sizeof(TKTMProducer::Info), FieldKind::Text, 120},
};

inline constexpr RecordField TileDataFields[] = {
    {"Name", 0, sizeof(TKTMTileData::Name), FieldKind::Text, 0},
    {"Width", 30, sizeof(TKTMTileData::Width), FieldKind::Unsigned, 32},
    {"Height", 32, sizeof(TKTMTileData::Height), FieldKind::Unsigned, 34},
    {"Count", 34, sizeof(TKTMTileData::Count), FieldKind::Unsigned, 36},
    {"ColorSet", 36, sizeof(TKTMTileData::ColorSet), FieldKind::Signed, 0},
};

inline constexpr RecordField TileExportFields[] = {
    {"TileID", 0, sizeof(TKTMTileExport::TileID), FieldKind::Unsigned, 0},
    {"FileName", 2, sizeof(TKTMTileExport::FileName), FieldKind::Text, 0},
    {"FileType", 130, sizeof(TKTMTileExport::FileType), FieldKind::Signed, 0},
    {"SectionName", 131, sizeof(TKTMTileExport::SectionName), FieldKind::Text, 0},
    // Shown only once the two bytes after it are there too.
    {"LabelName", 151, sizeof(TKTMTileExport::LabelName), FieldKind::Text, 173},
    {"Bank", 171, sizeof(TKTMTileExport::Bank), FieldKind::Signed, 0},
    {"TileArray", 172, sizeof(TKTMTileExport::TileArray), FieldKind::Signed, 0},
    {"Format", 173, sizeof(TKTMTileExport::Format), FieldKind::Signed, 0},
    {"Counter", 174, sizeof(TKTMTileExport::Counter), FieldKind::Signed, 0},
    {"From", 175, sizeof(TKTMTileExport::From), FieldKind::Unsigned, 0},
    {"Upto", 177, sizeof(TKTMTileExport::Upto), FieldKind::Unsigned, 0},
    {"Compression", 179, sizeof(TKTMTileExport::Compression), FieldKind::Signed, 0},
};

// The places of the fields in their tables, for the readers that pick one.
enum ProducerField : std::size_t { ProducerName, ProducerVersion, ProducerInfo };
enum TileDataField : std::size_t { TileName, TileWidth, TileHeight, TileCount, TileColorSet };
enum TileExportField : std::size_t { ExportLabelName = 4 };

template <std::size_t N>
constexpr RecordLayout recordOf(const RecordField (&fields)[N], bool dataFollows) {
    return {fields, N, static_cast<std::uint16_t>(fieldEnd(fields[N - 1])), dataFollows};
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
