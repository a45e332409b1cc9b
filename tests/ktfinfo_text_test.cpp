// SPDX-License-Identifier: MIT
// ktfinfo's text as other programs and terminals take it: the JSON report
// read back with a real JSON parser against the full report and the
// summary of the same files, and the text of DOS programs shown on a
// terminal in code page 437, while a pipe gets every byte as it is.
#include "tests/ktfinfo_cases.h"

namespace {

using namespace ktfinfo_cases;

// What a run on a terminal showed, without the carriage returns that the
// terminal puts before each newline.
std::string onTerminal(const std::string &command, const std::string &directory) {
    const RunResult run = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, directory);
    std::string shown;
    for (const char ch : run.output)
        if (ch != '\r')
            shown += ch;
    return shown;
}

std::vector<std::string> splitAtNuls(const std::string &text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\0', from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    return parts;
}

TEST(JsonReport, ReadByAParserItIsTheFullReportAndTheSummary) {
    const std::string python = findOnPath("python3");
    if (python.empty())
        GTEST_SKIP() << "python3 is not installed: the JSON report cannot be parsed";
    const std::string prod = producer("Tiler", "1.0", "made for the tests");
    const std::string tiles = tileData("Font", 8, 16, 2, fill(16, 1));
    const std::string exp = tileExport("FONT");
    const struct {
        const char *name; // on disk
        std::string file;
    } files[] = {
        {"sample.ktf", Sample},
        {"header.ktf", "KTM0"},
        {"readme.ktf", sampleFile()},
        {"cut.ktf", ktf({Prod, objSized(2, 2, 200, tiles.substr(0, 33))})},
        {"cutprod.ktf", ktf({objSized(1, 7, 120, prod.substr(0, 35))})},
        {"huge.ktf", ktf({Prod, objSized(255, 2, 0xFFFFFFF8u, fill(20))})},
        {"tail.ktf", ktf({Prod, Dead}) + hex("01 00 02")},
        {"unknown.ktf", ktf({obj(0, 1, "a"), obj(6, 2, "bb"), obj(0x01FF, 3, ""), obj(65535, 65535, fill(300)),
                             obj(3, 4, "set"), obj(5, 5, "")})},
        {"short.ktf", ktf({obj(1, 1, prod.substr(0, 35)), obj(2, 2, ""), obj(2, 3, tiles), obj(4, 4, exp.substr(0, 172))})},
        {"long.ktf", ktf({obj(1, 1, prod + fill(80)), obj(2, 2, tiles.substr(0, 38)), obj(4, 3, exp + "xy")})},
        {"export0.ktf", ktf({Tiles, obj(4, 3, ""), Export})},
        {"twice.ktf", ktf({Export, obj(2, 1, tileData("Big", 65535, 0, 40000)), Tiles, Prod})},
        // Control characters, JSON's own specials, UTF-8 and bytes that are
        // not: an overlong '/', a surrogate, a sequence cut off, DOS text.
        {"text.ktf",
         ktf({obj(1, 1, producer("Caf\x82 \x1b[31m", "1.0\t\"q\"\\", "line\nnext \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")),
              obj(2, 2, tileData("\x7F\x01\x1F end", 8, 8, 1)),
              obj(4, 3, tileExport("\xE0\xE1\xE2", "\xC0\xAF.ASM", std::string("\xED\xA0\x80", 3))),
              obj(4, 4, tileExport("\xE2\x82"))})},
        {"caf\xE9.ktf", Sample},
        {"bad.ktf", "not an object file"},
        {"rev.ktf", "KTM1" + Prod},
    };
    TempDir dir;
    std::vector<std::string> arguments = {"-j"};
    for (const auto &f : files) {
        writeFile(dir.at(f.name), f.file);
        arguments.push_back(f.name);
    }
    arguments.push_back("nofile");
    const RunResult json = runProgram(KTFINFO_PATH, arguments, dir.path);
    EXPECT_EQ(json.status, 1);
    TempDir out;
    writeFile(out.at("report.json"), json.output);
    const RunResult rendered = runProgram(python, {JSON_RENDERER, out.at("report.json")}, dir.path);
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::vector<std::string> parts = splitAtNuls(rendered.output);
    ASSERT_EQ(parts.size(), 2 * (arguments.size() - 1));
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        SCOPED_TRACE(arguments[i]);
        const RunResult full = runProgram(KTFINFO_PATH, {"-f", arguments[i]}, dir.path);
        EXPECT_EQ(Banner + parts[2 * (i - 1)], full.output);
        const RunResult summary = runProgram(KTFINFO_PATH, {"-s", arguments[i]}, dir.path);
        EXPECT_EQ(Banner + parts[2 * (i - 1) + 1], summary.output);
    }
}

// Text fields of the file that are not UTF-8 show on a terminal as the
// characters of code page 437, control characters as '?'; a pipe gets the
// bytes. The JSON report is the same on both.
TEST(Terminals, DosTextShowsInCodePage437) {
    if (findOnPath("script").empty())
        GTEST_SKIP() << "script is not installed";
    TempDir dir;
    writeFile(dir.at("t.ktf"),
              ktf({obj(1, 1, producer("Caf\x82", "caf\xC3\xA9", "\x1b[31m \x82\xFF")),
                   obj(2, 2, tileData("caf\xC3\xA9 \xFF", 8, 8, 1)), obj(4, 3, tileExport("\xE0\xE1\x7F"))}));
    const struct {
        const char *name;
        const char *arguments;
        std::string shown; // a part of what the terminal gets
        std::string piped; // the same part through a pipe
    } cases[] = {
        {"DOS text", "-b t", "Name    : Café\n", "Name    : Caf\x82\n"},
        {"UTF-8 stays", "-b t", "Version : café\n", "Version : caf\xC3\xA9\n"},
        {"a control character is '?' before the rest is read", "-b t", "Info    : ?[31m é\u00A0\n",
         "Info    : \x1b[31m \x82\xFF\n"},
        {"a field that is not UTF-8 as a whole is read as DOS text", "-f t", "Name         : caf├⌐ \u00A0\n",
         "Name         : caf\xC3\xA9 \xFF\n"},
        {"the export label in the summary", "t", "Export label : αß?\n", "Export label : \xE0\xE1\x7F\n"},
        {"the label in the full report", "-f t", "LabelName    : αß?\n", "LabelName    : \xE0\xE1\x7F\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = shellWords(KTFINFO_PATH) + " " + c.arguments;
        const std::string shown = onTerminal(command, dir.path);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        const RunResult piped = runProgram("/bin/sh", {"-c", command}, dir.path);
        EXPECT_NE(piped.output.find(c.piped), std::string::npos) << piped.output;
    }
    const std::string command = shellWords(KTFINFO_PATH) + " -j t";
    const RunResult piped = runProgram("/bin/sh", {"-c", command}, dir.path);
    EXPECT_NE(piped.output.find("\"Name\":\"Caf\u00E9\",\"NameHex\":\"436166" "82\""), std::string::npos)
        << piped.output;
    EXPECT_EQ(onTerminal(command, dir.path), piped.output);
}

} // namespace
