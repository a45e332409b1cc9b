// SPDX-License-Identifier: MIT
// KTMFILE: the records of the KTF object file format and the operations
// through which both programs look into an object file. An object file is
// the 4-byte header "KTM" and a revision digit, then objects up to the end
// of the file, each an 8-byte header (type code, object id, payload size)
// and its payload. All integers are little-endian. The module reads from
// streams that its callers open and close; it never prints.
#ifndef KTF_KTMFILE_H
#define KTF_KTMFILE_H

#include "stream.h"

#include <cstdint>

constexpr std::uint64_t FileHeaderSize = 4;
constexpr std::size_t ObjectHeaderSize = 8;
constexpr std::uint16_t DeletedID = 255;

constexpr std::int16_t ProducerSize = 120;
constexpr std::int16_t TileDataFixedSize = 40;
constexpr std::int16_t TileExportSize = 180;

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

TKTMObjectHeader decodeObjectHeader(const unsigned char *bytes);
// Each takes the record's full size in bytes; missing bytes are zero.
TKTMProducer decodeProducer(const unsigned char *bytes);
TKTMTileData decodeTileData(const unsigned char *bytes);
TKTMTileExport decodeTileExport(const unsigned char *bytes);

// Nonzero when the file begins with the magic "KTM".
int IsKTF(InputStream &F);

// The revision: the fourth byte as a signed value minus '0'; nonzero when
// the file has no fourth byte.
int KTFType(InputStream &F);

// Finds the first object whose type is `type` and reads min(size, Size)
// bytes of its payload into Buf. Returns that count (also when the file
// ended sooner), or 0 when there is no such object. Buf's first `size`
// bytes are zero where nothing was read.
std::uint32_t GetObj(std::int16_t type, void *Buf, std::int16_t size, InputStream &F);

// A lookup of GetObjs: what GetObj(type, Buf, size, F) is asked, and in
// `count` what it returns.
struct ObjectLookup {
    std::int16_t type;
    void *Buf;
    std::int16_t size;
    std::uint32_t count;
};

// Several lookups in one walk: each lookup gets exactly what its GetObj call
// would give, but the file is read once, and only as far as the last of
// the objects found.
void GetObjs(ObjectLookup *lookups, std::size_t n, InputStream &F);

#endif
