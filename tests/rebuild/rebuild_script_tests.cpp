/*
 * Checks the rebuild's script, the judging of its output and the index catalogue. Assemble drives
 * a RebuildInput through Begin, AppendExport and Finish in that order and collects what reaches
 * the writer, so tests can compare whole scripts and body line counts however the export was cut
 * into reads. The end marker and error tests hand text to the sinks of EndMarkerWatch and
 * RebuildErrorCheck in pieces, since a read may end in the middle of a line. The last line of the
 * body links the two halves: it decides which numbered errors belong to the export and which to
 * the trailer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "repair/base/CollectionSchema.h"
#include "repair/rebuild/RebuildErrors.h"
#include "repair/rebuild/RebuildScript.h"
#include "support/Database.h"
#include "support/TempFolder.h"

namespace {

const std::string kHeader =
    "PRAGMA synchronous = OFF;\r\nPRAGMA page_size = 8192;\r\nPRAGMA encoding = \"UTF-8\";\r\n";
// The leading line break ends a last body line that has none of its own: after "CREATE TABLE
// t(a);" the first index statement still starts on a fresh line.
const std::string kTrailer =
    "\r\n"
    "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);\r\n"
    "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,"
    "STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);\r\n"
    "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);\r\n";

const std::string kEndMarker = "SELECT 'kvx-end-' || 'f00d';\r\n";

// Feeds a dump through the rebuild input in the given chunk sizes (cycled) and returns what
// reached the writer.
std::string Assemble(const std::string& dump, std::vector<size_t> chunkSizes,
                     long long* lastBodyLine = nullptr) {
    // Declared before the input, because the writer keeps a reference to it for as long as the
    // input can write.
    std::string assembled;
    RebuildInput input([&](const char* bytes, std::size_t size) {
        assembled.append(bytes, size);
        return true;
    });
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(input.Begin());
    size_t offset = 0;
    for (size_t i = 0; offset < dump.size(); ++i) {
        // The last piece is cut to what is left: sizes 2, 3, 1 over ten bytes give 2, 3, 1, 2, 2.
        // Each size must be above zero, or the offset would stop moving. An empty dump never
        // enters the loop, so the header is followed directly by the trailer.
        size_t size = std::min(chunkSizes[i % chunkSizes.size()], dump.size() - offset);
        EXPECT_TRUE(input.AppendExport(dump.data() + offset, size));
        offset += size;
    }
    EXPECT_TRUE(input.Finish(EndMarkerStatement("f00d")));
    if (lastBodyLine != nullptr) {
        *lastBodyLine = input.LastBodyLine();
    }
    return assembled;
}

TEST(RebuildScript, HeaderAndTrailerAreExactly480Bytes) {
    EXPECT_EQ(kHeader.size(), 81u);
    EXPECT_EQ(kTrailer.size(), 399u);
    EXPECT_EQ(Assemble("", {8192}), kHeader + kTrailer + kEndMarker)
        << "nothing but the end marker is added to the script of old";
}

// The export is the collection's own text: a carriage return in it belongs to a value, a stored
// definition or a name, and a zero byte to a value; none may be lost on the way.
const std::string kExportBodies[] = {
    "BEGIN;\nINSERT INTO t VALUES(1);\nCOMMIT;\n",
    "CREATE TABLE t(a DEFAULT 'x\r\ny', CHECK (a <> '\r'));\n",
    "CREATE TABLE \"a\rb\"(x);\nCREATE TABLE \"ab\"(x);\n",
    std::string("\r\r\r\0x\r", 6),
    "CREATE TABLE t(a);",
};

class ScriptBody : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptBody, PassesByteForByte) {
    const std::string& body = GetParam();
    // Whole, byte by byte, and in uneven chunks: the result must not depend on the reads.
    for (std::vector<size_t> chunks : {std::vector<size_t>{8192}, {1}, {2, 3, 1}}) {
        // Pieces of one byte part each carriage return from the line feed after it, so a converter
        // of line ends that looked at one read at a time would show here.
        EXPECT_EQ(Assemble(body, chunks), kHeader + body + kTrailer + kEndMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ScriptBody, ::testing::ValuesIn(kExportBodies));

TEST(RebuildScript, LargeDumpInRandomChunksIsAssembledInOrder) {
    // A fixed seed gives the same bytes and chunk sizes on each run, so a failure can be repeated.
    // The bytes take all values, zero and carriage return among them.
    std::mt19937 random(42);
    std::string dump;
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        char byte = static_cast<char>(random() % 256);
        dump += byte;
        expected += byte;
    }
    std::vector<size_t> chunks;
    for (int i = 0; i < 50; ++i) {
        chunks.push_back(1 + random() % 8192);
    }
    std::string script = Assemble(dump, chunks);
    EXPECT_EQ(script.size(), expected.size() + 480 + kEndMarker.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two scripts of 300,000 bytes.
    EXPECT_TRUE(script == kHeader + expected + kTrailer + kEndMarker);
}

TEST(RebuildInput, StopsAtTheFirstWriteThatFails) {
    int writes = 0;
    // The first write succeeds and each later one fails. Begin therefore passes only if it makes
    // no more than one write, and the failure must then come back from AppendExport and again from
    // Finish.
    RebuildInput input([&writes](const char*, std::size_t) { return ++writes < 2; });
    EXPECT_TRUE(input.Begin());
    EXPECT_FALSE(input.AppendExport("CREATE TABLE t(a);\n", 19));
    EXPECT_FALSE(input.Finish(EndMarkerStatement("f00d")));
}

TEST(RebuildInput, CountsTheLinesOfTheBodyWhereverTheChunksEnd) {
    // The header takes lines 1 to 3; the body's lines follow; an unterminated last line is
    // ended by the trailer and still belongs to the body.
    struct Case {
        std::string dump;
        long long lastBodyLine;
    };
    std::string longBody;
    for (int i = 0; i < 1000; ++i) {
        longBody += "INSERT INTO t VALUES(" + std::to_string(i) + ", 'x\ny');\n";
    }
    // The same statements with each line feed turned into a pair, also the one inside the value;
    // the line count must not change.
    std::string longBodyCrLf;
    for (char c : longBody) {
        longBodyCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const Case cases[] = {
        {longBody, 3 + 2000},
        {longBodyCrLf, 3 + 2000},
        {"", 3},
        {"BEGIN;\nCOMMIT;\n", 5},
        {"BEGIN;\r\nCOMMIT;\r\n", 5},
        {"BEGIN;\nCOMMIT;", 5},
        {"\n\n\n", 6},
        {"\r", 4},
    };
    for (const Case& testCase : cases) {
        // The first entry is spelled out to fix the type of the list. {1} is a vector holding the
        // size 1; {2, 5} cuts the 15 bytes of "BEGIN;\nCOMMIT;\n" into 2, 5, 2, 5 and 1.
        for (std::vector<size_t> chunks :
             {std::vector<size_t>{8192}, {1}, {2, 5}, {7, 13, 64, 1000}}) {
            long long lastBodyLine = 0;
            Assemble(testCase.dump, chunks, &lastBodyLine);
            EXPECT_EQ(lastBodyLine, testCase.lastBodyLine)
                << ::testing::PrintToString(testCase.dump.substr(0, 40));
        }
    }
}

TEST(EndMarker, OnlyTheAnswerCountsAndItMaySpanReads) {
    const std::string answer = EndMarkerAnswer("f00d");
    EXPECT_EQ(answer, "kvx-end-f00d");
    EXPECT_EQ(EndMarkerStatement("f00d").find(answer), std::string::npos)
        << "an echoed statement must not read as its answer";
    // The filler and its line break take 100001 bytes, so the cut falls inside the answer: split 0
    // leaves it whole for the second read, 5 parts it into "kvx-e" and "nd-f00d", and 12 leaves
    // only the line break. Each split gets a new watch, as an earlier sighting would hide a miss.
    for (size_t split = 0; split <= answer.size(); ++split) {
        EndMarkerWatch watch(answer);
        OutputSink sink = watch.Sink();
        std::string output = std::string(100000, 'x') + "\n" + answer + "\n";
        size_t cut = 100001 + split;
        sink(output.data(), cut);
        sink(output.data() + cut, output.size() - cut);
        EXPECT_TRUE(watch.Seen()) << "split at " << split;
    }
    EndMarkerWatch watch(answer);
    // Three near misses in one read: an answer one character short, one with a wrong last
    // character, and the statement itself, whose two halves are joined only when it runs.
    std::string almost = "kvx-end-f00 kvx-end-f00e SELECT 'kvx-end-' || 'f00d';";
    watch.Sink()(almost.data(), almost.size());
    EXPECT_FALSE(watch.Seen());
}

// What a rebuild's standard error may say, and whether it harms the result. The header is
// lines 1 to 3, the body lines 4 to 100, the trailer after that.
struct ErrorCase {
    const char* name;
    ExportKind kind;
    std::string errors;
    bool harmful;
};

const ErrorCase kErrorCases[] = {
    {"NothingAtAll", ExportKind::Dump, "", false},
    {"ExistingIndexInTheTrailer", ExportKind::Dump,
     "Parse error near line 101: index RECORDSINDEX1 already exists\n", false},
    {"MissingTableInTheTrailer", ExportKind::Recover,
     "Parse error near line 103: no such table: main.KORVANEL_CATEGORIES\n", false},
    {"DiskFullInTheTrailer", ExportKind::Dump,
     "Runtime error near line 102: database or disk is full (13)\n", true},
    {"AnyErrorInTheBodyOfADump", ExportKind::Dump,
     "Parse error near line 50: no such collation sequence: MYCASE\n", true},
    {"GarbledValueInTheBodyOfARecovery", ExportKind::Recover,
     "Parse error near line 50: unrecognized token: \"'Line one\"\n"
     "  981, 0, 'Title', replace('Line one\n"
     "                 error here ---^\n",
     false},
    {"DiskFullInTheBodyOfARecovery", ExportKind::Recover,
     "Parse error near line 7: unrecognized token: \"'x\"\n"
     "Runtime error near line 60: database or disk is full (13)\n",
     true},
    {"OutOfMemoryInTheBodyOfARecovery", ExportKind::Recover,
     "Runtime error near line 60: out of memory (7)\n", true},
    {"TransactionEndedEarlyInARecovery", ExportKind::Recover,
     "Runtime error near line 99: cannot commit - no transaction is active\n", true},
    {"ErrorInTheHeader", ExportKind::Recover, "Error near line 2: disk I/O error\n", true},
    // The encoding line is the header's last: an error there is no row's.
    {"ErrorOnTheEncodingLine", ExportKind::Recover,
     "Parse error near line 3: unrecognized token: \"x\"\n", true},
    {"SafeModeRefusal", ExportKind::Recover, "line 40: cannot run .shell in safe mode\n", true},
    {"RefusalAfterAToleratedError", ExportKind::Recover,
     "Parse error near line 7: unrecognized token: \"'x\"\n"
     "line 40: cannot run .system in safe mode\n",
     true},
    {"CrLfLineEnds", ExportKind::Dump,
     "Parse error near line 101: index RECORDSINDEX1 already exists\r\n", false},
    {"NoLineEndAtTheEnd", ExportKind::Dump, "Parse error near line 101: index X already exists",
     false},
};

void PrintTo(const ErrorCase& testCase, std::ostream* out) { *out << testCase.name; }

class RebuildErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RebuildErrors, HarmfulOnlyWhereTheResultSuffers) {
    const ErrorCase& testCase = GetParam();
    // One byte at a time, seven at a time, and everything in a single call; the added one keeps
    // the last step above zero when there is no text.
    for (size_t chunk : {size_t{1}, size_t{7}, testCase.errors.size() + 1}) {
        RebuildErrorCheck check(testCase.kind);
        check.SetBodyEnd(100);
        OutputSink sink = check.Sink();
        for (size_t offset = 0; offset < testCase.errors.size(); offset += chunk) {
            sink(testCase.errors.data() + offset, std::min(chunk, testCase.errors.size() - offset));
        }
        // Must come before the verdict is read: the last line may have no line end, and only
        // Finish tells the check that no more is coming.
        check.Finish();
        EXPECT_EQ(check.HarmfulSeen(), testCase.harmful) << "chunks of " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RebuildErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RebuildErrors, LinesAfterTheHeaderAreBodyUntilTheBodyEndIsKnown) {
    // While the export still streams, the body's end is not known yet.
    RebuildErrorCheck check(ExportKind::Dump);
    std::string existing = "Parse error near line 5000: index RECORDSINDEX1 already exists\n";
    check.Sink()(existing.data(), existing.size());
    EXPECT_TRUE(check.HarmfulSeen());
}

}  // namespace

namespace {

// Each catalogue index's statement makes, on its table, exactly the columns the engine reads
// its entries by: the two may not drift apart.
TEST(CatalogueIndexes, EachStatementIndexesTheColumnsItsEntryNames) {
    testing_support::TempFolder folder(L"kvx catalogue indexes");
    const std::filesystem::path file = folder.Path() / L"c.kvx";
    testing_support::CreateCollection(file, 1, 1, 1);
    testing_support::Database db(file);
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        SCOPED_TRACE(index.name);
        db.Exec(index.statement + ";");
        EXPECT_EQ(db.Column("SELECT tbl_name FROM sqlite_schema WHERE name = '" + index.name + "'"),
                  std::vector<std::string>{index.table});
        // Ordered by seqno, the place of a column in the index key, so a statement with the right
        // columns in the wrong order fails too.
        EXPECT_EQ(db.Column("SELECT name FROM pragma_index_info('" + index.name + "') ORDER BY seqno"),
                  index.columns);
        // The trailer must carry the same statement, so the catalogue and the script cannot differ
        // either.
        EXPECT_NE(RebuildScriptTrailer().find(index.statement + ";\r\n"), std::string::npos);
    }
}

}  // namespace
