/*
 * Checks that a dump handed over in pieces ends up in a script file as a fixed header, the dump
 * without its carriage returns, and a fixed trailer that creates the indexes. The tests drive the
 * writer in its required order: Begin with a path, any number of AppendDump calls, then Finish,
 * after which the file's bytes are compared. The same dumps are cut in different ways, because the
 * result must not depend on where one piece ends.
 */
#include <gtest/gtest.h>

#include <random>

#include "repair/RebuildScript.h"
#include "support/TempFolder.h"

using testing_support::ReadFileBytes;
using testing_support::TempFolder;

namespace {

// The line ends here stay CR LF: carriage returns are removed from the dump only, not from the
// header or trailer.
const std::string kHeader =
    "PRAGMA synchronous = OFF;\r\nPRAGMA page_size = 8192;\r\nPRAGMA encoding = \"UTF-8\";\r\n";
// The leading line break keeps the first index on a line of its own when the dump doesn't end with
// one, as in the case NoCrAtAll.
const std::string kTrailer =
    "\r\n"
    "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);\r\n"
    "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,"
    "STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);\r\n"
    "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);\r\n";

// Writes a dump through the writer in the given chunk sizes (cycled) and returns the file.
std::string WriteScript(const std::string& dump, std::vector<size_t> chunkSizes) {
    TempFolder folder;
    std::wstring path = folder / L"script.tmp";
    RebuildScriptWriter writer;
    // The ASSERT macros return without a value, so a function that returns a string has to use
    // EXPECT.
    EXPECT_TRUE(writer.Begin(path));
    size_t offset = 0;
    for (size_t i = 0; offset < dump.size(); ++i) {
        // The last piece is cut to what is left: 6 bytes with sizes 2, 3, 1 go out as exactly
        // those, and 18 bytes with size 8192 as one piece of 18. Sizes must not be zero, or the
        // loop would never advance. An empty dump makes no call at all.
        size_t size = std::min(chunkSizes[i % chunkSizes.size()], dump.size() - offset);
        writer.AppendDump(dump.data() + offset, size);
        offset += size;
    }
    EXPECT_TRUE(writer.Finish());
    return ReadFileBytes(path);
}

TEST(RebuildScript, HeaderAndTrailerAreExactly480Bytes) {
    EXPECT_EQ(kHeader.size(), 81u);
    EXPECT_EQ(kTrailer.size(), 399u);
    std::string script = WriteScript("", {8192});
    EXPECT_EQ(script.size(), 480u);
    EXPECT_EQ(script, kHeader + kTrailer);
}

struct CleaningCase {
    const char* name;
    std::string dump;
    std::string cleanedBody;
};

// Removal also changes stored values: 'a\rb' becomes 'ab'. The explicit lengths keep the zero byte
// from ending the strings early; of the 6 bytes in LoneAndRepeatedCrs, 2 remain.
const CleaningCase kCleaningCases[] = {
    {"CrLfLineEndsBecomeLf", "BEGIN;\r\nINSERT INTO t VALUES(1);\r\nCOMMIT;\r\n",
     "BEGIN;\nINSERT INTO t VALUES(1);\nCOMMIT;\n"},
    {"CrInsideAValueIsRemoved", "INSERT INTO t VALUES('a\rb\r\nc');\n",
     "INSERT INTO t VALUES('ab\nc');\n"},
    {"LoneAndRepeatedCrs", std::string("\r\r\r\0x\r", 6), std::string("\0x", 2)},
    {"NoCrAtAll", "CREATE TABLE t(a);", "CREATE TABLE t(a);"},
};

void PrintTo(const CleaningCase& testCase, std::ostream* out) { *out << testCase.name; }

class ScriptBody : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(ScriptBody, EveryCarriageReturnGoesAndAllElseStays) {
    const CleaningCase& testCase = GetParam();
    // Whole, byte by byte, and in uneven chunks: the result must not depend on the reads.
    for (std::vector<size_t> chunks : {std::vector<size_t>{8192}, {1}, {2, 3, 1}}) {
        // Size 1 puts the two halves of each CR LF into separate calls.
        EXPECT_EQ(WriteScript(testCase.dump, chunks), kHeader + testCase.cleanedBody + kTrailer);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptBody, ::testing::ValuesIn(kCleaningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RebuildScript, LargeDumpInRandomChunksIsAssembledInOrder) {
    // The fixed seed gives the same bytes and piece sizes on each run, so a failure can be
    // repeated.
    std::mt19937 random(42);
    std::string dump;
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        char byte = static_cast<char>(random() % 256);
        dump += byte;
        if (byte != '\r') {
            expected += byte;
        }
    }
    std::vector<size_t> chunks;
    for (int i = 0; i < 50; ++i) {
        chunks.push_back(1 + random() % 8192);
    }
    std::string script = WriteScript(dump, chunks);
    EXPECT_EQ(script.size(), expected.size() + 480);
    // Compared as a plain condition so that a failure doesn't print some 300,000 random bytes; the
    // size check before it reports the numbers.
    EXPECT_TRUE(script == kHeader + expected + kTrailer);
}

TEST(RebuildScript, ReplacesAnExistingFileAndFailsWhereItCannotBeCreated) {
    TempFolder folder;
    std::wstring path = folder / L"script.tmp";
    // Longer than the 480 bytes of an empty script, so old content left behind the new would show
    // up.
    testing_support::WriteFileBytes(path, std::string(5000, 'z'));
    RebuildScriptWriter writer;
    ASSERT_TRUE(writer.Begin(path));
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(ReadFileBytes(path), kHeader + kTrailer);

    RebuildScriptWriter nowhere;
    EXPECT_FALSE(nowhere.Begin(folder / L"missing\\script.tmp"));
    // Appending after a failed Begin must do no harm. It reports nothing itself, so the failure
    // has to come out of Finish.
    nowhere.AppendDump("x", 1);
    EXPECT_FALSE(nowhere.Finish());
}

}  // namespace
