// SPDX-License-Identifier: MIT
// Every report of ktfinfo on arbitrary bytes: the basic information, the
// summary, the list of objects, the full report and the JSON report, each
// on a stream freshly opened on the bytes, with their text thrown away. None
// may crash, read past what it holds, or fail on a file that can be read.
#include "fuzz/fuzz_support.h"
#include "info/ktfinfo.h"
#include "objectfile/ktmfile.h"

#include <cstdint>
#include <string>

namespace {

bool discard(const char *, std::size_t) { return true; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzFolder();
    setOutputSink(discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = fuzzFolder() + "/FUZZ.KTF";
    putFile(path, std::string(reinterpret_cast<const char *>(data), size));
    FileName = "FUZZ.KTF";
    for (const FunctionType function : {Basic, Summary, List, Full}) {
        InputStream F;
        require(openInput(F, path), "the file opens");
        // As the program does, the checks first; the reports run whatever
        // they found, since they must hold on any bytes.
        (void)IsKTF(F);
        (void)KTFType(F);
        const FunctionType result = RunReport(function, F);
        require(result == function, "a report on a readable file gives its own function");
        require(finishOutput(), "the report's output is taken");
        closeInput(F);
    }
    InputStream F;
    require(openInput(F, path), "the file opens");
    (void)IsKTF(F);
    (void)KTFType(F);
    require(ShowJson(F) == Json, "the JSON report on a readable file gives its own function");
    require(finishOutput(), "the report's output is taken");
    closeInput(F);
    return 0;
}
