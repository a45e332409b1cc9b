// SPDX-License-Identifier: MIT
// What both fuzz targets need: a private folder for the files they hand to
// the code under test, and a check that stops the run with a message when
// a property does not hold.
#ifndef KTF_FUZZ_SUPPORT_H
#define KTF_FUZZ_SUPPORT_H

#include <string>

// A fresh folder of this process, on a memory file system where there is
// one; made on the first call.
const std::string &fuzzFolder();

void putFile(const std::string &path, const std::string &bytes);
// The file's bytes; false when it cannot be read.
bool takeFile(const std::string &path, std::string &bytes);

// Aborts, which libFuzzer reports as a crash with its input, when `holds`
// is false.
void require(bool holds, const char *property);

#endif
