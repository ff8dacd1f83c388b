// Placing the rows that recovery could not tie to a table: the SQL on hand-made lost_and_found
// tables, and whole repairs of collections damaged so that recovery orphans their pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/recovery/LostAndFound.h"
#include "repair/recovery/LostIndexEntries.h"
#include "repair/RepairCollectionFile.h"
#include "repair/RepairReport.h"
#include "repair/shell/ShellQuery.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using testing_support::Database;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;
using testing_support::ZeroPage;

namespace {

// Two tables as recovery rebuilt them: BOOKS (3 columns, key first, root page 3 in the damaged
// file) and TAGS (2 columns, no integer key, root page 4); a table SHELF of 3 columns whose
// root is unknown is added where a case needs an ambiguity.
class RehomeSqlTest : public ::testing::Test {
protected:
    // The members are built in the order they are declared, so folder_ already exists when db_
    // opens fixed.kvx inside it. The lost_and_found made here has three value columns, c0 to c2,
    // and that number must agree with the 3 that Rehome passes on.
    RehomeSqlTest() : db_(folder_ / L"fixed.kvx") {
        db_.Exec("CREATE TABLE BOOKS (ID INTEGER PRIMARY KEY, TITLE TEXT, YEAR INTEGER);"
                 "CREATE TABLE TAGS (NAME TEXT, WEIGHT REAL);"
                 "INSERT INTO BOOKS VALUES (1, 'kept', 1999);"
                 "CREATE TABLE lost_and_found(rootpgno INTEGER, pgno INTEGER, nfield INTEGER,"
                 " id INTEGER, c0, c1, c2);");
    }

    // The roots are pages known to head a tree in the damaged file. A lost row whose rootpgno is
    // among them may go only to the table with that root, so 4 speaks for TAGS and against BOOKS.
    // A root outside the list, such as 12, or a NULL one says nothing, and the row is judged by
    // its number of fields.
    void Rehome(std::vector<TableShape> shapes, std::vector<long long> roots = {3, 4, 9}) {
        db_.Exec(RehomeSql(shapes, 3, roots));
    }

    std::vector<std::string> Rows(const std::string& sql) { return db_.Column(sql); }

    // After the name come the number of columns, the position of the integer key among them (-1
    // where there is none) and the root page in the damaged file, 0 where it is unknown. They must
    // match the tables the constructor creates, because the SQL is built from the shape.
    const TableShape books_{"BOOKS", 3, 0, 3, 0, {}, ""};
    const TableShape tags_{"TAGS", 2, -1, 4, 0, {}, ""};
    // Must stay above db_: members are destroyed in reverse order, so the database object goes
    // before the folder that holds its file.
    TempFolder folder_;
    Database db_;
};

// SQLite stores NULL in the record for an INTEGER PRIMARY KEY column and keeps the number as the
// rowid. That is why c0 is NULL in the three-field rows and the key has to come from id: the row
// with id 20 becomes the book with ID 20. The two-field row has a real value in c0 and fits TAGS
// by its width.
TEST_F(RehomeSqlTest, RowsThatFitOneTableMoveWithTheirKeyFromId) {
    db_.Exec("INSERT INTO lost_and_found VALUES"
             " (3, 7, 3, 20, NULL, 'own root', 2001),"      // the table's own root page
             " (12, 12, 3, 21, NULL, 'orphan', 2002),"      // an orphaned subtree's top page
             " (NULL, 13, 3, 22, NULL, 'no root', 2003),"
             " (12, 14, 2, 5, 'fiction', 0.5, NULL);");
    Rehome({books_, tags_});
    // In SQL, joining with || gives NULL as soon as one part is NULL, so each expected string also
    // shows that all three columns were filled. Row 1 was in the table before and must come
    // through unchanged.
    EXPECT_EQ(Rows("SELECT ID || ':' || TITLE || ':' || YEAR FROM BOOKS ORDER BY ID"),
              (std::vector<std::string>{"1:kept:1999", "20:own root:2001", "21:orphan:2002",
                                        "22:no root:2003"}));
    EXPECT_EQ(Rows("SELECT NAME || ':' || WEIGHT FROM TAGS"),
              std::vector<std::string>{"fiction:0.5"});
    // Placing a row also takes it out of lost_and_found, so no row exists twice. The emptied table
    // itself is still there, or this query would fail.
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM lost_and_found"), 0);
}

// Each row inserted here breaks one condition for moving, except the first of the two with id 40.
// The expected list shows what is left in page order: pages 7, 8, 9, 11 and 12, with page 10 gone
// to BOOKS.
TEST_F(RehomeSqlTest, RowsThatFitNoneOrSeveralTablesOrCollideStay) {
    db_.Exec("CREATE TABLE SHELF (ID INTEGER PRIMARY KEY, LABEL TEXT, SIZE INTEGER);"
             "INSERT INTO lost_and_found VALUES"
             " (4, 7, 3, 30, NULL, 'root of TAGS, three fields', 1),"  // contradicts BOOKS' root
             " (12, 8, 1, 31, 'one field', NULL, NULL),"              // no table has 1 column
             " (12, 9, 3, 1, NULL, 'key taken', 2000),"               // BOOKS already has ID 1
             " (12, 10, 3, 40, NULL, 'first of two', 1),"
             " (12, 11, 3, 40, NULL, 'second of two', 2),"
             " (12, 12, 2, NULL, 'an index entry', 7, NULL);");       // two fields, no rowid
    // SHELF exists in the file but is not among the shapes yet, so for now BOOKS is the one
    // candidate for a row of three fields.
    Rehome({books_, tags_});
    EXPECT_EQ(Rows("SELECT ifnull(id, '-') || ':' || ifnull(c1, '') FROM lost_and_found ORDER BY pgno"),
              (std::vector<std::string>{"30:root of TAGS, three fields", "31:", "1:key taken",
                                        "40:second of two", "-:7"}));
    // The last row has two fields, just as many as TAGS has columns, so only its NULL id keeps it
    // out. A table row always carries a rowid; an index entry has none.
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM TAGS"), 0) << "rows without id come from indexes";
    EXPECT_EQ(Rows("SELECT TITLE FROM BOOKS WHERE ID = 40"), std::vector<std::string>{"first of two"})
        << "of two lost rows with one key only the first can move";
    // Starts again with a single row, so that whatever remains afterwards can only be the
    // ambiguous one.
    db_.Exec("DELETE FROM lost_and_found; INSERT INTO lost_and_found VALUES"
             " (12, 20, 3, 50, NULL, 'books or shelf?', 1);");
    // With SHELF offered too, two tables have three columns and root 12 points to neither of them.
    // The SQL must not pick one by the order of the shapes, so the row stays.
    Rehome({books_, tags_, TableShape{"SHELF", 3, 0, 0, 0, {}, ""}});
    EXPECT_EQ(Rows("SELECT c1 FROM lost_and_found"), std::vector<std::string>{"books or shelf?"});
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM SHELF"), 0);
}

TEST_F(RehomeSqlTest, ManyLostRowsSettleInLinearTime) {
    // A collection of some ten thousand records whose interior page was lost.
    db_.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40000)"
             " INSERT INTO lost_and_found SELECT 12, 100 + i / 50, 3, 1000 + i, NULL,"
             " 'orphan ' || i, 2000 FROM n;");
    // The difference of two unsigned tick counts stays right even if the counter wraps around in
    // between. Ten seconds is a loose limit for work that grows with the number of rows, while
    // comparing 40000 rows with one another would take 1.6 billion steps.
    DWORD started = ::GetTickCount();
    Rehome({books_, tags_});
    EXPECT_LT(::GetTickCount() - started, 10000u);
    // The 40000 new ids run from 1001 to 41000 and so never meet the book with ID 1, which makes
    // 40001 rows in all.
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM BOOKS"), 40001);
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM lost_and_found"), 0);
}

// Lost rows have at most three values here, and a table of nine columns that names no shorter form
// cannot be filled from them. Such a shape is skipped without holding back the others.
TEST_F(RehomeSqlTest, TablesWiderThanTheLostRowsAreLeftOut) {
    EXPECT_EQ(RehomeSql({TableShape{"WIDE", 9, 0, 0, 0, {}, ""}}, 3, {}), "");
    db_.Exec("INSERT INTO lost_and_found VALUES (12, 7, 3, 60, NULL, 'still fits', 1);");
    // WIDE was never created in this file, so SQL that named it would fail. That the BOOKS row
    // still moves shows that the skipped shape leaves no trace in the statements.
    Rehome({TableShape{"WIDE", 9, 0, 0, 0, {}, ""}, books_});
    EXPECT_EQ(Rows("SELECT TITLE FROM BOOKS WHERE ID = 60"), std::vector<std::string>{"still fits"});
}

// A table whose rowid no column stands for (no INTEGER PRIMARY KEY, or one declared DESC, which
// is a column of its own): its rows keep their rowids, by which its indexes name them, and a
// rowid that is taken keeps the row where it is.
TEST_F(RehomeSqlTest, RowsOfATableWithoutARowidColumnKeepTheirRowids) {
    // Because of DESC, ID is an ordinary column here and not another name for the rowid: the first
    // row has rowid 1 and ID 900. In the lost rows, therefore, id holds the rowid and c0 the real
    // value of ID.
    db_.Exec("CREATE TABLE SERIES (ID INTEGER PRIMARY KEY DESC, NAME TEXT);"
             "INSERT INTO SERIES (rowid, ID, NAME) VALUES (1, 900, 'kept');"
             "INSERT INTO lost_and_found VALUES (5, 7, 2, 2, 800, 'second', NULL),"
             " (5, 7, 2, 1, 700, 'rowid taken', NULL);");
    // There is no key position (-1), so the last member names the column that receives id. The
    // quoted column names are needed for the INSERT, which must list the rowid beside the declared
    // columns.
    Rehome({TableShape{"SERIES", 2, -1, 5, 0, {"\"ID\"", "\"NAME\""}, "rowid"}});
    // The row with id 2 arrives as rowid 2 with ID 800. The one with id 1 finds that rowid in use;
    // giving it a new one would break its link to index entries that name it, so it is the single
    // row left behind.
    EXPECT_EQ(Rows("SELECT rowid || ':' || ID || ':' || NAME FROM SERIES ORDER BY rowid"),
              (std::vector<std::string>{"1:900:kept", "2:800:second"}));
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM lost_and_found"), 1);
}

// Rows written before columns were added have fewer fields than their table has columns.
// LOANS(ID, BOOK, DUE DEFAULT 'soon', RETURNED) got its last two columns later, both optional;
// SHELVES(ID, ROOM, LABEL, POSITION, SIZE NOT NULL) cannot do without its last column.
class OlderRowsSqlTest : public ::testing::Test {
protected:
    OlderRowsSqlTest() : db_(folder_ / L"fixed.kvx") {
        db_.Exec("CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, BOOK TEXT, DUE TEXT DEFAULT 'soon',"
                 " RETURNED INTEGER);"
                 "CREATE TABLE SHELVES (ID INTEGER PRIMARY KEY, ROOM, LABEL, POSITION,"
                 " SIZE NOT NULL);"
                 "CREATE TABLE TAGS (NAME TEXT, WEIGHT REAL);"
                 "CREATE TABLE lost_and_found(rootpgno INTEGER, pgno INTEGER, nfield INTEGER,"
                 " id INTEGER, c0, c1, c2, c3, c4);");
    }

    // 5 is the number of value columns, c0 to c4, in this fixture's lost_and_found. The shapes
    // used with it have root 0, so no row is tied to a table by its root and the number of fields
    // decides.
    void Rehome(const std::vector<TableShape>& shapes) {
        db_.Exec(RehomeSql(shapes, 5, {3, 4}));
    }

    // The fifth member is the fewest fields a row of the table may have. LOANS takes rows of 2, 3
    // or 4 fields, since DUE and RETURNED can be left out. SHELVES has 5 there, equal to its
    // width, and so takes no shorter row.
    const TableShape loans_{
        "LOANS", 4, 0, 0, 2, {"\"ID\"", "\"BOOK\"", "\"DUE\"", "\"RETURNED\""}, ""};
    const TableShape shelves_{
        "SHELVES", 5, 0, 0, 5, {"\"ID\"", "\"ROOM\"", "\"LABEL\"", "\"POSITION\"", "\"SIZE\""}, ""};
    TempFolder folder_;
    Database db_;
};

// Row 10 has two fields, so ID comes from id and BOOK from c1, while DUE and RETURNED are left out
// of the INSERT. Writing the NULLs of c2 and c3 instead would store NULL in DUE where the default
// 'soon' belongs. Row 11 brings its own DUE and lacks only RETURNED.
TEST_F(OlderRowsSqlTest, ShortRowsGoWhereTheMissingColumnsMayBeLeftOut) {
    db_.Exec("INSERT INTO lost_and_found VALUES"
             " (12, 7, 2, 10, NULL, 'written first', NULL, NULL, NULL),"
             " (12, 7, 3, 11, NULL, 'written later', 'tomorrow', NULL, NULL),"
             " (12, 7, 4, 12, NULL, 'written last', 'today', 1, NULL),"
             " (12, 8, 5, 21, NULL, 'hall', 'B', 4, 'big'),"
             " (12, 9, 1, 30, NULL, NULL, NULL, NULL, NULL);");  // fewer than any table allows
    Rehome({loans_, shelves_});
    EXPECT_EQ(db_.Column("SELECT ID || ':' || BOOK || ':' || DUE || ':' || ifnull(RETURNED, '-')"
                         " FROM LOANS ORDER BY ID"),
              (std::vector<std::string>{"10:written first:soon:-", "11:written later:tomorrow:-",
                                        "12:written last:today:1"}))
        << "missing columns take their defaults, as SQLite reads such rows";
    EXPECT_EQ(db_.Column("SELECT ID || ':' || SIZE FROM SHELVES ORDER BY ID"),
              (std::vector<std::string>{"21:big"}));
    // One field is below the two that LOANS asks for and the five that SHELVES asks for, so row 30
    // has nowhere to go.
    EXPECT_EQ(db_.Column("SELECT id FROM lost_and_found"), std::vector<std::string>{"30"});
}

TEST_F(OlderRowsSqlTest, AShortRowStaysWhereTheOnlyWiderTableNeedsAMissingColumn) {
    db_.Exec("INSERT INTO lost_and_found VALUES"
             " (12, 7, 4, 40, NULL, 'hall', 'A', 3, NULL);");
    // LOANS would fit these four fields but is not offered. TAGS is too narrow with two columns,
    // and SHELVES would need a value for SIZE, which has no default. Trying the insert anyway
    // would violate NOT NULL, so the shape has to rule it out beforehand.
    Rehome({shelves_, TableShape{"TAGS", 2, -1, 0, 0, {}, ""}});
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM SHELVES"), 0);
    EXPECT_EQ(db_.Column("SELECT id FROM lost_and_found"), std::vector<std::string>{"40"});
}

TEST_F(OlderRowsSqlTest, ARowThatFitsATableByItsWidthGoesThereFirst) {
    // NOTES would take a four-field row as an older one of its own; LOANS takes it as it is.
    db_.Exec("CREATE TABLE NOTES (ID INTEGER PRIMARY KEY, BODY, EXTRA, MORE, EVEN_MORE);"
             "INSERT INTO lost_and_found VALUES (12, 7, 4, 60, NULL, 'a loan', 'today', 0, NULL);");
    // NOTES accepts from 2 to 5 fields and LOANS from 2 to 4, so both could take this row. An
    // exact match of width is looked for first, and a shorter row is considered only where no
    // table has that width.
    Rehome({loans_, TableShape{"NOTES", 5, 0, 0, 2,
                               {"\"ID\"", "\"BODY\"", "\"EXTRA\"", "\"MORE\"", "\"EVEN_MORE\""}, ""}});
    EXPECT_EQ(db_.Column("SELECT BOOK FROM LOANS"), std::vector<std::string>{"a loan"});
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM NOTES"), 0);
}

// Two fields are enough for LOANS and for NOTES, and neither has exactly two columns. NOTES with
// three columns is closer in width than LOANS with four, but closeness is no proof, so the row is
// placed in neither.
TEST_F(OlderRowsSqlTest, AShortRowThatFitsTwoTablesStays) {
    db_.Exec("CREATE TABLE NOTES (ID INTEGER PRIMARY KEY, BODY, EXTRA);"
             "INSERT INTO lost_and_found VALUES (12, 7, 2, 50, NULL, 'loan or note?', NULL, NULL,"
             " NULL);");
    Rehome({loans_, TableShape{"NOTES", 3, 0, 0, 2, {"\"ID\"", "\"BODY\"", "\"EXTRA\""}, ""}});
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM LOANS") + db_.Scalar("SELECT count(*) FROM NOTES"), 0);
    EXPECT_EQ(db_.Column("SELECT id FROM lost_and_found"), std::vector<std::string>{"50"});
}

// With a model's definitions, a tree of lost rows goes whole to the one table all its rows fit.
// Tree 30 holds a loan and an older loan of two fields, which TAGS would take by its width;
// tree 50 holds a row both take (TAGS by width, LOANS as an older row); page 71 is free.
TEST_F(OlderRowsSqlTest, ModelRulesPlaceWholeTreesAndNeverRowsOfFreePages) {
    // Empties all three tables before filling lost_and_found, so that the same rows can be placed
    // twice, first without rules and then with them, and the two results compared.
    const std::string rows =
        "DELETE FROM lost_and_found; DELETE FROM LOANS; DELETE FROM TAGS;"
        "INSERT INTO lost_and_found VALUES"
        " (30, 31, 4, 40, NULL, 'a loan', 'today', 0, NULL),"
        " (30, 32, 2, 41, NULL, 'an older loan', NULL, NULL, NULL),"
        " (50, 51, 2, 60, 'a tag', 0.5, NULL, NULL, NULL),"
        " (70, 71, 4, 80, NULL, 'a deleted loan', 'never', 1, NULL),"
        " (30, 33, 2, NULL, 'an index entry', 41, NULL, NULL, NULL);";
    const TableShape tags{"TAGS", 2, -1, 0, 0, {}, ""};

    db_.Exec(rows);
    db_.Exec(RehomeSql({loans_, tags}, 5, {3, 4}));
    EXPECT_EQ(db_.Column("SELECT ID FROM LOANS ORDER BY ID"),
              (std::vector<std::string>{"40", "80"}))
        << "without a model every row is placed on its own";
    // These are row 60, the tag, and row 41, the older loan. Judged alone, row 41 has exactly the
    // width of TAGS, and exact width wins over LOANS, which would take it as a short row.
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM TAGS"), 2);

    db_.Exec(rows);
    // The first list holds the free pages. Row 80 lies on page 71, so it counts as deleted and
    // stays in lost_and_found, although its four fields fit LOANS exactly.
    ModelRules rules{{71}, {}, ""};
    db_.Exec(RehomeSql({loans_, tags}, 5, {3, 4}, &rules));
    // Tree 30 is judged as a whole. TAGS cannot hold the four fields of row 40, whereas LOANS can
    // hold both rows, so row 41 now follows row 40 and gets the default 'soon'. The index entry on
    // page 33 belongs to the same tree but has no id, and it does not keep the tree from being
    // placed.
    EXPECT_EQ(db_.Column("SELECT ID || ':' || BOOK || ':' || DUE FROM LOANS ORDER BY ID"),
              (std::vector<std::string>{"40:a loan:today", "41:an older loan:soon"}));
    EXPECT_EQ(db_.Column("SELECT NAME FROM TAGS"), std::vector<std::string>{"a tag"})
        << "a tree that fits two tables is placed row by row";
    // Page 33 comes before page 71, so the index entry, shown as '-', is listed ahead of the
    // deleted loan.
    EXPECT_EQ(db_.Column("SELECT ifnull(id, '-') FROM lost_and_found ORDER BY pgno"),
              (std::vector<std::string>{"-", "80"}));
}

// A trial placement reports where each row would go and takes everything back; rows kept out
// stay in lost_and_found whatever they fit.
TEST_F(OlderRowsSqlTest, ATrialTakesEverythingBackAndKeptRowsStay) {
    db_.Exec("INSERT INTO lost_and_found VALUES (12, 7, 4, 40, NULL, 'a loan', 'today', 0, NULL),"
             " (12, 8, 4, 41, NULL, 'kept out', 'today', 0, NULL);");
    // Rows to keep out are named by their rowid in lost_and_found, not by their id column. The id
    // is the key the row had in its old table, and two lost rows can share it.
    const long long keptOut = db_.Scalar("SELECT rowid FROM lost_and_found WHERE c1 = 'kept out'");
    // The third member is a query that runs while the placement is in force. It reads
    // temp.kvx_move, which pairs each target table with the rowid of the lost row that goes there;
    // once everything is taken back, this output is all that is left of the trial.
    ModelRules trial{{}, {keptOut}, "SELECT 'moved', target, lf FROM temp.kvx_move;"};
    testing_support::TestShell shell;
    const std::wstring copy = shell / L"trial.kvx";
    // The copy is made after the rows were inserted, so it holds the same rowids and keptOut names
    // the same row in both files.
    std::filesystem::copy_file(folder_ / L"fixed.kvx", copy);
    // The trial needs write access even though it leaves nothing behind, because the rows are
    // really moved before they are taken back.
    QueryResult report = Query(shell.shell(), copy,
                               RehomeSql({loans_}, 5, {3, 4}, &trial), Access::Writable);
    ASSERT_TRUE(report.Succeeded());
    // One line is expected, for the loan. The row kept out fits LOANS just as well but does not
    // appear in the report, so it was excluded before the targets were chosen.
    EXPECT_EQ(report.lines, std::vector<std::string>{
                                "moved|LOANS|" +
                                std::to_string(db_.Scalar("SELECT rowid FROM lost_and_found WHERE"
                                                          " c1 = 'a loan'"))});
    Database tried(copy);
    EXPECT_EQ(tried.Scalar("SELECT count(*) FROM LOANS"), 0) << "nothing of the trial stays";
    EXPECT_EQ(tried.Scalar("SELECT count(*) FROM lost_and_found"), 2);

    // The same exclusion, now in a placement that lasts and on the original file: the loan moves
    // and the other row stays.
    ModelRules keeping{{}, {keptOut}, ""};
    db_.Exec(RehomeSql({loans_}, 5, {3, 4}, &keeping));
    EXPECT_EQ(db_.Column("SELECT BOOK FROM LOANS"), std::vector<std::string>{"a loan"});
    EXPECT_EQ(db_.Column("SELECT c1 FROM lost_and_found"), std::vector<std::string>{"kept out"});
}

// Index entries in lost_and_found: BOOKS(ID, TITLE, YEAR) with an index over (TITLE, YEAR),
// whose entries are the title, the year and the rowid.
class IndexEntrySqlTest : public ::testing::Test {
protected:
    // TITLE is declared NOCASE on purpose: under the column's own collation 'DUNE' equals 'Dune'.
    // An entry may be dropped only if it repeats the row byte for byte, so the comparison must not
    // fall back on that collation.
    IndexEntrySqlTest() : db_(folder_ / L"fixed.kvx") {
        db_.Exec("CREATE TABLE BOOKS (ID INTEGER PRIMARY KEY, TITLE TEXT COLLATE NOCASE,"
                 " YEAR INTEGER);"
                 "CREATE INDEX BOOKS_TITLE ON BOOKS (TITLE, YEAR);"
                 "INSERT INTO BOOKS VALUES (1, 'Dune', 1965), (2, NULL, 1970), (3, 'Emma', NULL);"
                 "CREATE TABLE lost_and_found(rootpgno INTEGER, pgno INTEGER, nfield INTEGER,"
                 " id INTEGER, c0, c1, c2);");
    }

    TempFolder folder_;
    Database db_;
};

// An entry is dropped when it has no id, has one field more than the index has key columns, and
// names in its last field a row whose columns hold the same values. NULL has to match NULL here,
// which a plain = would never do, or the entries of rows 2 and 3 would stay.
TEST_F(IndexEntrySqlTest, OnlyEntriesRepeatingARowThatIsHomeAreDropped) {
    db_.Exec("INSERT INTO lost_and_found VALUES"
             " (9, 9, 3, NULL, 'Dune', 1965, 1),"    // the entry of row 1
             " (9, 9, 3, NULL, NULL, 1970, 2),"      // of row 2, with its NULL
             " (9, 9, 3, NULL, 'Emma', NULL, 3),"    // of row 3, with its NULL
             " (9, 9, 3, NULL, 'Lost', 1990, 4),"    // names a row that did not come back
             " (9, 9, 3, NULL, 'Dune', 1966, 1),"    // differs from row 1
             " (9, 9, 3, NULL, 'DUNE', 1965, 1),"    // equal only without regard to case
             " (9, 9, 3, 1, 'Dune', 1965, 1),"       // has a rowid: a table row, not an entry
             " (9, 9, 2, NULL, 'Dune', 1, NULL);");  // two fields
    // Two key columns and the rowid make three fields, and three value columns are available, so
    // this index can be checked. The entry ('Dune', 1965, 1) is looked up as row 1 and compared
    // with its TITLE and YEAR.
    db_.Exec(RedundantIndexEntriesSql({IndexShape{"BOOKS", {"TITLE", "YEAR"}}}, 3));
    // Five of the eight rows remain. Each still says something the table does not, such as the
    // title 'Lost' of a row that never came back, or is not an entry of this index at all.
    EXPECT_EQ(db_.Column("SELECT ifnull(id, '-') || ':' || c0 || ':' || ifnull(c1, '') FROM"
                         " lost_and_found ORDER BY rowid"),
              (std::vector<std::string>{"-:Lost:1990", "-:Dune:1966", "-:DUNE:1965", "1:Dune:1965",
                                        "-:Dune:1"}));
    EXPECT_EQ(db_.Scalar("SELECT count(*) FROM BOOKS"), 3);
}

TEST_F(IndexEntrySqlTest, IndexesWiderThanTheLostRowsAreLeftOut) {
    // Three key columns and the rowid need four fields, one more than c0 to c2 can hold, so no
    // lost row could be a complete entry of this index.
    EXPECT_EQ(RedundantIndexEntriesSql({IndexShape{"BOOKS", {"TITLE", "YEAR", "ID"}}}, 3), "");
    // Without key columns there would be nothing to compare but the rowid, and a matching number
    // alone does not show that an entry repeats a row.
    EXPECT_EQ(RedundantIndexEntriesSql({IndexShape{"BOOKS", {}}}, 3), "");
}

// An entry can be compared with its row only if each key is the value of a column and the last
// field is a rowid. An index over lower(B) fails the first condition, and one on a WITHOUT ROWID
// table the second, since its entries end in the primary key. A column whose name needs quoting is
// left out as well.
TEST(ReadIndexShapes, KeepsOnlyIndexesOverPlainColumnsOfRowidTables) {
    testing_support::TestShell shell;
    std::filesystem::path file = shell.Folder() / L"indexes.db";
    Database(file).Exec(
        "CREATE TABLE T (ID INTEGER PRIMARY KEY, \"odd]name\" TEXT, B, C);"
        "CREATE INDEX T_PLAIN ON T (B, C);"
        "CREATE INDEX T_ODD ON T (\"odd]name\");"
        "CREATE INDEX T_EXPRESSION ON T (lower(B));"
        "CREATE TABLE W (K TEXT PRIMARY KEY, V) WITHOUT ROWID;"
        "CREATE INDEX W_V ON W (V);");
    // MISSING is not in the file. A table that cannot be found adds no shapes but does not make
    // the whole reading fail.
    std::optional<std::vector<IndexShape>> read =
        ReadIndexShapes(shell.shell(), file.wstring(), {"T", "W", "MISSING"});
    ASSERT_TRUE(read);
    const std::vector<IndexShape>& shapes = *read;
    // Has to stop the test when it fails, because the next lines read element 0.
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].table, "T");
    EXPECT_EQ(shapes[0].keyColumns, (std::vector<std::string>{"B", "C"}));
}

// The refused names include a digit at the start, spaces, punctuation and bytes outside ASCII.
// SQLite would take the last kind unquoted too, so the check is stricter than the SQL grammar.
TEST(IsPlainIdentifier, AcceptsOnlyNamesThatNeedNoQuoting) {
    for (const char* name : {"TITLE", "_x", "STATUS_2", "a"}) {
        EXPECT_TRUE(IsPlainIdentifier(name)) << name;
    }
    for (const char* name : {"", "2ND", "A B", "X]Y", "Z'", "Gr\xC3\xBC\xC3\x9F", "A;B", "A-B"}) {
        EXPECT_FALSE(IsPlainIdentifier(name)) << name;
    }
}

// Reads the four bytes at offset 32 of the SQLite header, a big-endian page number that is 0 when
// the file has no free pages. The bytes 0, 0, 1, 44 give 1 * 256 + 44 = 300. The file must have at
// least 36 bytes.
long long FirstFreelistTrunk(const std::filesystem::path& file) {
    std::string bytes = ReadFileBytes(file);
    long long page = 0;
    for (int i = 32; i < 36; ++i) {
        // Without the cast, a byte above 127 would count as negative where char is signed: 200
        // would add -56.
        page = page * 256 + static_cast<unsigned char>(bytes[i]);
    }
    return page;
}

// Gives a page that holds only links to other pages of the tree. Zeroing it destroys no rows, but
// the leaves below it lose their connection to the table, which is how the tests here make
// orphans.
long long InteriorPage(const std::filesystem::path& file, const std::string& name) {
    return testing_support::FirstPageOf(file, name, "internal");
}

class OrphanedPages : public ::testing::Test {
protected:
    // tempFolder_ is declared before temp_, so its path is ready when temp_ receives it.
    OrphanedPages() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    std::wstring Repair(const std::filesystem::path& input) {
        RecordingOwner owner(input.wstring());
        RepairCollectionFile(owner);
        // A fatal ASSERT cannot be used in a function that returns a value, so the check only
        // records the failure and the next line guards against an empty list itself.
        EXPECT_EQ(owner.boxes.size(), 1u);
        return owner.boxes.empty() ? L"" : owner.boxes[0].text;
    }

    TempFolder userFolder_{L"kvx orphans"};
    TempFolder tempFolder_{L"kvx temp"};
    ScopedTempDirectory temp_;
};

// Deleting rows puts emptied pages on the freelist, where their old contents can remain readable.
// Recovery may then find deleted records beside the orphaned ones, and only the freelist tells
// them apart.
TEST_F(OrphanedPages, DeletedRecordsStayDeleted) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10);
    Database(input).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000;");
    // The interior page is looked up after the deletion, since removing a third of the rows can
    // change the tree and the pages it uses.
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000"), 0);
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 2000)
        << "every record the file still holds comes back into its table";
    EXPECT_FALSE(fixed.HasTable("lost_and_found")) << "an emptied lost_and_found is dropped";
    EXPECT_EQ(text.find(L"lost_and_found"), std::wstring::npos);
    EXPECT_NE(text.find(L"Recovered: 2000 records, 10 categories, 10 attachments."),
              std::wstring::npos);
}

TEST_F(OrphanedPages, DeletedRecordsStayDeletedWhenTheFreelistIsDamaged) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10);
    Database(input).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000;");
    // A count above 0 means that the header names a trunk page. The 0 for an empty freelist makes
    // the next check stop the test, as there would be nothing to damage.
    long long trunk = Database(input).Scalar("PRAGMA freelist_count") > 0
                          ? FirstFreelistTrunk(input)
                          : 0;
    ASSERT_GT(trunk, 0);
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));
    ZeroPage(input, trunk);

    // Freed pages and pages cut off from the records table cannot be told apart now, so no
    // lost row is placed, and the box says how many stayed behind.
    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000"), 0);
    long long unplaced = fixed.Scalar("SELECT count(*) FROM lost_and_found");
    // How many rows end up here depends on how they were spread over the pages, so the test sets a
    // lower bound and then requires the box to give exactly the number found in the table.
    EXPECT_GT(unplaced, 1000);
    // The line break before the number ties it to the start of a line; without it, 1500 would also
    // match the end of 11500.
    EXPECT_NE(text.find(L"\r\n" + std::to_wstring(unplaced) + L" rows whose table could not be"),
              std::wstring::npos);
}

// Two trees are cut off at once, an index and the records table. The index entries can be
// recognised as repeats only after their records are back, so the rows have to be placed before
// the entries are checked.
TEST_F(OrphanedPages, EntriesOfOrphanedIndexPagesAreNotCountedAsLostRows) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10, testing_support::Indexes::Catalogue);
    ZeroPage(input, InteriorPage(input, "RECORDSINDEX2"));
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 3000);
    EXPECT_FALSE(fixed.HasTable("lost_and_found"))
        << "every orphaned index entry repeats a record that is home again";
    EXPECT_EQ(text.find(L"lost_and_found"), std::wstring::npos);
    // Besides the pages, integrity_check compares each index with its table, so a record put back
    // without its index entries would show up here.
    EXPECT_EQ(fixed.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(OrphanedPages, RowsFittingTwoTablesStayInLostAndFound) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    {
        // Categories and attachments both of five columns here.
        Database db(input);
        // The 400 blobs of 300 bytes come to 120000 bytes, more than the largest page SQLite
        // allows. The attachments therefore need several leaves and an interior page above them,
        // which the test can then destroy.
        db.Exec("CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, TITLE TEXT);"
                "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, A, B, C);"
                "CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID, TYPE,"
                " NAME TEXT, DATA BLOB);"
                "INSERT INTO KORVANEL_RECORDS VALUES (1, 'one');"
                "INSERT INTO KORVANEL_CATEGORIES VALUES (1, 'c', 1, 2, 3);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400)"
                " INSERT INTO KORVANEL_ATTACHMENTS SELECT i, 1, 0, 'a' || i, randomblob(300) FROM n;");
    }
    ZeroPage(input, InteriorPage(input, "KORVANEL_ATTACHMENTS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    long long unplaced = fixed.Scalar("SELECT count(*) FROM lost_and_found");
    EXPECT_GT(unplaced, 300);
    // The one category was there from the start. No attachment may be added to it, although the
    // number of fields would allow it.
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_CATEGORIES"), 1);
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_ATTACHMENTS"), 0);
    EXPECT_NE(text.find(L"\r\n" + std::to_wstring(unplaced) +
                        L" rows whose table could not be identified were kept in the table "
                        L"lost_and_found."),
              std::wstring::npos);
}

TEST_F(OrphanedPages, RowsGoHomeWhateverTheNumberOfTables) {
    // The SQL that settles lost rows names every other table's root page; with this many tables
    // it no longer fits a command line.
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10);
    {
        // The inner block closes this connection before ZeroPage changes the file underneath it.
        Database db(input);
        // One transaction for all the tables saves a separate commit for each of the 1200
        // statements.
        std::string tables = "BEGIN;";
        // The tables stay empty, but even an empty table owns a root page, so each one adds a
        // number to the list of roots.
        for (int i = 0; i < 1200; ++i) {
            tables += "CREATE TABLE EXTRA_TABLE_NUMBER_" + std::to_string(i) +
                      " (ID INTEGER PRIMARY KEY, VALUE TEXT);";
        }
        db.Exec(tables + "COMMIT;");
    }
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 3000);
    EXPECT_FALSE(fixed.HasTable("lost_and_found"));
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'EXTRA%'"), 1200);
    EXPECT_NE(text.find(L"Recovered: 3000 records, 10 categories, 10 attachments."),
              std::wstring::npos)
        << ::testing::PrintToString(text);
}

// ALTER TABLE ADD COLUMN changes the schema and leaves the stored rows as they are, so they are
// one field short of the new width. NOT NULL alone would rule them out, as with a column that has
// no default, but the default 'none' can stand in for the missing value.
TEST_F(OrphanedPages, RowsOlderThanANotNullColumnWithADefaultGoHome) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10);
    // The rows already there keep their fourteen fields; the shape is read from the rebuilt file.
    Database(input).Exec("ALTER TABLE KORVANEL_RECORDS ADD COLUMN SHELF TEXT NOT NULL DEFAULT 'none';");
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_FALSE(fixed.HasTable("lost_and_found"));
    // Counts only rows with the default in SHELF, so 3000 shows both that every record is home and
    // that none was given another value.
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE SHELF = 'none'"), 3000);
    EXPECT_NE(text.find(L"Recovered: 3000 records, 10 categories, 10 attachments."),
              std::wstring::npos)
        << ::testing::PrintToString(text);
}

// The two triggers fail in different ways if they fire: STAMP would change the records and fill
// AUDIT, and CLOSED would abort each insert. The rows can go home only while neither is active,
// and both must be in the fixed file afterwards.
TEST_F(OrphanedPages, RowsPutBackFireNoTriggerAndTheTriggersStay) {
    std::filesystem::path input = userFolder_.Path() / L"coll.kvx";
    testing_support::CreateCollection(input, 3000, 10, 10);
    // SQLite keeps the text of a CREATE statement without its closing semicolon. The two strings
    // leave it out, and it is added when they are run, so that they can be compared with
    // sqlite_schema later.
    const std::string trigger =
        "CREATE TRIGGER STAMP AFTER INSERT ON KORVANEL_RECORDS BEGIN"
        " UPDATE KORVANEL_RECORDS SET TAG = 'stamped' WHERE rowid = new.rowid;"
        " INSERT INTO AUDIT VALUES (new.rowid); END";
    const std::string refusal = "CREATE TRIGGER CLOSED BEFORE INSERT ON KORVANEL_RECORDS"
                                " BEGIN SELECT RAISE(ABORT, 'closed'); END";
    Database(input).Exec("CREATE TABLE AUDIT (RECORD INTEGER);" + trigger + ";" + refusal + ";");
    // Read before the damage, as the state the repair has to restore. The triggers were created
    // after the records, so they have not fired yet.
    const std::vector<std::string> tags =
        Database(input).Column("SELECT ifnull(TAG, '-') FROM KORVANEL_RECORDS ORDER BY rowid");
    ZeroPage(input, InteriorPage(input, "KORVANEL_RECORDS"));

    std::wstring text = Repair(input);
    Database fixed(userFolder_.Path() / L"coll_fixed.kvx");
    EXPECT_FALSE(fixed.HasTable("lost_and_found")) << "every lost record went home";
    EXPECT_EQ(fixed.Column("SELECT ifnull(TAG, '-') FROM KORVANEL_RECORDS ORDER BY rowid"), tags)
        << "no record changed";
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM AUDIT"), 0) << "no row invented";
    // Ordered by name, CLOSED comes before STAMP, hence refusal before trigger in the expected
    // list.
    EXPECT_EQ(fixed.Column("SELECT sql FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
              (std::vector<std::string>{refusal, trigger}));
    EXPECT_NE(text.find(L"Recovered: 3000 records, 10 categories, 10 attachments."),
              std::wstring::npos)
        << ::testing::PrintToString(text);
}

// The CHECK on TITLE refuses one of two rows that otherwise both fit. The placement has to succeed
// or fail as a whole: if 'fits' moved while 'refused' did not, the result would be neither the old
// state nor the finished one.
TEST(SettleLostRows, AStepThatFailsKeepsEveryLostRowWhereItWas) {
    testing_support::TestShell shell;
    const std::wstring fixedPath = shell / L"fixed.kvx";
    {
        // Closes the connection at the end of the block, before SettleLostRows works on the same
        // file through the shell.
        Database db(fixedPath);
        db.Exec("CREATE TABLE BOOKS (ID INTEGER PRIMARY KEY, TITLE TEXT CHECK (TITLE <> 'refused'),"
                " YEAR INTEGER);"
                "INSERT INTO BOOKS VALUES (1, 'kept', 1999);"
                "CREATE TABLE lost_and_found(rootpgno INTEGER, pgno INTEGER, nfield INTEGER,"
                " id INTEGER, c0, c1, c2);"
                "INSERT INTO lost_and_found VALUES (12, 7, 3, 20, NULL, 'fits', 2001),"
                " (12, 8, 3, 21, NULL, 'refused', 2002);");
    }
    std::set<std::string> tables;
    ASSERT_TRUE(ListTables(shell.shell(), fixedPath, tables));
    EXPECT_EQ(SettleLostRows(shell.shell(), fixedPath, tables, {"BOOKS"}, {{"BOOKS", 3}},
                             Placement::Allowed),
              Settlement::Failed);
    Database fixed(fixedPath);
    // Only the book from the start is left, so the move of 'fits' was undone as well. Together
    // with the next check, this shows that no row was lost or doubled on the way back.
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM BOOKS"), 1);
    EXPECT_EQ(fixed.Column("SELECT c1 FROM lost_and_found ORDER BY pgno"),
              (std::vector<std::string>{"fits", "refused"}));

    // The contents are filled in by hand, with lostRows at 2 like the two rows above, so this part
    // checks only the wording: the number of rows kept comes first, followed by the sentence
    // saying that putting them back failed.
    RebuiltContents contents;
    contents.counts = {{"KORVANEL_RECORDS", 1}};
    contents.lostRows = 2;
    EXPECT_NE(SuccessReport(fixedPath, contents, {}, true)
                  .text.find(L"\r\n2 rows whose table could not be identified were kept in the "
                             L"table lost_and_found.\r\nPutting rows from lost_and_found back "
                             L"into their tables failed, so they all stayed there."),
              std::wstring::npos);
}

}  // namespace
