// SPDX-License-Identifier: MIT
// KTMFILE: the lookups into an object file, on top of the walk.
#include "objectfile/ktmfile.h"

#include "objectfile/walk.h"

#include <cstring>
#include <vector>

namespace {

const unsigned char Magic[3] = {'K', 'T', 'M'};

} // namespace

int IsKTF(InputStream &F) {
    unsigned char bytes[3];
    seekTo(F, 0);
    // The count is tested first, so a file shorter than three bytes never has its unset bytes
    // compared.
    return readBytes(F, bytes, 3) == 3 && std::memcmp(bytes, Magic, 3) == 0;
}

int KTFType(InputStream &F) {
    unsigned char digit;
    seekTo(F, 3);
    if (readBytes(F, &digit, 1) != 1)
        return -1;
    // The signed cast makes bytes from 0x80 up negative: '2' gives 2, 0xFF gives -1 - 48 = -49.
    return static_cast<std::int8_t>(digit) - '0';
}

void GetObjs(ObjectLookup *lookups, std::size_t n, InputStream &F) {
    // The type codes still looked for, as the 16 bits of the file's field.
    std::vector<std::uint16_t> types;
    for (std::size_t k = 0; k < n; ++k) {
        ObjectLookup &l = lookups[k];
        l.count = 0;
        // Clearing up front leaves zeros where no object turns up or its payload is short; a
        // negative size counts as 0, as the bare cast would make it huge.
        std::memset(l.Buf, 0, l.size > 0 ? static_cast<std::size_t>(l.size) : 0);
        types.push_back(static_cast<std::uint16_t>(l.type));
    }
    std::vector<bool> found(n, false);
    ObjectCursor c;
    startWalk(c, F);
    std::size_t left = n;
    while (left > 0 && nextObjectOf(c, types.data(), types.size())) {
        // The loop goes on after a match, so lookups that share a type are all answered at the
        // same object.
        for (std::size_t k = 0; k < n; ++k) {
            ObjectLookup &l = lookups[k];
            if (found[k] || c.header.ID != static_cast<std::uint16_t>(l.type))
                continue;
            found[k] = true;
            --left;
            const std::uint32_t wanted = l.size > 0 ? static_cast<std::uint32_t>(l.size) : 0;
            // Taken from the header, not from the bytes read: size 120 against a Size of 40 gives
            // 40.
            l.count = c.header.Size < wanted ? c.header.Size : wanted;
            readPayload(c, l.Buf, l.count);
        }
        // Only the first object of a type counts.
        types.clear();
        // Dropping the found types keeps later objects of those types from stopping the walk.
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
