// SPDX-License-Identifier: MIT
// The reports called directly on open streams, as the fuzz targets call
// them: what they print on a stream that fails to read, and that they keep
// nothing from one call to the next.
#include "tests/support/fixture.h"
#include "tests/support/harness.h"
#include "info/ktfinfo.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

std::string Captured;

bool capture(const char *data, std::size_t count) {
    Captured.append(data, count);
    return true;
}

// Everything printed while it lives.
struct Capture {
    Capture() {
        Captured.clear();
        setOutputSink(capture);
    }
    ~Capture() { setOutputSink(writeStandardOutput); }
    std::string text() {
        finishOutput();
        return Captured;
    }
};

TEST(Reports, AReadThatFailsIsAnError) {
    // A file open only for writing: every read of it fails.
    TempDir dir;
    FileName = "X.KTF";
    for (const FunctionType f : {Basic, Summary, List, Full}) {
        SCOPED_TRACE(f);
        InputStream F;
        NativeFile file;
        ASSERT_EQ(createHeld(dir.at("x" + std::to_string(f) + ".ktf"), file), FileError::None);
        ASSERT_TRUE(attachInput(F, file));
        Capture out;
        EXPECT_EQ(RunReport(f, F), Error);
        const std::string text = out.text();
        const std::string start = "Filename     : X.KTF\nKTF Revision : ";
        EXPECT_EQ(text.substr(0, start.size()), start);
        const std::string message = "Error: could not read file 'X.KTF'.";
        ASSERT_GE(text.size(), message.size());
        EXPECT_EQ(text.substr(text.size() - message.size()), message);
    }
}

// The JSON report says how its walk ended; the command line adds the
// message.
TEST(Reports, AReadThatFailsEndsTheJsonWalk) {
    TempDir dir;
    InputStream F;
    NativeFile file;
    ASSERT_EQ(createHeld(dir.at("x.ktf"), file), FileError::None);
    ASSERT_TRUE(attachInput(F, file));
    Capture out;
    EXPECT_EQ(ShowJson(F), Json);
    EXPECT_TRUE(readFailed(F));
    const std::string text = out.text();
    EXPECT_NE(text.find(",\"objects\":[],\"end\":\"readError\",\"tail\":null,"), std::string::npos) << text;
}

TEST(Reports, EveryCallStartsAfresh) {
    TempDir dir;
    writeFile(dir.at("t.ktf"), ktf({obj(1, 1, producer("Tiler", "1.0", "x")), obj(255, 2, "dead"),
                                    obj(2, 3, tileData("Font", 8, 8, 1, fill(64))), obj(4, 4, tileExport("L"))}));
    InputStream F;
    ASSERT_TRUE(openInput(F, dir.at("t.ktf")));
    FileName = "T.KTF";
    const FunctionType order[] = {Full, List, Summary, Basic, Full, Basic, List, Summary, Full};
    std::string first[4];
    for (const FunctionType f : order) {
        SCOPED_TRACE(f);
        Capture out;
        EXPECT_EQ(RunReport(f, F), f);
        const std::string text = out.text();
        EXPECT_NE(text.find("Filename     : T.KTF\n"), std::string::npos);
        if (first[f].empty())
            first[f] = text;
        EXPECT_EQ(text, first[f]);
    }
}

} // namespace
