// The export streamed into the rebuild: what the rebuild is given, and what happens when either
// shell ends before the stream does.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <regex>

#include "repair/rebuild/Rebuild.h"
#include "repair/rebuild/RebuildScript.h"
#include "repair/shell/BinRes.h"
#include "support/Database.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using testing_support::Database;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::TestShell;
using testing_support::WriteFileBytes;

namespace {

// Counts the processes still running in the job. The structure starts zeroed, so a query that
// fails returns 0; the failed expectation is then what marks the test.
long long ActiveProcesses(const Job& job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    EXPECT_TRUE(::QueryInformationJobObject(job.Get(), JobObjectBasicAccountingInformation,
                                            &accounting, sizeof(accounting), nullptr));
    return accounting.ActiveProcesses;
}

// Queries are compared between the original and the rebuilt file; a damaged case leaves them
// empty, because its rows cannot all come back, and is judged by its row count.
struct StreamCase {
    const char* name;
    std::string schemaAndRows;
    ExportKind kind;
    std::vector<std::string> comparedQueries;
    bool damage;  // zero one page of t, so that only recovery gets the rest
};

// The virtual tables are queried through MATCH and a range, so their indexes must work after the
// rebuild and not only their rows be there. In the third row of the second case the literal is
// split before the "e", which would otherwise be read as one more hex digit of the escape.
const StreamCase kStreamCases[] = {
    {"HealthyWithFullTextAndRTree",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT);"
     "INSERT INTO t VALUES (1, 'one'), (2, 'two');"
     "CREATE VIRTUAL TABLE notes USING fts5(body);"
     "INSERT INTO notes VALUES ('the quick brown fox'), ('lazy dogs sleep');"
     "CREATE VIRTUAL TABLE boxes USING rtree(id, minx, maxx, miny, maxy);"
     "INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 5, 15, 5, 15);",
     ExportKind::Dump,
     {"SELECT group_concat(body, '|') FROM notes WHERE notes MATCH 'fox OR dogs'",
      "SELECT group_concat(id, ',') FROM boxes WHERE minx <= 6 AND maxx >= 6",
      "SELECT group_concat(txt, ',') FROM t"},
     false},
    {"CarriageReturnsInValues",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT, blb BLOB);"
     "INSERT INTO t VALUES (1, 'line' || char(13,10) || 'two', x'0D0A0D'),"
     " (2, char(13) || 'lone' || char(13), NULL), (3, 'Gr\xC3\xBC\xC3\x9F" "e', x'00');",
     ExportKind::Dump,
     {"SELECT group_concat(quote(id) || quote(txt) || quote(blb), '|') FROM t"},
     false},
    {"DamagedThroughRecovery",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT);"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
     " INSERT INTO t SELECT i, 'row ' || i || char(13,10) || 'x' FROM n;",
     ExportKind::Recover,
     {},
     true},
};

void PrintTo(const StreamCase& testCase, std::ostream* out) { *out << testCase.name; }

class StreamedRebuild : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedRebuild, GetsTheScriptOfOldByteForByteAndAnEndMarker) {
    const StreamCase& testCase = GetParam();
    TestShell shell;
    std::filesystem::path original = shell.Folder() / L"collection.kvx";
    Database(original).Exec(testCase.schemaAndRows);
    if (testCase.damage) {
        // The rows must be in a leaf for the zeroing to lose some of them: a zeroed interior page
        // would cut off many leaves at once and break the bounds checked at the end.
        long long page = Database(original).Scalar(
            "SELECT max(pageno) FROM dbstat WHERE name='t' AND pagetype='leaf'");
        std::string bytes = ReadFileBytes(original);
        // Page numbers start at 1 and pages are taken as 4096 bytes long, so page 10 is bytes
        // 36864 to 40959.
        std::fill_n(bytes.begin() + (page - 1) * 4096, 4096, '\0');
        WriteFileBytes(original, bytes);
    }

    // The export is run once by itself to build the expected script, then again inside the
    // rebuild. Both runs must print the same bytes for the comparison to hold.
    std::string exported;
    ASSERT_TRUE(shell.shell().Capture(ExportArguments(testCase.kind, L"collection.kvx"), "", exported).Clean());
    const std::string script = kRebuildScriptHeader + exported + RebuildScriptTrailer();

    std::string streamed;
    std::wstring rebuilt = shell / L"rebuilt.kvx";
    // The last argument is given each piece of the script, which lets the test see the stream
    // itself and not only the file it makes.
    Outcome outcome = ExportAndRebuild(shell.shell(), testCase.kind, L"collection.kvx", rebuilt, HeaderFields{},
                                       [&](const char* bytes, std::size_t size) {
                                           streamed.append(bytes, size);
                                           return true;
                                       });
    ASSERT_TRUE(outcome) << ::testing::PrintToString(outcome.detail());
    // Fatal, because the substr below throws when the stream is shorter than the script.
    ASSERT_GT(streamed.size(), script.size());
    EXPECT_TRUE(streamed.compare(0, script.size(), script) == 0) << "the script of old, unchanged";
    // A recovery's new file held a table of ours from its start, so that the recovery could not
    // change its encoding; it goes before the end marker.
    const std::string closing = testCase.kind == ExportKind::Recover
                                    ? "DROP TABLE kvx_pin_[0-9a-f]{32};\r\n"
                                    : "";
    // A pattern and not a fixed text, since the 32 hex digits are not known to the test.
    // regex_match must cover the whole rest, so nothing may follow the marker statement.
    EXPECT_TRUE(std::regex_match(
        streamed.substr(script.size()),
        std::regex(closing + "SELECT 'kvx-end-' \\|\\| '[0-9a-f]{32}';\r\n")))
        << streamed.substr(script.size());
    // Both shells must have ended by the time the call returns, not some time later.
    EXPECT_EQ(ActiveProcesses(shell.shell().job()), 0);

    Database before(original);
    Database after(rebuilt);
    // The size the script's header asks for, not the one of the original file.
    EXPECT_EQ(after.Scalar("PRAGMA page_size"), 8192);
    for (const std::string& query : testCase.comparedQueries) {
        EXPECT_EQ(after.Column(query), before.Column(query)) << query;
    }
    if (testCase.kind == ExportKind::Recover) {
        // A late row takes about 19 bytes with its cell pointer, so a leaf of 4096 bytes holds
        // roughly 215 of them. Losing one leaf leaves well over 2500 of the 3000 rows, while a
        // count of 3000 would mean that the damage never took hold.
        long long recovered = after.Scalar("SELECT count(*) FROM t");
        EXPECT_GT(recovered, 2500);
        EXPECT_LT(recovered, 3000) << "one leaf page was zeroed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedRebuild, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An export made up for the test: a table, then `rows` rows of about 100 bytes each, then
// whatever `middle` adds, then as many rows again, then `end`; in one transaction, as a dump
// is.
std::wstring MadeUpExport(int rows, const std::wstring& middle, const std::wstring& end) {
    // Each row selected is itself an INSERT statement, which the export prints as a line of the
    // script. The forty random bytes become 80 hex digits, so a half of 100000 rows is about 11 MB
    // and the stream is still under way when the middle part comes.
    std::wstring insertRows =
        L"\"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_wstring(rows) +
        L") SELECT 'INSERT INTO t VALUES(' || i || ', ''' || hex(randomblob(40)) || ''');' "
        L"FROM n;\"";
    // Each quoted piece is one argument that the shell runs in turn on an empty database in
    // memory, so `middle` and `end` must bring their own quotes. The rows go in twice: 20000 asked
    // for makes 40000 in the table.
    return L"-batch :memory: \"SELECT 'BEGIN; CREATE TABLE t(a, b);';\" " + insertRows + L" " +
           middle + L" " + insertRows + L" " + end + L" \"SELECT 'COMMIT;';\"";
}

struct EarlyEndCase {
    const char* name;
    std::wstring exportArguments;
    ExportKind kind;
    Failure failure;
    std::wstring detail;
};

// What matters is which shell meets the command. A SELECT that prints '.shell' or '.exit 0' puts
// it into the script, where the rebuild reads it; a bare ".exit 3" or a call of an unknown
// function is run by the export itself. The rebuild that exits with code 0 must still count as
// failed, because it stopped before the end of its input.
const EarlyEndCase kEarlyEndCases[] = {
    {"RebuildRefusesACommandMidStream",
     MadeUpExport(100000, L"\"SELECT '.shell echo owned';\"", L""), ExportKind::Recover,
     Failure::RebuildFailed, L"cannot run .shell in safe mode"},
    {"RebuildExitsMidStream", MadeUpExport(100000, L"\"SELECT '.exit 0';\"", L""),
     ExportKind::Recover, Failure::RebuildFailed,
     L"the SQLite tool stopped before the end of its input"},
    {"ExportFailsMidStream", MadeUpExport(100000, L"\"SELECT no_such_function();\"", L""),
     ExportKind::Dump, Failure::ExportFailed, L"no such function: no_such_function"},
    {"ExportEndsSilentlyMidStream", MadeUpExport(100000, L"\".exit 3\"", L""), ExportKind::Dump,
     Failure::ExportFailed, L"the SQLite tool ended with code 3"},
};

void PrintTo(const EarlyEndCase& testCase, std::ostream* out) { *out << testCase.name; }

class EarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEnd, EndsTheOtherShellAndSaysWhy) {
    const EarlyEndCase& testCase = GetParam();
    TestShell shell;
    DWORD started = ::GetTickCount();
    Outcome outcome = StreamIntoRebuild(shell.shell(), testCase.exportArguments, testCase.kind,
                                        shell / L"rebuilt.kvx", HeaderFields{});
    EXPECT_EQ(outcome.failure(), testCase.failure);
    EXPECT_EQ(outcome.detail(), testCase.detail);
    // The tick count wraps after about 49.7 days, but the unsigned difference stays right across
    // one wrap.
    EXPECT_LT(::GetTickCount() - started, 60000u) << "neither shell may wait for the other";
    EXPECT_EQ(ActiveProcesses(shell.shell().job()), 0) << "nothing is left running";
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyEnd, ::testing::ValuesIn(kEarlyEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An export that crashes half-way (a damaged file can make the shell fault): the step ends at
// once with that reason, and nothing is left running. A stand-in that faults as the shell would
// plays both parts.
TEST(StreamedRebuild, AnExportThatCrashesEndsTheStepWithinSeconds) {
    TempFolder folder(L"kvx crash");
    Job job;
    ASSERT_TRUE(job.Create());
    // The one Shell serves the export and the rebuild, so both sides run the faulting program, in
    // a job of the test's own that can be counted afterwards.
    const Shell faulting(BinRes::ProgramDirectory() + L"\\fault_probe.exe", folder.Path().wstring(), job);
    const DWORD started = ::GetTickCount();
    Outcome outcome = StreamIntoRebuild(faulting, L"fault", ExportKind::Recover,
                                        folder / L"rebuilt.kvx", HeaderFields{});
    EXPECT_LT(::GetTickCount() - started, 10000u);
    // Both sides are the same faulting program, yet the reason given must be the export's crash.
    // 0xC0000005 is the Windows code for an access violation.
    EXPECT_EQ(outcome.failure(), Failure::ExportFailed);
    EXPECT_EQ(outcome.detail(), L"the SQLite tool crashed (exception code 0xC0000005)");
    EXPECT_EQ(ActiveProcesses(job), 0);
}

TEST(StreamedRebuild, ARebuildThatPrintsAndComplainsALotIsDrainedWhileItReads) {
    // Output the rebuild prints, and errors it reports that do not harm the result (in a
    // recovery, rows for a table that could not be made), must not hold up the stream.
    TestShell shell;
    // Printed by the export as 20000 INSERT statements, each of which the rebuild answers with an
    // error line; at some 50 bytes each that is about a megabyte on its standard error.
    std::wstring manyErrors =
        L"\"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000)"
        L" SELECT 'INSERT INTO missing VALUES(' || i || ');' FROM n;\"";
    // The inner SELECT is run by the rebuild, not the export, and prints 8 million hex digits. It
    // is passed twice, so some 16 MB must be read from the rebuild while it is still being fed.
    std::wstring muchOutput = L"\"SELECT 'SELECT hex(zeroblob(4000000));';\"";
    Outcome outcome = StreamIntoRebuild(
        shell.shell(), MadeUpExport(20000, manyErrors, muchOutput + L" " + muchOutput),
        ExportKind::Recover, shell / L"rebuilt.kvx", HeaderFields{});
    ASSERT_TRUE(outcome) << ::testing::PrintToString(outcome.detail());
    // Both halves of 20000 rows are there, so the script was read through to its COMMIT in spite
    // of the errors between them.
    EXPECT_EQ(Database(shell / L"rebuilt.kvx").Scalar("SELECT count(*) FROM t"), 40000);
}

}  // namespace
