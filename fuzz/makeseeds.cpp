// SPDX-License-Identifier: MIT
// Writes the seed inputs of the fuzz targets into a folder, one file each,
// all made by the fixture builder: valid files, every truncation of a small
// one, tails of 1 to 7 bytes, and the sizes at the edges of 32 bits.
#include "tests/support/fixture.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The name becomes the file's name in the output folder, so two seeds with the same name would
// leave only the later one.
struct Seed {
    std::string name;
    std::string bytes;
};

std::vector<Seed> seeds() {
    const std::string prod = obj(1, 1, producer("Tiler", "1.0", "seed"));
    const std::string tiles = obj(2, 2, tileData("Font", 8, 8, 2, fill(16, 1)));
    const std::string exp = obj(4, 3, tileExport("FONT"));
    // The object with ID 255 sits between live ones, so dropping it has to move what follows.
    const std::string small = ktf({prod, obj(255, 4, "dead"), tiles, obj(3, 5, "ab"), exp});
    // ID 0x01FF has 255 as its low byte but is 511 as 16 bits, which catches a reader that looks
    // at one byte only. The size seeds declare more payload than they carry: 0xFFFFFFF8 plus the
    // 8-byte object header is exactly 2^32, which wraps to 0 in 32-bit arithmetic.
    std::vector<Seed> all = {
        {"sample", sampleFile()},
        {"small", small},
        {"header-only", "KTM0"},
        {"revision-1", fileHeader('1') + obj(3, 1, "x")},
        {"all-deleted", ktf({obj(255, 1, "a"), obj(255, 2, "")})},
        {"unknown-types", ktf({obj(0, 1, "z"), obj(6, 2, "s"), obj(0x01FF, 3, "n")})},
        {"short-records", ktf({obj(1, 1, "short"), obj(2, 2, "tiny"), obj(4, 3, "x")})},
        {"duplicates", ktf({obj(2, 1, tileData("A", 1, 1, 1)), obj(2, 2, tileData("B", 2, 2, 2))})},
        {"size-0", ktf({obj(1, 1, ""), obj(2, 2, ""), obj(4, 3, ""), obj(255, 4, "")})},
        {"size-2^31", ktf({prod, objSized(3, 2, 0x80000000u, "cut")})},
        {"size-2^31-deleted", ktf({prod, objSized(255, 2, 0x80000000u, "cut"), tiles})},
        {"size-2^32-8", ktf({prod, objSized(255, 2, 0xFFFFFFF8u, fill(24, 2))})},
        {"size-2^32-8-live", ktf({objSized(3, 2, 0xFFFFFFF8u, fill(24, 2))})},
        {"size-2^32-1", ktf({objSized(1, 2, 0xFFFFFFFFu, "p"), tiles})},
        {"size-past-64k", ktf({objSized(3, 2, 70000, fill(100, 3))})},
    };
    // An object header takes 8 bytes, so tails of 1 to 7 can never form one.
    for (std::size_t n = 1; n <= 7; ++n)
        all.push_back({"tail-" + std::to_string(n), ktf({prod, obj(255, 4, "x")}) + fill(n, 4).substr(0, n)});
    // Runs from the empty file to one byte short of the whole, which is already the seed "small".
    // Cuts below 4 bytes also break the file header.
    for (std::size_t n = 0; n < small.size(); ++n)
        all.push_back({"truncated-" + std::to_string(n), small.substr(0, n)});
    return all;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeseeds FOLDER\n");
        return 2;
    }
    for (const Seed &seed : seeds()) {
        std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        out.close();
        // Tested after the close, so a failed flush counts too; the first failure ends the run
        // with earlier seeds left in place.
        if (!out) {
            std::fprintf(stderr, "makeseeds: cannot write %s\n", seed.name.c_str());
            return 1;
        }
    }
    return 0;
}
