// SPDX-License-Identifier: MIT
// Compaction of arbitrary bytes, with the properties that must hold for
// every input: a file that is not an object file of revision 0 is refused
// and leaves nothing behind; any other gives exactly its live objects in
// their order, as far as the input holds them; compacting the result again
// changes nothing; and the full report's "Compacted" figure is the size of
// the result.
#include "fuzz/fuzz_support.h"
#include "compactor/ktfcomp.h"
#include "info/ktfinfo.h"
#include "objectfile/ktmfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Listed {
    std::uint16_t ID;
    std::uint16_t ObjectID;
    std::uint32_t Size;
    bool operator==(const Listed &o) const { return ID == o.ID && ObjectID == o.ObjectID && Size == o.Size; }
};

std::uint32_t at32(const std::string &bytes, std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24;
}

std::uint16_t at16(const std::string &bytes, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
}

// The walk over an object file's bytes, written apart from the module's:
// each object's header, and how many of its payload bytes the file holds.
template <typename Visit> void walk(const std::string &file, Visit visit) {
    std::size_t pos = 4;
    while (file.size() - pos >= 8) {
        const Listed h{at16(file, pos), at16(file, pos + 2), at32(file, pos + 4)};
        const std::size_t left = file.size() - pos - 8;
        const std::size_t held = h.Size < left ? h.Size : left;
        visit(h, pos, held);
        if (held < h.Size)
            break;
        pos += 8 + held;
    }
}

std::vector<Listed> liveObjects(const std::string &file) {
    std::vector<Listed> list;
    walk(file, [&](const Listed &h, std::size_t, std::size_t) {
        if (h.ID != DeletedID)
            list.push_back(h);
    });
    return list;
}

std::vector<Listed> allObjects(const std::string &file) {
    std::vector<Listed> list;
    walk(file, [&](const Listed &h, std::size_t, std::size_t) { list.push_back(h); });
    return list;
}

// What the compaction must write: the file header, then every live object
// as far as the file holds it.
std::string expectedCompaction(const std::string &file) {
    std::string out = file.substr(0, 4);
    walk(file, [&](const Listed &h, std::size_t pos, std::size_t held) {
        if (h.ID != DeletedID)
            out.append(file, pos, 8 + held);
    });
    return out;
}

// The full report keeps only the end of its text here: the totals.
std::string ReportTail;

bool keepTail(const char *data, std::size_t count) {
    ReportTail.append(data, count);
    if (ReportTail.size() > 8192)
        ReportTail.erase(0, ReportTail.size() - 4096);
    return true;
}

bool compactedFigure(const std::string &path, std::uint64_t &figure) {
    InputStream F;
    require(openInput(F, path), "the input opens for the report");
    ReportTail.clear();
    setOutputSink(keepTail);
    FileName = "FUZZ.KTF";
    const FunctionType result = RunReport(Full, F);
    require(finishOutput(), "the report's output is taken");
    closeInput(F);
    require(result == Full, "the full report runs on any object file");
    const std::string label = "\n  Compacted    : ";
    const std::size_t found = ReportTail.rfind(label);
    if (found == std::string::npos)
        return false;
    figure = 0;
    for (std::size_t i = found + label.size(); i < ReportTail.size() && ReportTail[i] >= '0' && ReportTail[i] <= '9';
         ++i)
        figure = figure * 10 + static_cast<std::uint64_t>(ReportTail[i] - '0');
    return true;
}

// What the program does with a held match before its commit: the check,
// then the compacted copy of `from` written to `to`.
int compactFile(const std::string &from, const std::string &to) {
    NativeFile file;
    require(openForReading(from, file) == FileError::None, "the input opens");
    InputStream IF;
    require(attachInput(IF, file), "the input's stream is made");
    if (CheckKTFFile(IF).failed != Failure::None)
        return 1;
    NativeFile created;
    require(createHeld(to, created) == FileError::None, "the output is created");
    OutputStream OF;
    attachOutput(OF, created);
    unsigned char p[CopyChunkSize];
    const Outcome outcome = CompactKTFFile(IF, OF, p);
    require(closeOutput(OF), "the output is written");
    return outcome.failed == Failure::None ? 0 : 1;
}

// The folder holds exactly these names, hidden files included.
bool folderHolds(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(fuzzFolder()))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    return found == names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The compactor's messages go to standard output; libFuzzer's to the
    // error stream.
    require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output can be silenced");
    fuzzFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string in = fuzzFolder() + "/IN.BAK";
    const std::string out = fuzzFolder() + "/OUT.KTF";
    const std::string again = fuzzFolder() + "/AGAIN.KTF";
    std::remove(out.c_str());
    std::remove(again.c_str());
    putFile(in, input);

    const int result = compactFile(in, out);
    if (input.size() < 4 || input.compare(0, 4, "KTM0") != 0) {
        require(result == 1, "a file that is not an object file of revision 0 is refused");
        require(folderHolds({"IN.BAK"}), "a refused file leaves nothing behind");
        return 0;
    }
    require(result == 0, "every object file of revision 0 is compacted");
    require(folderHolds({"IN.BAK", "OUT.KTF"}), "a compaction leaves its output and nothing else");
    std::string output;
    require(takeFile(out, output), "the compacted file can be read");
    require(output == expectedCompaction(input), "the compacted file holds the live objects as far as the input holds them");
    require(liveObjects(output) == liveObjects(input),
            "the output lists the input's live objects in order with their ID, ObjectID and Size");
    require(allObjects(output) == liveObjects(output), "the output holds no deleted object");

    require(compactFile(out, again) == 0, "a compacted file compacts again");
    std::string twice;
    require(takeFile(again, twice) && twice == output, "compacting a compacted file changes nothing");

    std::uint64_t figure = 0;
    require(compactedFigure(in, figure), "the full report gives a Compacted figure");
    require(figure == output.size(), "the Compacted figure is the size of the compacted file");
    return 0;
}
