// SPDX-License-Identifier: MIT
// Writes the project's sample object file: makesample FILE. Any argument
// that starts with "-" is refused, so that a mistyped option never becomes
// the name of a file (a file whose name starts with "-" is given as
// ./-name).
#include "tests/support/fixture.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        if (argc == 2 && argv[1][0] == '-')
            std::fprintf(stderr, "makesample: unknown option %s\n", argv[1]);
        std::fputs("usage: makesample FILE\n", stderr);
        return 2;
    }
    const std::string bytes = sampleFile();
    std::FILE *f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
