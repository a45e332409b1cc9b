// SPDX-License-Identifier: MIT
// KTMFILE: the records of the KTF object file format (records.h) and the
// operations through which both programs look into an object file. The
// module reads from streams that its callers open and close; it never
// prints.
#ifndef KTF_KTMFILE_H
#define KTF_KTMFILE_H

#include "objectfile/records.h"
#include "objectfile/stream.h"

#include <cstdint>

// The sizes that the lookups of the reports ask for: those of the records.
constexpr std::int16_t ProducerSize = ProducerRecord.size;
constexpr std::int16_t TileDataFixedSize = TileDataRecord.size;
constexpr std::int16_t TileExportSize = TileExportRecord.size;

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
