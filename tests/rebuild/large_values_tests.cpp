// Values of a MiB and more travel beside the export in files of the run folder: they come back
// byte for byte on every path (dump, recovered table rows, rows of lost_and_found sent home), and
// no such file outlives the repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "repair/RepairCollectionFile.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/RowComparison.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

using testing_support::ColumnsOf;
using testing_support::CompareWithOriginal;
using testing_support::Database;
using testing_support::RecordingOwner;
using testing_support::RowComparison;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::TestShell;

namespace {

constexpr long long kLarge = 1 << 20;  // the size from which a value travels in a file

// Sizes on both sides of the threshold, and one a few times over it.
const long long kSizes[] = {kLarge - 1, kLarge, 3 * kLarge + 5};

// Text with a line break, a zero byte and a character of two bytes at its start; blobs of every
// byte value. Each size in a record's NOTES and in an attachment's DATA.
std::string LargeValuesSql() {
    std::string sql = "BEGIN;";
    long long id = 9001;
    for (long long size : kSizes) {
        const std::string text = "CAST(X'0D0A00C3A9' AS TEXT) || substr(hex(zeroblob(" +
                                 std::to_string(size) + ")), 1, " + std::to_string(size - 5) + ")";
        sql += "INSERT INTO KORVANEL_RECORDS (ID, SUBID, TITLE, NOTES) VALUES (" +
               std::to_string(id) + ", 1, 'large', " + text + ");";
        sql += "INSERT INTO KORVANEL_ATTACHMENTS (ID, RECORDID, DATA) VALUES (" +
               std::to_string(id) + ", " + std::to_string(id) + ", randomblob(" +
               std::to_string(size) + "));";
        ++id;
    }
    return sql + "COMMIT;";
}

enum class Damage { None, RecordsTreeCut };

class LargeValues : public ::testing::TestWithParam<Damage> {
protected:
    LargeValues() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    TempFolder userFolder_{L"kvx large values"};
    TempFolder tempFolder_{L"kvx temp"};
    ScopedTempDirectory temp_;
};

TEST_P(LargeValues, ComeBackByteForByteAndLeaveNoFileBehind) {
    const std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    const std::filesystem::path original = userFolder_.Path() / L"original.db";
    testing_support::CreateCollection(input, 1500, 10, 20);
    Database(input).Exec(LargeValuesSql());
    std::filesystem::copy_file(input, original);
    if (GetParam() == Damage::RecordsTreeCut) {
        // Every leaf of the records is cut off: their rows, the large ones too, pass through
        // lost_and_found before they go home; the attachments come back as a table's rows.
        testing_support::ZeroPage(input, testing_support::FirstPageOf(input, "KORVANEL_RECORDS",
                                                                      "internal"));
    }

    RecordingOwner owner(input.wstring());
    RepairCollectionFile(owner);
    ASSERT_EQ(owner.boxes.size(), 1u);
    ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(owner.boxes[0].text);

    const std::filesystem::path fixed = userFolder_.Path() / L"coll_fixed.kvx";
    for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_ATTACHMENTS"}) {
        SCOPED_TRACE(table);
        const RowComparison rows =
            CompareWithOriginal(fixed, original, table, ColumnsOf(original, table));
        EXPECT_EQ(rows.whole, Database(original).Scalar(std::string("SELECT count(*) FROM ") + table));
        EXPECT_EQ(rows.partial + rows.differing + rows.invented + rows.missing, 0);
    }
    Database result(fixed);
    EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE length(CAST(NOTES AS BLOB))"
                            " >= 1048575"),
              3);
    EXPECT_FALSE(result.HasTable("lost_and_found"));
    EXPECT_TRUE(testing_support::ListFolder(tempFolder_.Path()).empty())
        << "a value's file or the run folder was left behind";
    std::filesystem::remove(original);
    EXPECT_EQ(testing_support::ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, LargeValues, ::testing::Values(Damage::None, Damage::RecordsTreeCut),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return info.param == Damage::None ? "Healthy" : "RecordsTreeCut";
                         });

// The functions that read a value file back answer only the export's own statements, and only
// for names of the form the exporter makes, of files of the run folder; a file they read is
// gone, a file they refuse stays where it was.
TEST(ValueFiles, AreReadOnlyByTheirOwnNameFromTheExportsOwnStatements) {
    TestShell shell;
    const std::filesystem::path folder = shell.Folder();
    const std::filesystem::path outside = folder.parent_path();
    const std::string value(300, 'v');
    struct Case {
        const char* name;
        std::string sql;                // what the case runs, in the shell's own statements
        std::filesystem::path planted;  // the file the name would reach
        const char* error;              // the shell's words, or none: read and removed
    };
    const Case cases[] = {
        {"read back once",
         "SELECT length(kvx_blob('kvx-value-7-1.bin'));", folder / "kvx-value-7-1.bin", nullptr},
        {"a name that climbs out of the run folder",
         "SELECT length(kvx_blob('..\\aaaaaaa1-1.bin'));", outside / "aaaaaaa1-1.bin",
         "not a value file of this repair"},
        {"several dashes", "SELECT length(kvx_text('kvx-value-7-1-2.bin'));",
         folder / "kvx-value-7-1-2.bin", "not a value file of this repair"},
        {"a dot in its body", "SELECT length(kvx_blob('kvx-value-..-1.bin'));",
         folder / "kvx-value-..-1.bin", "not a value file of this repair"},
        {"a colon in its body", "SELECT length(kvx_blob('kvx-value-7:1.bin'));", {},
         "not a value file of this repair"},
        {"from a view of the file",
         "CREATE VIEW v AS SELECT kvx_blob('kvx-value-7-2.bin') AS x; SELECT length(x) FROM v;",
         folder / "kvx-value-7-2.bin", "unsafe use of kvx_blob()"},
        {"from a trigger of the file",
         "CREATE TABLE t (a); CREATE TABLE u (b); CREATE TRIGGER g AFTER INSERT ON t BEGIN"
         " INSERT INTO u VALUES (kvx_text('kvx-value-7-3.bin')); END; INSERT INTO t VALUES (1);",
         folder / "kvx-value-7-3.bin", "unsafe use of kvx_text()"},
        {"from a column's default",
         "CREATE TABLE d (a, b DEFAULT (kvx_blob('kvx-value-7-4.bin'))); INSERT INTO d (a) VALUES (1);",
         folder / "kvx-value-7-4.bin", "unsafe use of kvx_blob()"},
        {"from a generated column",
         "CREATE TABLE e (a, b AS (kvx_blob('kvx-value-7-5.bin'))); INSERT INTO e (a) VALUES (1);"
         " SELECT length(b) FROM e;",
         folder / "kvx-value-7-5.bin", "unsafe use of kvx_blob()"},
    };
    int database = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (!testCase.planted.empty()) {
            testing_support::WriteFileBytes(testCase.planted, value);
        }
        const QueryResult result = Query(shell.shell(), L"values" + std::to_wstring(++database) + L".kvx",
                                         testCase.sql, Access::Writable);
        if (testCase.error == nullptr) {
            ASSERT_TRUE(result.Succeeded()) << winkit::ToUtf8(result.run.FirstError());
            EXPECT_EQ(result.lines, std::vector<std::string>{"300"});
            EXPECT_FALSE(std::filesystem::exists(testCase.planted)) << "a value file read is gone";
            continue;
        }
        EXPECT_FALSE(result.Succeeded());
        EXPECT_NE(result.run.errors.find(testCase.error), std::string::npos) << result.run.errors;
        if (!testCase.planted.empty()) {
            EXPECT_EQ(testing_support::ReadFileBytes(testCase.planted), value)
                << "a refused file stays as it was";
            std::filesystem::remove(testCase.planted);
        }
    }
}

}  // namespace
