// The rebuilt file against what the export carried: the second line of defence behind the safe
// definitions, on hand-made files that differ the ways a replay gone wrong would make them.
#include <gtest/gtest.h>

#include <algorithm>

#include "repair/base/CollectionSchema.h"
#include "repair/rebuild/ResultCheck.h"
#include "repair/rebuild/SchemaMatch.h"
#include "winkit/WideString.h"
#include "support/Database.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using testing_support::Database;
using testing_support::TestShell;

namespace {

// Both the copy and the result start from this script. It defines two tables, a view and a
// trigger, which are the four entries the test expects to find exported. The recursive query
// counts from 1 and stops once i reaches 500, so KORVANEL_RECORDS holds IDs 1 to 500. The name
// with a carriage return inside must come through the shell unaltered, as the expected messages
// repeat it. The trigger fires on DELETE alone, so filling the table doesn't run it.
const char kCopy[] =
    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT);"
    "CREATE TABLE \"NA\rME\" (X); INSERT INTO \"NA\rME\" VALUES (1);"
    "CREATE VIEW TITLES AS SELECT TITLE FROM KORVANEL_RECORDS;"
    "CREATE TRIGGER NOTE AFTER DELETE ON KORVANEL_RECORDS BEGIN SELECT 1; END;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
    " INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'title ' || i FROM n;";

// This goes into the result but not into the copy, so a faithful result holds one object more than
// was exported. The match has to accept it, yet by its definition and not by its name alone: the
// last case puts RECORDSINDEX1 on TITLE and is refused.
const char kTrailerIndex[] = "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);";

// The kind decides how strict the match is, so the same change can pass for a recovery and fail
// for a dump. The detail stays empty where the result matches, since it is compared in that case
// too.
struct MatchCase {
    const char* name;
    std::string change;  // SQL run on a faithful result
    ExportKind kind;
    bool matches;
    std::wstring detail;
};

// Dropping NOTE fails a dump but passes for a recovery, and a lost_and_found table is accepted
// after a recovery only. An added table or a changed definition is refused even for a recovery.
// RowsDeleted removes IDs 101 to 500, so 100 of the 500 rows are left.
const MatchCase kMatchCases[] = {
    {"Faithful", "", ExportKind::Dump, true, L""},
    {"FaithfulRecovery", "", ExportKind::Recover, true, L""},
    {"RowsDeleted", "DELETE FROM KORVANEL_RECORDS WHERE ID > 100;", ExportKind::Dump, false,
     L"the table KORVANEL_RECORDS holds 100 rows instead of 500"},
    {"RowAdded", "INSERT INTO \"NA\rME\" VALUES (2);", ExportKind::Dump, false,
     L"the table NA\rME holds 2 rows instead of 1"},
    {"ObjectAdded", "CREATE TABLE AUDIT (A);", ExportKind::Recover, false,
     L"it holds the table AUDIT, which the collection does not define so"},
    {"DefinitionChanged",
     "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'CREATE VIEW TITLES AS SELECT 1'"
     " WHERE name = 'TITLES'; PRAGMA writable_schema=OFF;",
     ExportKind::Recover, false, L"it holds the view TITLES, which the collection does not define so"},
    {"ObjectDroppedFromADump", "DROP TRIGGER NOTE;", ExportKind::Dump, false,
     L"the trigger NOTE is missing"},
    {"ObjectARecoveryCouldNotRebuild", "DROP TRIGGER NOTE;", ExportKind::Recover, true, L""},
    {"RowsRecoveryCouldNotPlace", "CREATE TABLE lost_and_found (rootpgno, pgno, nfield, id, c0);",
     ExportKind::Recover, true, L""},
    {"LostAndFoundAfterADump", "CREATE TABLE lost_and_found (rootpgno, pgno, nfield, id, c0);",
     ExportKind::Dump, false,
     L"it holds the table lost_and_found, which the collection does not define so"},
    {"AnotherIndexUnderACatalogueName", "DROP INDEX RECORDSINDEX1;"
     "CREATE INDEX RECORDSINDEX1 ON KORVANEL_RECORDS (TITLE);", ExportKind::Recover, false,
     L"it holds the index RECORDSINDEX1, which the collection does not define so"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MatchCase& testCase, std::ostream* out) { *out << testCase.name; }

class SchemaMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SchemaMatch, TheResultHoldsWhatWasExportedAndNothingElse) {
    const MatchCase& testCase = GetParam();
    TestShell shell;
    const std::wstring copy = shell / L"copy.kvx";
    const std::wstring result = shell / L"result.kvx";
    Database(copy).Exec(kCopy);
    // The index must exist before the change runs, because one case drops RECORDSINDEX1 and
    // creates it again over another column.
    Database(result).Exec(std::string(kCopy) + kTrailerIndex);
    Database(result).Exec(testCase.change);

    StoredSchema schema;
    ASSERT_TRUE(ReadStoredSchema(shell.shell(), copy, schema));
    ExportedSchema exported;
    // The stored schema has to be read first, as this call takes it as input. The flag is true for
    // a dump and false for a recovery, and both must yield the same four entries.
    Outcome read = ReadExportedSchema(shell.shell(), copy, schema,
                                      testCase.kind == ExportKind::Dump, exported);
    ASSERT_TRUE(read) << winkit::ToUtf8(read.detail());
    EXPECT_TRUE(exported.readable);
    EXPECT_EQ(exported.entries.size(), 4u);
    // The copy is not passed here: what the result is held against comes from the exported schema
    // alone.
    Outcome outcome = CheckResultMatches(shell.shell(), result, exported, testCase.kind);
    EXPECT_EQ(outcome.Succeeded(), testCase.matches);
    EXPECT_EQ(outcome.detail(), testCase.detail);
}

// GoogleTest allows only letters, digits and underscores in these names, and each must be unique,
// so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, SchemaMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaMatch, ACopyWithoutAReadableSchemaGivesNothingToCompare) {
    TestShell shell;
    const std::wstring copy = shell / L"copy.kvx";
    Database(copy).Exec(kCopy);
    std::string bytes = testing_support::ReadFileBytes(copy);
    // The first 100 bytes of an SQLite file are its header. With them zeroed the file keeps its
    // length and its pages, but is no longer recognised as a database.
    std::fill_n(bytes.begin(), 100, '\0');
    testing_support::WriteFileBytes(copy, bytes);
    StoredSchema schema;
    // Reading succeeds although nothing usable was found. Callers have to look at the whole flag
    // as well as the outcome, and likewise at the readable flag further down.
    ASSERT_TRUE(ReadStoredSchema(shell.shell(), copy, schema));
    EXPECT_FALSE(schema.whole);
    ExportedSchema exported;
    ASSERT_TRUE(ReadExportedSchema(shell.shell(), copy, schema, false, exported));
    EXPECT_FALSE(exported.readable);
    EXPECT_TRUE(exported.entries.empty());
}

// RECORDSINDEX2 is created in its proper form and RECORDSINDEX1 exists by name, but on OTHER. The
// check must therefore look at the table an index belongs to, and report the misplaced one as
// missing.
TEST(ResultCheck, ACatalogueIndexNameOnAnotherTableIsNoCatalogueIndex) {
    TestShell shell;
    const std::wstring result = shell / L"result.kvx";
    Database(result).Exec(
        "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, STATUS, TAG, UPC,"
        " EAN, ISBN, RATING, STATUSTARGET, STATUSBEGINDATE, STATUSENDDATE);"
        "CREATE TABLE OTHER (SUBID);"
        "CREATE INDEX RECORDSINDEX1 ON OTHER (SUBID);"
        "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,"
        "STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);");
    RebuiltContents contents;
    Outcome checked = CheckRebuiltFile(shell.shell(), result, contents);
    EXPECT_EQ(checked.failure(), Failure::CheckFailed);
    EXPECT_EQ(checked.detail(), L"the index RECORDSINDEX1 is missing");
}

}  // namespace
