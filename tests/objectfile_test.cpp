// SPDX-License-Identifier: MIT
// The object-file module on small files: the magic and revision tests, the
// object lookup, and the stream's seeks.
#include "tests/support/fixture.h"
#include "tests/support/harness.h"
#include "objectfile/ktmfile.h"
#include "objectfile/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct OpenFile {
    TempDir dir;
    InputStream F;
    explicit OpenFile(const std::string &bytes) {
        writeFile(dir.at("f.ktf"), bytes);
        EXPECT_TRUE(openInput(F, dir.at("f.ktf")));
    }
};

TEST(ObjectFile, DecodesLittleEndianFields) {
    const std::string bytes = hex("01 00 FE FF 78 56 34 12");
    const TKTMObjectHeader h = decodeObjectHeader(reinterpret_cast<const unsigned char *>(bytes.data()));
    EXPECT_EQ(h.ID, 1);
    EXPECT_EQ(h.ObjectID, 0xFFFE);
    EXPECT_EQ(h.Size, 0x12345678u);

    // Format 3, Counter -1 (the byte FF) and Upto 63: the fixed fields of
    // tileExport.
    const std::string exp = tileExport("LABEL");
    const TKTMTileExport e = decodeTileExport(reinterpret_cast<const unsigned char *>(exp.data()));
    EXPECT_STREQ(e.LabelName, "LABEL");
    EXPECT_STREQ(e.FileName, "TILES.ASM");
    EXPECT_EQ(e.Format, 3);
    EXPECT_EQ(e.Counter, -1);
    EXPECT_EQ(e.Upto, 63);
}

struct HeaderCase {
    const char *name;
    std::string bytes;
    bool isKtf;
    int revision;
};

TEST(ObjectFile, MagicAndRevision) {
    const HeaderCase cases[] = {
        {"header only", "KTM0", true, 0},
        {"with objects", ktf({obj(1, 1, "x")}), true, 0},
        {"magic alone", "KTM", true, -1},
        {"revision 1", "KTM1", true, 1},
        {"revision X", "KTMX", true, 40},
        {"byte below 0", "KTM/", true, -1},
        {"high byte is signed", std::string("KTM\xC8", 4), true, -56 - 48},
        {"two bytes", "KT", false, -1},
        {"empty", "", false, -1},
        {"other magic", "KTN0", false, 0},
        {"lower case", "ktm0", false, 0},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile f(c.bytes);
        EXPECT_EQ(IsKTF(f.F) != 0, c.isKtf);
        const int revision = KTFType(f.F);
        if (c.bytes.size() < 4)
            EXPECT_NE(revision, 0);
        else
            EXPECT_EQ(revision, c.revision);
    }
}

struct LookupCase {
    const char *name;
    std::string file;
    std::int16_t type;
    std::int16_t size;
    std::uint32_t result;
    std::string read; // what Buf holds afterwards, in its first `size` bytes
};

TEST(ObjectFile, GetObjFindsTheFirstObjectOfItsType) {
    const std::string prod = producer("Tiler", "2.1", "info text");
    const std::string long200 = fill(200, 7);
    const LookupCase cases[] = {
        {"header only", "KTM0", 1, 120, 0, std::string(120, '\0')},
        {"producer of 120", ktf({obj(1, 1, prod)}), 1, 120, 120, prod},
        {"producer of 200 reads 120", ktf({obj(1, 1, long200)}), 1, 120, 120, long200.substr(0, 120)},
        {"producer of 35 reads 35", ktf({obj(1, 1, prod.substr(0, 35))}), 1, 120, 35,
         prod.substr(0, 35) + std::string(85, '\0')},
        {"size 0 counts as missing", ktf({obj(2, 1, "")}), 2, 40, 0, std::string(40, '\0')},
        {"first of two", ktf({obj(3, 1, "first"), obj(2, 2, "x"), obj(3, 3, "second")}), 3, 6, 5,
         std::string("first\0", 6)},
        {"deleted objects are passed over", ktf({obj(255, 1, "dead"), obj(4, 2, "live")}), 4, 4, 4, "live"},
        {"a deleted type is found only as 255", ktf({obj(255, 1, "dead")}), 255, 4, 4, "dead"},
        {"0x01FF is not a deleted object", ktf({obj(0x01FF, 1, "abc")}), 255, 3, 0, std::string(3, '\0')},
        {"cut short: the count asked for, the rest zero", ktf({objSized(1, 1, 120, "Name")}), 1, 120, 120,
         "Name" + std::string(116, '\0')},
        {"a huge Size ends the walk", ktf({objSized(3, 1, 0xFFFFFFF8u, "abc"), obj(1, 2, "x")}), 1, 120, 0,
         std::string(120, '\0')},
        {"a Size past the end ends the walk", ktf({objSized(3, 1, 100, "abc")}) + obj(1, 2, "x"), 1, 1, 0,
         std::string(1, '\0')},
        {"a tail of 7 bytes is no object", ktf({obj(3, 1, "a")}) + hex("01 00 01 00 05 00 00"), 1, 8, 0,
         std::string(8, '\0')},
        {"found after a tail-sized payload", ktf({obj(3, 1, "1234567"), obj(5, 2, "imp")}), 5, 3, 3, "imp"},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile f(c.file);
        std::string buf(static_cast<std::size_t>(c.size), '\x55');
        EXPECT_EQ(GetObj(c.type, &buf[0], c.size, f.F), c.result);
        EXPECT_EQ(buf, c.read);
    }
}

TEST(ObjectFile, LookupsDoNotDependOnThePositionLeftBehind) {
    OpenFile f(ktf({obj(1, 1, "prod"), obj(2, 2, "tile")}));
    char buf[4];
    EXPECT_EQ(GetObj(2, buf, 4, f.F), 4u);
    EXPECT_EQ(KTFType(f.F), 0);
    EXPECT_EQ(GetObj(1, buf, 4, f.F), 4u);
    EXPECT_EQ(std::string(buf, 4), "prod");
    EXPECT_NE(IsKTF(f.F), 0);
    EXPECT_EQ(GetObj(2, buf, 4, f.F), 4u);
    EXPECT_EQ(std::string(buf, 4), "tile");
}

// Lookups over many buffers of small objects: headers and payloads end at
// every place around the buffer's boundaries. A lookup that walked to the
// end of the file leaves the next one unharmed.
TEST(ObjectFile, LookupsAcrossTheReadBuffer) {
    std::string file = "KTM0";
    for (unsigned i = 0; i < 12000; ++i)
        file += obj(i % 2 == 0 ? 255 : 3, static_cast<std::uint16_t>(i), fill(i % 29, i));
    file += obj(4, 1, "export") + obj(3, 2, fill(70000, 5)) + obj(2, 3, "tiles");
    OpenFile f(file);
    char buf[8];
    EXPECT_EQ(GetObj(1, buf, 8, f.F), 0u);
    EXPECT_EQ(GetObj(2, buf, 8, f.F), 5u);
    EXPECT_EQ(std::string(buf, 5), "tiles");
    EXPECT_EQ(GetObj(4, buf, 8, f.F), 6u);
    EXPECT_EQ(std::string(buf, 6), "export");
    EXPECT_EQ(GetObj(1, buf, 8, f.F), 0u);
    EXPECT_EQ(GetObj(2, buf, 8, f.F), 5u);
}

// Why a walk ended, in a word or two.
std::string endOf(const ObjectCursor &c) {
    switch (c.end) {
    case WalkEnd::EndOfFile:
        return "end";
    case WalkEnd::Tail:
        return "tail " + std::to_string(c.tailOffset) + "+" + std::to_string(c.tailLength);
    case WalkEnd::CutShort:
        return "cut short";
    case WalkEnd::ReadError:
        return "read error";
    case WalkEnd::WriteError:
        return "write error";
    case WalkEnd::Interrupted:
        return "interrupted";
    case WalkEnd::Walking:
        break;
    }
    return "still walking";
}

// A file opened as a stream that was told its size: `told` bytes where the
// file has shrunk since (0: its own size).
struct ToldFile {
    TempDir dir;
    InputStream F;
    ToldFile(const std::string &bytes, std::uint64_t told) {
        writeFile(dir.at("f.ktf"), bytes);
        NativeFile file;
        EXPECT_EQ(openForReading(dir.at("f.ktf"), file), FileError::None);
        attachInput(F, file, told != 0 ? told : bytes.size());
    }
};

// What the walk yields for a file: each object as "offset:ID:held", then
// why it ended.
std::string walkOf(const std::string &bytes, std::uint64_t told) {
    ToldFile f(bytes, told);
    std::string seen;
    ObjectCursor c;
    startWalk(c, f.F);
    while (nextObject(c))
        seen += std::to_string(c.offset) + ":" + std::to_string(c.header.ID) + ":" + std::to_string(c.held) + " ";
    return seen + endOf(c);
}

// The copy of a file without its deleted objects, and why its walk ended.
std::string copyOf(const std::string &bytes, std::uint64_t told, std::string &end) {
    ToldFile f(bytes, told);
    NativeFile file;
    EXPECT_EQ(createHeld(f.dir.at("copy.ktf"), file), FileError::None);
    OutputStream out;
    attachOutput(out, file);
    EXPECT_TRUE(writeBytes(out, bytes.data(), FileHeaderSize));
    ObjectCursor c;
    startWalk(c, f.F);
    std::vector<unsigned char> chunk(65536);
    EXPECT_EQ(copyObjectsExcept(c, DeletedID, out, chunk.data(), chunk.size()), c.end);
    end = endOf(c);
    EXPECT_TRUE(closeOutput(out));
    // Read through a stream: on Windows the copy, a temporary file, stays
    // held as the program holds it, readable only so.
    InputStream back;
    EXPECT_TRUE(openInput(back, f.dir.at("copy.ktf")));
    std::string copy(static_cast<std::size_t>(bytesWritten(out)) + 1, '\0');
    copy.resize(readBytes(back, &copy[0], copy.size()));
    return copy;
}

// Each row passes through the places where the walk decides that the
// objects end: a header in the read buffer or read past it, a payload in
// the buffer or past it, and a file shorter than the stream was told (it
// shrank since), which only a copy of the bytes finds out.
TEST(Walk, YieldsEachObjectAndWhyItEnded) {
    const std::string large = obj(3, 1, fill(70000, 1));
    const struct {
        const char *name;
        std::string file;
        std::string walk;
        std::string copy; // without the deleted objects
        std::string copyEnd;
        std::uint64_t told = 0;
    } cases[] = {
        {"header only", "KTM0", "end", "KTM0", "end"},
        {"two objects", ktf({obj(1, 1, "abc"), obj(255, 2, "")}), "4:1:3 15:255:0 end", ktf({obj(1, 1, "abc")}),
         "end"},
        {"a tail of 3", ktf({obj(2, 1, "x")}) + "\x01\x02\x03", "4:2:1 tail 13+3", ktf({obj(2, 1, "x")}),
         "tail 13+3"},
        {"a tail of 7", "KTM0" + std::string(7, '\0'), "tail 4+7", "KTM0", "tail 4+7"},
        {"a tail after a payload past the buffer", ktf({large}) + "\x01", "4:3:70000 tail 70012+1", ktf({large}),
         "tail 70012+1"},
        {"a payload cut short", ktf({obj(1, 1, "ab"), objSized(3, 2, 100, "only")}), "4:1:2 14:3:4 cut short",
         ktf({obj(1, 1, "ab"), objSized(3, 2, 100, "only")}), "cut short"},
        {"a deleted payload cut short", ktf({obj(1, 1, "ab"), objSized(255, 2, 100, "only")}),
         "4:1:2 14:255:4 cut short", ktf({obj(1, 1, "ab")}), "cut short"},
        {"a Size of 2^32-8", ktf({objSized(255, 1, 0xFFFFFFF8u, "xyz"), obj(1, 2, "")}), "4:255:11 cut short",
         "KTM0", "cut short"},
        {"a Size that ends exactly at the end", ktf({objSized(4, 9, 5, "12345")}), "4:4:5 end",
         ktf({objSized(4, 9, 5, "12345")}), "end"},
        {"a payload past the buffer cut short", ktf({objSized(3, 1, 200000, fill(70000, 2))}), "4:3:70000 cut short",
         ktf({objSized(3, 1, 200000, fill(70000, 2))}), "cut short"},
        {"a header past the buffer, its payload cut short", ktf({large, objSized(5, 2, 100, "abc")}),
         "4:3:70000 70012:5:3 cut short", ktf({large, objSized(5, 2, 100, "abc")}), "cut short"},
        {"a deleted header past the buffer, its payload cut short", ktf({large, objSized(255, 2, 100, "abc")}),
         "4:3:70000 70012:255:3 cut short", ktf({large}), "cut short"},
        {"shrunk: a short run", ktf({objSized(3, 1, 20000, fill(10000, 4))}), "4:3:20000 end",
         ktf({objSized(3, 1, 20000, fill(10000, 4))}), "cut short", 20012},
        {"shrunk: a long run", ktf({objSized(3, 1, 100000, fill(70000, 3))}), "4:3:100000 end",
         ktf({objSized(3, 1, 100000, fill(70000, 3))}), "cut short", 100012},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkOf(c.file, c.told), c.walk);
        std::string end;
        EXPECT_TRUE(copyOf(c.file, c.told, end) == c.copy);
        EXPECT_EQ(end, c.copyEnd);
    }
}

TEST(Stream, SeeksPastTheEndAndBack) {
    OpenFile f("0123456789");
    char buf[4];
    seekTo(f.F, 8);
    EXPECT_EQ(readBytes(f.F, buf, 4), 2u);
    EXPECT_EQ(readBytes(f.F, buf, 4), 0u);
    seekTo(f.F, 2);
    EXPECT_EQ(readBytes(f.F, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    seekTo(f.F, 7);
    EXPECT_EQ(readBytes(f.F, buf, 1), 1u);
    EXPECT_EQ(buf[0], '7');
    seekTo(f.F, ~std::uint64_t{0} - 3);
    EXPECT_EQ(readBytes(f.F, buf, 4), 0u);
    EXPECT_FALSE(readFailed(f.F));
}

TEST(Stream, LargeReadsAcrossTheBuffer) {
    // Three read buffers and a bit.
    const std::string bytes = fill(3 * 65536 + 17, 9);
    OpenFile f(bytes);
    std::string got(bytes.size(), '\0');
    EXPECT_EQ(readBytes(f.F, &got[0], 5), 5u);
    EXPECT_EQ(readBytes(f.F, &got[5], bytes.size()), bytes.size() - 5);
    EXPECT_EQ(got, bytes);
}

} // namespace
