// SPDX-License-Identifier: MIT
// KTMFILE: decoding of the records and the three lookups into an object file.
#include "ktmfile.h"

#include <cstring>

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

bool readObjectHeader(InputStream &F, TKTMObjectHeader &h) {
    unsigned char bytes[ObjectHeaderSize];
    if (readBytes(F, bytes, sizeof bytes) != sizeof bytes)
        return false;
    h = decodeObjectHeader(bytes);
    return true;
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

std::uint32_t GetObj(std::int16_t type, void *Buf, std::int16_t size, InputStream &F) {
    const std::uint32_t wanted = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    std::memset(Buf, 0, wanted);
    seekTo(F, FileHeaderSize);
    // The type is compared as the 16 bits of the file's field.
    const std::uint16_t code = static_cast<std::uint16_t>(type);
    for (;;) {
        // The headers already in the buffer are read there, a million of
        // small objects in a few hundred reads of the file; a payload that
        // ends beyond the buffer is skipped with a seek.
        const unsigned char *held;
        const std::size_t n = bufferedBytes(F, held);
        std::size_t at = 0;
        bool beyond = false;
        TKTMObjectHeader h{};
        while (n - at >= ObjectHeaderSize) {
            h = decodeObjectHeader(held + at);
            at += ObjectHeaderSize;
            if (h.ID == code || h.Size > n - at) {
                beyond = true;
                break;
            }
            at += h.Size;
        }
        skipForward(F, at);
        if (!beyond && !readObjectHeader(F, h))
            return 0;
        if (h.ID == code) {
            const std::uint32_t count = h.Size < wanted ? h.Size : wanted;
            readBytes(F, Buf, count);
            return count;
        }
        skipForward(F, h.Size);
    }
}
