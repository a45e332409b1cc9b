// SPDX-License-Identifier: MIT
// KTMFILE: decoding of the records and the lookups into an object file.
#include "ktmfile.h"

#include "walk.h"

#include <cstring>
#include <vector>

namespace {

const unsigned char Magic[3] = {'K', 'T', 'M'};

template <std::size_t N> void copyText(char (&field)[N], const unsigned char *bytes) {
    std::memcpy(field, bytes, N);
}

std::int8_t readS8(const unsigned char *bytes) { return static_cast<std::int8_t>(bytes[0]); }

} // namespace

TKTMObjectHeader decodeObjectHeader(const unsigned char *bytes) {
    TKTMObjectHeader h;
    h.ID = readU16le(bytes);
    h.ObjectID = readU16le(bytes + 2);
    h.Size = readU32le(bytes + 4);
    return h;
}

TKTMProducer decodeProducer(const unsigned char *bytes) {
    TKTMProducer p;
    copyText(p.Name, bytes);
    copyText(p.Version, bytes + 30);
    copyText(p.Info, bytes + 40);
    return p;
}

TKTMTileData decodeTileData(const unsigned char *bytes) {
    TKTMTileData t;
    copyText(t.Name, bytes);
    t.Width = readU16le(bytes + 30);
    t.Height = readU16le(bytes + 32);
    t.Count = readU16le(bytes + 34);
    for (int i = 0; i < 4; ++i)
        t.ColorSet[i] = readS8(bytes + 36 + i);
    return t;
}

TKTMTileExport decodeTileExport(const unsigned char *bytes) {
    TKTMTileExport e;
    e.TileID = readU16le(bytes);
    copyText(e.FileName, bytes + 2);
    e.FileType = readS8(bytes + 130);
    copyText(e.SectionName, bytes + 131);
    copyText(e.LabelName, bytes + 151);
    e.Bank = readS8(bytes + 171);
    e.TileArray = readS8(bytes + 172);
    e.Format = readS8(bytes + 173);
    e.Counter = readS8(bytes + 174);
    e.From = readU16le(bytes + 175);
    e.Upto = readU16le(bytes + 177);
    e.Compression = readS8(bytes + 179);
    return e;
}

int IsKTF(InputStream &F) {
    unsigned char bytes[3];
    seekTo(F, 0);
    return readBytes(F, bytes, 3) == 3 && std::memcmp(bytes, Magic, 3) == 0;
}

int KTFType(InputStream &F) {
    unsigned char digit;
    seekTo(F, 3);
    if (readBytes(F, &digit, 1) != 1)
        return -1;
    return static_cast<std::int8_t>(digit) - '0';
}

void GetObjs(ObjectLookup *lookups, std::size_t n, InputStream &F) {
    // The type codes still looked for, as the 16 bits of the file's field.
    std::vector<std::uint16_t> types;
    for (std::size_t k = 0; k < n; ++k) {
        ObjectLookup &l = lookups[k];
        l.count = 0;
        std::memset(l.Buf, 0, l.size > 0 ? static_cast<std::size_t>(l.size) : 0);
        types.push_back(static_cast<std::uint16_t>(l.type));
    }
    std::vector<bool> found(n, false);
    ObjectCursor c;
    startWalk(c, F);
    std::size_t left = n;
    while (left > 0 && nextObjectOf(c, types.data(), types.size())) {
        for (std::size_t k = 0; k < n; ++k) {
            ObjectLookup &l = lookups[k];
            if (found[k] || c.header.ID != static_cast<std::uint16_t>(l.type))
                continue;
            found[k] = true;
            --left;
            const std::uint32_t wanted = l.size > 0 ? static_cast<std::uint32_t>(l.size) : 0;
            l.count = c.header.Size < wanted ? c.header.Size : wanted;
            readPayload(c, l.Buf, l.count);
        }
        // Only the first object of a type counts.
        types.clear();
        for (std::size_t k = 0; k < n; ++k)
            if (!found[k])
                types.push_back(static_cast<std::uint16_t>(lookups[k].type));
    }
}

std::uint32_t GetObj(std::int16_t type, void *Buf, std::int16_t size, InputStream &F) {
    ObjectLookup lookup{type, Buf, size, 0};
    GetObjs(&lookup, 1, F);
    return lookup.count;
}
