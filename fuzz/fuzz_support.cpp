// SPDX-License-Identifier: MIT
// The fuzz targets' folder and checks.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// Stays empty until fuzzFolder has made the folder, which is how later calls know to return the
// same path.
std::string Folder;

void removeFolder() {
    // With an error_code a failed removal is reported instead of thrown; an exception leaving an
    // atexit handler would end in std::terminate.
    std::error_code error;
    std::filesystem::remove_all(Folder, error);
}

} // namespace

const std::string &fuzzFolder() {
    if (Folder.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        for (const std::string &base : {std::string("/dev/shm"), std::string(tmp != nullptr ? tmp : "/tmp")}) {
            // mkdtemp writes the chosen name over the six X's, so pattern must be a writable
            // buffer and afterwards holds the real path.
            std::string pattern = base + "/ktffuzz-XXXXXX";
            if (mkdtemp(&pattern[0]) != nullptr) {
                Folder = pattern;
                break;
            }
        }
        require(!Folder.empty(), "a folder for the fuzz files can be made");
        // Reached once per process, since Folder is now set.
        std::atexit(removeFolder);
    }
    return Folder;
}

void putFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    require(static_cast<bool>(out), "the input file can be written");
}

bool takeFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void require(bool holds, const char *property) {
    if (holds)
        return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}
