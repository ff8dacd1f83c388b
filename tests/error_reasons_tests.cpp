// Whatever file a user picks, a repair that ends without a result says why, in words of its
// own where SQLite's say nothing; and a rescue keeps, and counts, every row recovery found.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "repair/RepairCollectionFile.h"
#include "repair/shell/Shell.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// Both fixture tests build the box text they expect from this line, the input's path and an empty
// line, so a change of wording in the program must be made here too.
const wchar_t kFirstLine[] = L"The collection file could not be reconstructed from:\r\n";

// A long name of characters that take two bytes each, so that any cut by bytes falls inside one.
std::string LongName() {
    // The single-byte "t" puts every two-byte character at an odd offset; the whole name is 1 +
    // 200 * 2 = 401 bytes but only 201 characters.
    std::string name = "t";
    for (int i = 0; i < 200; ++i) {
        name += "\xC3\xA9";  // é
    }
    return name;
}

// Gives each test a folder for the user's file and a separate one for temporary files, so that a
// listing of the user's folder shows only what the repair put beside the input. The order of the
// members matters: temp_ is built from tempFolder_ and input_ from userFolder_, so each folder
// must be declared before what uses it, and temp_ is destroyed before the folder it names.
class ErrorReasons : public ::testing::Test {
protected:
    ErrorReasons() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    // Runs one whole repair on whatever lies at input_ and hands back the owner, whose recorded
    // boxes the tests then read.
    RecordingOwner Repair() {
        RecordingOwner owner(input_.wstring());
        RepairCollectionFile(owner);
        return owner;
    }

    TempFolder userFolder_{L"kvx reasons"};
    TempFolder tempFolder_{L"kvx reasons temp"};
    ScopedTempDirectory temp_;
    std::filesystem::path input_ = userFolder_.Path() / L"coll.kvx";
};

TEST_F(ErrorReasons, EveryBoxWithoutAResultSaysWhy) {
    // One row of the table: make writes the file at the path it is given, and the loop below
    // compares the reason in the box with the one stated here.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::wstring reason;  // the box's whole reason, or its start for SQLite's own words
        bool reasonIsStart;
    };
    const Case cases[] = {
        {"a healthy database of another program",
         [](const std::filesystem::path& file) {
             Database(file).Exec("CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, WHO TEXT);"
                                 "INSERT INTO LOANS VALUES (1, 'a'), (2, 'b');");
         },
         L"The file is a database, but it holds none of the collection's tables; it may be "
         L"another program's database.",
         false},
        {"a database without tables",
         [](const std::filesystem::path& file) { Database(file).Exec("PRAGMA user_version = 3;"); },
         L"The file is a database that holds no tables at all.", false},
        {"a file whose pages hold no rows",
         [](const std::filesystem::path& file) {
             CreateCollection(file, 0, 0, 0);
             // The first 100 bytes are SQLite's database header. They stay, so the file still
             // presents itself as a database, while the table definitions on the rest of its first
             // page and everything after it are zeroed.
             std::string bytes = ReadFileBytes(file);
             std::fill(bytes.begin() + 100, bytes.end(), '\0');
             WriteFileBytes(file, bytes);
         },
         L"Its first page, which holds the definitions of its tables, is lost, and no rows could "
         L"be found on its other pages.",
         false},
        {"random bytes",
         [](const std::filesystem::path& file) {
             // The seed is fixed and the generator's sequence is set by the C++ standard, so every
             // run tests the same bytes.
             std::mt19937 random(5);
             std::string bytes(16384, '\0');
             for (char& c : bytes) {
                 c = static_cast<char>(random());
             }
             WriteFileBytes(file, bytes);
         },
         L"The file is not a database: none of it reads as a database's pages, so it cannot be a "
         L"collection file.",
         false},
        {"a damaged R-tree, whose check names the table on one line and the damage on the next",
         [](const std::filesystem::path& file) {
             CreateCollection(file, 10, 2, 2);
             // Of the 500 entries, those with IDs 1 to 9 lose their row in the table that maps an
             // ID to its tree node, while the nodes still hold them. The tables can all be read;
             // only the R-tree's own check sees the disagreement.
             Database(file).Exec(
                 "CREATE VIRTUAL TABLE SHELVES USING rtree(ID, X0, X1);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
                 " INSERT INTO SHELVES SELECT i, i, i + 1 FROM n;"
                 "PRAGMA writable_schema = ON; DELETE FROM SHELVES_rowid WHERE rowid < 10;");
         },
         L"The rebuilt file failed its check: In RTree main.SHELVES: Mapping", true},
        {"a damaged full-text index",
         [](const std::filesystem::path& file) {
             CreateCollection(file, 10, 2, 2);
             // Each index block keeps its length but becomes all zeros, so the stored notes remain
             // and only the search index over them is wrong.
             Database(file).Exec(
                 "CREATE VIRTUAL TABLE NOTESINDEX USING fts4(BODY);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
                 " INSERT INTO NOTESINDEX SELECT 'word' || i || ' more words' FROM n;"
                 "PRAGMA writable_schema = ON; UPDATE NOTESINDEX_segments SET block ="
                 " zeroblob(length(block));");
         },
         L"The rebuilt file failed its check: malformed inverted index for FTS4 table "
         L"main.NOTESINDEX.",
         false},
        {"a name cut inside a character",
         [](const std::filesystem::path& file) {
             CreateCollection(file, 10, 2, 2);
             const std::string name = LongName();
             // The damage is the same as for SHELVES, but under the long name, so that SQLite's
             // message is full of two-byte characters. Only the first two of them are compared
             // here; the search for U+FFFD below covers the rest of the box.
             Database(file).Exec(
                 "CREATE VIRTUAL TABLE \"" + name + "\" USING rtree(ID, X0, X1);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
                 " INSERT INTO \"" + name + "\" SELECT i, i, i + 1 FROM n;"
                 "PRAGMA writable_schema = ON; DELETE FROM \"" + name + "_rowid\" WHERE rowid < 10;");
         },
         L"The rebuilt file failed its check: In RTree main.t\u00e9\u00e9", true},
        {"a full-text table whose index cannot be validated",
         [](const std::filesystem::path& file) {
             CreateCollection(file, 10, 2, 2);
             // The segdir table is taken out of the schema together with its automatic index, as
             // an index entry left without its table would be damage of another kind. Deleting
             // from sqlite_schema needs writable_schema to be on.
             Database(file).Exec(
                 "CREATE VIRTUAL TABLE NOTESINDEX USING fts3(BODY);"
                 "INSERT INTO NOTESINDEX VALUES ('a b c'), ('d e');"
                 "PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name IN"
                 " ('NOTESINDEX_segdir', 'sqlite_autoindex_NOTESINDEX_segdir_1');");
         },
         L"The rebuilt file failed its check: the search index of the full-text table NOTESINDEX "
         L"is damaged or missing, so SQLite cannot check that table.",
         false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // All cases share one path. The previous case's database must go, or the next CREATE would
        // run inside it, and so must a journal or WAL, which SQLite could apply to the new file.
        // Removing a file that is not there is no error.
        for (const char* suffix : {"", "-journal", "-wal"}) {
            std::filesystem::remove(input_.string() + suffix);
        }
        testCase.make(input_);
        // Read after make has finished, so that the comparison below sees only what the repair
        // did.
        const std::string before = ReadFileBytes(input_);

        RecordingOwner owner = Repair();
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_EQ(owner.boxes[0].caption, L"Error");
        const std::wstring start = kFirstLine + input_.wstring() + L"\r\n\r\n";
        const std::wstring& box = owner.boxes[0].text;
        // An assertion that ends the test, because the reason is cut out from start.size() on,
        // which is only meaningful once the box is known to begin with this text.
        ASSERT_EQ(box.substr(0, start.size()), start) << "a box without a reason: " << box;
        const std::wstring reason = box.substr(start.size());
        if (testCase.reasonIsStart) {
            EXPECT_EQ(reason.substr(0, testCase.reason.size()), testCase.reason) << box;
        } else {
            EXPECT_EQ(reason, testCase.reason) << box;
        }
        EXPECT_EQ(box.find(L'\uFFFD'), std::wstring::npos) << "a character cut in two";
        EXPECT_EQ(ReadFileBytes(input_), before);
        // The input alone remains: no fixed or rescued file, and no journal, was left beside it.
        EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{L"coll.kvx"});
    }
}

// A name SQLite quotes from a damaged file may hold a character cut in two: in parentheses it
// goes whole, elsewhere the words stop before it; never a replacement character.
TEST(ShellWords, NamesWithBrokenCharactersAreLeftOut) {
    // \xC3 opens a two-byte character and is broken when no continuation byte follows. In "(a)
    // then b\xC3 (c)" the intact parentheses stay, the broken word lies outside any, and so the
    // words end there and "(c)" is never reached. The line with Gr\xC3\xBC\xC3\x9F shows that
    // complete characters pass unchanged.
    const struct {
        std::string line;
        std::wstring words;
    } cases[] = {
        {"Error: in prepare, malformed database schema (Sh\xC3) (11)", L"malformed database schema"},
        {"malformed database schema (Sh\xC3) - near \"(\": syntax error",
         L"malformed database schema - near \"(\": syntax error"},
        {"no such table: Sh\xC3", L"no such table:..."},
        {"no such table: Gr\xC3\xBC\xC3\x9F", L"no such table: Gr\u00fc\u00df"},
        {"(a) then b\xC3 (c)", L"(a) then..."},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ShellMessage(testCase.line), testCase.words) << testCase.line;
    }
}

TEST(ShellWords, AreCutBetweenCharactersAndTheEmptyOnesAreKnown) {
    const std::string longText = "In RTree main." + LongName() + ": Mapping missing";
    // Dropping the first byte moves every later character by one. A cut after a fixed number of
    // bytes would therefore split a two-byte character in one of the two rounds, whichever number
    // it is.
    for (std::size_t shift = 0; shift < 2; ++shift) {
        const std::wstring words = ShellMessage(longText.substr(shift));
        EXPECT_EQ(words.find(L'\uFFFD'), std::wstring::npos);
        // The ending proves that the text really was shortened; without it the check above could
        // pass on an uncut message.
        EXPECT_EQ(words.substr(words.size() - 3), L"...");
    }
    // Phrases that give a user no cause, with and without a closing period, including an R-tree
    // message that stops before its finding.
    for (const wchar_t* nothing : {L"", L"(null)", L"SQL logic error", L"SQL logic error.",
                                   L"In RTree main.t1:", L"In RTree main.t1:.",
                                   L"the SQLite tool ended with code 1"}) {
        EXPECT_TRUE(SaysNothing(nothing)) << nothing;
    }
    for (const wchar_t* something : {L"database or disk is full", L"undersize RTree blobs in \"t\"",
                                     L"no such table: KORVANEL_RECORDS"}) {
        EXPECT_FALSE(SaysNothing(something)) << something;
    }
}

// A damaged database whose rows recovery finds in a table of their own and in lost_and_found,
// but none in a collection table: every one of them is kept, and the box counts them all.
TEST_F(ErrorReasons, ARescueKeepsAndCountsEveryRowRecoveryFound) {
    // ORDERS holds 3000 rows of 100 characters, about 300 KB and more than any SQLite page can
    // take, so its root only points to other pages and zeroing it loses no row itself. LOANS is
    // left alone and keeps its definition.
    Database(input_).Exec(
        "CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, WHO TEXT);"
        "CREATE TABLE ORDERS (ID INTEGER PRIMARY KEY, WHAT TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
        " INSERT INTO LOANS SELECT i, 'who ' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
        " INSERT INTO ORDERS SELECT i, printf('%.100c', 'w') FROM n;");
    // The root of one table is lost: its leaves are orphans, found by recovery all the same.
    ZeroPage(input_, Database(input_).Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'ORDERS'"));
    RecordingOwner owner = Repair();
    ASSERT_EQ(owner.boxes.size(), 1u);
    const std::filesystem::path rescued = userFolder_.Path() / L"coll_rescued.kvx";
    ASSERT_TRUE(std::filesystem::exists(rescued)) << owner.boxes[0].text;
    Database result(rescued);
    // Counted over every table in the rescued file, lost_and_found included, so the total in the
    // box is checked against what was really saved. The names are quoted because they are read
    // from the file.
    long long rows = 0;
    for (const std::string& table :
         result.Column("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
        rows += result.Scalar("SELECT count(*) FROM \"" + table + "\"");
    }
    const long long loans = result.Scalar("SELECT count(*) FROM LOANS");
    const long long lost = result.Scalar("SELECT count(*) FROM lost_and_found");
    // Both kinds of rows must be present, or the box text expected below, which has a line for
    // each, would not fit.
    EXPECT_GT(loans, 0) << "rows in a table of their own";
    EXPECT_GT(lost, 0);
    // Recovery leaves id empty for an entry that came from an index page. The input has no index,
    // so each row in lost_and_found is a real table row and may be counted as one.
    ASSERT_EQ(result.Scalar("SELECT count(*) FROM lost_and_found WHERE id IS NULL"), 0)
        << "no index, no index entries";
    // Compared as a whole, so an additional line, such as one for ORDERS, would fail the test as
    // surely as a wrong count.
    EXPECT_EQ(owner.boxes[0].text,
              kFirstLine + input_.wstring() + L"\r\n\r\n" + std::to_wstring(rows) +
                  L" rows could not be tied to the collection's tables; they were saved in:\r\n" +
                  rescued.wstring() + L"\r\nThe table lost_and_found holds " +
                  std::to_wstring(lost) + L" of them.\r\nThe table LOANS holds " +
                  std::to_wstring(loans) + L" of them.");
}

}  // namespace
