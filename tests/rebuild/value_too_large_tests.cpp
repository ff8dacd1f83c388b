// A shell that ran out of memory: the box names the row whose value was too large, as far as the
// file's pages show it, and never gives SQLite's "out of memory" alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "repair/RepairReport.h"
#include "repair/rebuild/ValueTooLarge.h"
#include "support/Database.h"
#include "support/TestShell.h"

using testing_support::Database;
using testing_support::TestShell;

namespace {

// The size is in units of 1,048,576 bytes, rounded to a whole number, so the fixture's blob of
// 2,097,152 bytes gives exactly 2.
const wchar_t kTail[] = L" holds a value of 2 MB, too large for this version of KvxRepair.";

class ValueTooLarge : public ::testing::Test {
protected:
    // A collection whose largest value, 2 MiB, is in row 7 of the attachments.
    std::wstring Collection(const std::string& moreSql = "") {
        const std::wstring path = shell_ / L"coll.kvx";
        testing_support::CreateCollection(path, 300, 5, 10);
        // The extra SQL runs after this insert, so a test can add a still larger value that takes
        // the place of this row as the largest.
        Database(path).Exec("INSERT INTO KORVANEL_ATTACHMENTS (ID, RECORDID, DATA)"
                            " VALUES (70000007, 1, randomblob(2097152));" + moreSql);
        return path;
    }

    // Runs both steps that lead to the user's message: the outcome is first replaced where a large
    // value explains it, then put into words.
    std::wstring Sentence(const Outcome& outcome, const std::wstring& path) {
        return FailureSentence(NamingTheValueTooLarge(outcome, shell_.shell(), path));
    }

    TestShell shell_;
};

TEST_F(ValueTooLarge, NamesTheRowOfTheLargestValueWhereverTheToolRanOutOfMemory) {
    const std::wstring path = Collection();
    for (const Outcome& outcome :
         {Outcome::Fail(Failure::ExportFailed, L"out of memory"),
          Outcome::Fail(Failure::RebuildFailed, L"Out of memory"),
          Outcome::Fail(Failure::RebuildFailed, L"near line 9: out of memory"),
          Outcome::Fail(Failure::CheckFailed, L"out of memory")}) {
        const Outcome named = NamingTheValueTooLarge(outcome, shell_.shell(), path);
        EXPECT_EQ(named.failure(), Failure::ValueTooLarge);
        EXPECT_EQ(FailureSentence(named),
                  std::wstring(L"Row 70000007 of the table KORVANEL_ATTACHMENTS") + kTail);
    }
}

TEST_F(ValueTooLarge, OtherFailuresKeepTheirOwnWords) {
    const std::wstring path = Collection();
    // The third outcome has the right words but the wrong kind of failure: the text alone must not
    // turn an unreadable collection into a value too large. A success passes through untouched as
    // well.
    for (const Outcome& outcome :
         {Outcome::Fail(Failure::RebuildFailed, L"disk I/O error"),
          Outcome::Fail(Failure::ExportFailed, L"database disk image is malformed"),
          Outcome::Fail(Failure::CollectionUnreadable, L"out of memory"), Outcome::Ok()}) {
        const Outcome same = NamingTheValueTooLarge(outcome, shell_.shell(), path);
        EXPECT_EQ(same.failure(), outcome.failure());
        EXPECT_EQ(same.detail(), outcome.detail());
    }
}

TEST_F(ValueTooLarge, SaysAsMuchAsThePagesShow) {
    const Outcome outOfMemory = Outcome::Fail(Failure::RebuildFailed, L"out of memory");
    {
        SCOPED_TRACE("a table without rowids names no row");
        // The blob of 2,300,000 bytes exceeds the attachment's 2,097,152, so this table is the one
        // named. It comes to about 2.19 MB, which is shown as 2.
        const std::wstring path = Collection(
            "CREATE TABLE BIG_KEYS (K TEXT PRIMARY KEY, V) WITHOUT ROWID;"
            "INSERT INTO BIG_KEYS VALUES ('k', randomblob(2300000));");
        EXPECT_EQ(Sentence(outOfMemory, path), std::wstring(L"A row of the table BIG_KEYS") +
                                                   L" holds a value of 2 MB, too large for this "
                                                   L"version of KvxRepair.");
        // The block that loses page 1 builds its collection under the same file name, so this one
        // has to be gone by then.
        std::filesystem::remove(path);
    }
    {
        SCOPED_TRACE("the largest is an index's entry: its table is named, its size rounded");
        const std::wstring path = shell_ / L"indexed.kvx";
        // The row itself holds 1,350,000 bytes, but the index stores the value joined to itself,
        // 2,700,000 bytes or about 2.57 MB, which rounds to 3. The sentence names NOTES, the table
        // the index is on, and not the index.
        Database(path).Exec("CREATE TABLE NOTES (V BLOB); CREATE INDEX NOTES_TWICE ON NOTES (V || V);"
                            "INSERT INTO NOTES VALUES (randomblob(1350000));");
        EXPECT_EQ(Sentence(outOfMemory, path), std::wstring(L"A row of the table NOTES") +
                                                   L" holds a value of 3 MB, too large for this "
                                                   L"version of KvxRepair.");
        std::filesystem::remove(path);
    }
    {
        SCOPED_TRACE("page 1 lost: no table can be named, the page can");
        const std::wstring path = Collection();
        // Page 1 carries the file header and the root of the schema table, which is what links a
        // page to a table's name. The large value's own pages are still there.
        testing_support::ZeroPage(path, 1);
        const std::wstring sentence = Sentence(outOfMemory, path);
        // The page number depends on how the file was laid out, so only the words before and after
        // it are checked. Searching backwards from position 0 tests for a prefix.
        EXPECT_EQ(sentence.rfind(L"A row on page ", 0), 0u) << ::testing::PrintToString(sentence);
        EXPECT_NE(sentence.find(std::wstring(L" of the collection file") + kTail), std::wstring::npos)
            << ::testing::PrintToString(sentence);
        std::filesystem::remove(path);
    }
    {
        SCOPED_TRACE("no large value: the memory ran out over the file as a whole");
        const std::wstring path = shell_ / L"small.kvx";
        // The same collection without the large blob, so no single row can be blamed and the
        // message speaks of the file as a whole.
        testing_support::CreateCollection(path, 300, 5, 10);
        const std::wstring sentence = Sentence(outOfMemory, path);
        EXPECT_EQ(sentence,
                  L"The collection file needs more memory than this version of KvxRepair can use.");
    }
}

}  // namespace
