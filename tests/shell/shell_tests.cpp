// The embedded SQLite shell, run as the repair runs it: written out from this program's own tool
// image and started as a child process, on databases made here.
#include <gtest/gtest.h>

#include "repair/shell/BinRes.h"
#include "repair/shell/ToolRunner.h"
#include "support/Database.h"
#include "support/TempFolder.h"

using testing_support::Database;
using testing_support::TempFolder;

namespace {

// One database to rebuild: schemaAndRows fills the original, exportCommand is the dot-command that
// prints it as SQL, and each of comparedQueries must answer alike on both sides. A query needs a
// first row that is not NULL, or the test fails instead of comparing nothing with nothing.
struct RoundTripCase {
    const char* name;
    const char* schemaAndRows;
    const wchar_t* exportCommand;
    std::vector<std::string> comparedQueries;
};

// In the first two cases values go through quote(), so that NULL, text and blobs stay apart in the
// compared string. The literal is split after \x9F because a hex escape would otherwise take the
// following e as another digit. In the last case both boxes span 6 (0 to 10 and 5 to 15), so the
// R-tree query must find ids 1 and 2.
const RoundTripCase kRoundTripCases[] = {
    {"DumpThenRead",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT, blb BLOB, r REAL);"
     "INSERT INTO t VALUES (1, 'line' || char(13,10) || 'two', x'00FF0D0A', 1.5),"
     " (2, 'Gr\xC3\xBC\xC3\x9F" "e', NULL, -2.25), (3, '''quoted''', zeroblob(3), 0);"
     "CREATE INDEX t_txt ON t(txt); CREATE VIEW v AS SELECT id FROM t;",
     L".dump",
     {"SELECT group_concat(quote(id)||quote(txt)||quote(blb)||quote(r), '|') FROM t",
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema ORDER BY name)"}},
    {"RecoverThenRead",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT, blb BLOB);"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
     " INSERT INTO t SELECT i, 'row ' || i || char(13,10), randomblob(i % 50) FROM n;",
     L".recover",
     {"SELECT count(*) FROM t",
      "SELECT group_concat(quote(id)||quote(txt)||quote(blb), '|') FROM t"}},
    {"FullTextAndRTree",
     "CREATE VIRTUAL TABLE notes USING fts5(body);"
     "INSERT INTO notes VALUES ('the quick brown fox'), ('lazy dogs sleep');"
     "CREATE VIRTUAL TABLE boxes USING rtree(id, minx, maxx, miny, maxy);"
     "INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 5, 15, 5, 15);",
     L".dump",
     {"SELECT group_concat(body, '|') FROM notes WHERE notes MATCH 'fox OR dogs'",
      "SELECT group_concat(id, ',') FROM boxes WHERE minx <= 6 AND maxx >= 6"}},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const RoundTripCase& testCase, std::ostream* out) { *out << testCase.name; }

class ShellRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ShellRoundTrip, RebuiltDatabaseAnswersLikeTheOriginal) {
    const RoundTripCase& testCase = GetParam();
    TempFolder folder;
    ASSERT_TRUE(BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", folder.Path().wstring()));
    std::wstring shell = folder / L"sqlite3.exe";
    std::wstring original = folder / L"original.db";
    std::wstring script = folder / L"script.sql";
    std::wstring rebuilt = folder / L"rebuilt.db";
    {
        Database db(original);
        db.Exec(testCase.schemaAndRows);
    }

    std::string exported =
        RunAndCapture(shell, L"\"" + original + L"\" " + testCase.exportCommand);
    ASSERT_FALSE(exported.empty());
    testing_support::WriteFileBytes(script, exported);
    // Single quotes around the path, since the shell reads backslashes in a double-quoted argument
    // as escapes; the outer double quotes keep the whole command one argument.
    std::string replayOutput =
        RunAndCapture(shell, L"\"" + rebuilt + L"\" \".read '" + script + L"'\"");
    // Matches both Error and error; RunAndCapture returns standard error along with the output, so
    // a failed statement shows here.
    EXPECT_EQ(replayOutput.find("rror"), std::string::npos) << replayOutput;

    Database before(original);
    Database after(rebuilt);
    for (const std::string& query : testCase.comparedQueries) {
        std::vector<std::string> expected = before.Column(query);
        ASSERT_FALSE(expected.empty()) << query;
        EXPECT_NE(expected.front(), "NULL") << query;
        EXPECT_EQ(after.Column(query), expected) << query;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellRoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
