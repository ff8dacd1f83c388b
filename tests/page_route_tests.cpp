// The route from the copy's pages against the text route: a healthy collection comes back the
// same either way, and only a copy that proves whole, and is laid out as the result, takes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "repair/RepairCollection.h"
#include "repair/RepairRun.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/RowComparison.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

// Everything of a rebuilt file that a user or the catalogue can see: its schema, every row of
// every table (a table without an INTEGER PRIMARY KEY may be numbered anew by a dump, so rows
// are compared as a set), and the header fields.
struct FileContents {
    std::vector<std::string> schema;
    std::map<std::string, std::vector<std::string>> rows;
    std::map<std::string, std::string> header;
};

// Lists the tables from the file's own sqlite_schema, so tables outside the collection and
// SQLite's own sqlite_sequence are read too, and two files can be compared without naming their
// tables here.
FileContents ReadContents(const std::filesystem::path& file) {
    FileContents contents;
    Database db(file);
    // An automatic index has a NULL sql, and joining NULL with || would make the whole line NULL;
    // quote turns it into the word NULL instead.
    contents.schema = db.Column(
        "SELECT type || '|' || name || '|' || tbl_name || '|' || quote(sql) FROM sqlite_schema"
        " ORDER BY type, name");
    for (const std::string& table :
         db.Column("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
        std::string row;
        for (const std::string& column :
             db.Column("SELECT name FROM pragma_table_info(" + Quoted(table) + ")")) {
            // Builds one expression for the row: columns K and V become quote(K) || '|' ||
            // quote(V), with the names quoted. quote keeps a NULL apart from the text 'NULL', and
            // a blob apart from text.
            row += (row.empty() ? "" : " || '|' || ") + std::string("quote(") + Quoted(column) + ")";
        }
        // Sorting by the built string leaves rowids out of the comparison.
        contents.rows[table] = db.Column("SELECT " + row + " FROM " + Quoted(table) + " ORDER BY 1");
    }
    for (const char* pragma : {"page_size", "encoding", "user_version", "application_id",
                               "auto_vacuum", "journal_mode", "freelist_count", "integrity_check"}) {
        // Only the first row is kept, which is enough for integrity_check: a sound file gives the
        // single row "ok", and any other first row differs from it.
        contents.header[pragma] = db.Column(std::string("PRAGMA ") + pragma).at(0);
    }
    // Byte 20 of the SQLite file header holds the bytes reserved at the end of each page, and is
    // read straight from the file.
    contents.header["reserved bytes"] = std::to_string(
        static_cast<unsigned char>(ReadFileBytes(file).at(20)));
    return contents;
}

// MakeInput sets up a case, Repair runs it over input_ and tells which route was taken, and the
// result in fixed_ is then compared with original_, a copy made before the repair. The copies live
// in a folder of their own, so a listing of the user folder shows only what the repair left there.
class PageRoute : public ::testing::Test {
protected:
    std::wstring Temp() const { return temp_.Path().wstring() + L"\\"; }

    // Repairs the input; returns whether the result was built from the copy's pages.
    bool Repair(bool pagesAllowed, RepairReport& report) {
        RecordingOwner owner(input_.wstring());
        NoProgress progress;
        CancelToken cancel;
        RepairRun run(owner, progress, cancel);
        // This only permits the route; the plan decides whether it is taken, and the return value
        // reports that decision.
        run.pagesAllowed = pagesAllowed;
        RunTheRepair(run, Temp(), input_.wstring());
        report = run.Report();
        EXPECT_TRUE(owner.questions.empty());
        return run.plan.fromPages;
    }

    // A new input and its intact original, nothing else of an earlier case.
    void MakeInput(const std::function<void(const std::filesystem::path&)>& make) {
        // copy_file below fails if its target exists, and the makers expect to start without a
        // file, so the files of the previous case must go first.
        for (const auto& file : {input_, fixed_, byText_, original_}) {
            std::filesystem::remove(file);
        }
        make(input_);
        std::filesystem::copy_file(input_, original_);
    }

    void ExpectEveryRowOfTheOriginal(const std::filesystem::path& result) {
        for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"}) {
            SCOPED_TRACE(table);
            const RowComparison rows =
                CompareWithOriginal(result, original_, table, ColumnsOf(original_, table));
            EXPECT_EQ(rows.missing + rows.invented + rows.differing + rows.partial, 0);
            // Without this a table that is empty on both sides would pass, since all four counts
            // above would be zero.
            EXPECT_GT(rows.whole, 0);
        }
    }

    TempFolder userFolder_{L"kvx page route"};
    TempFolder temp_{L"kvx page route temp"};
    TempFolder originals_{L"kvx page route originals"};
    // The paths are built from the folders, so the folders must be declared before them.
    std::filesystem::path input_ = userFolder_.Path() / L"coll.kvx";
    std::filesystem::path fixed_ = userFolder_.Path() / L"coll_fixed.kvx";
    std::filesystem::path original_ = originals_.Path() / L"original.kvx";
    std::filesystem::path byText_ = originals_.Path() / L"by text.kvx";
};

struct HealthyCollection {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

// The base for most cases: 800 records, 20 categories, 60 attachments and the catalogue's indexes,
// then changed by the SQL of the case.
void Collection(const std::filesystem::path& file, const std::string& sql) {
    CreateCollection(file, 800, 20, 60, Indexes::Catalogue);
    Database(file).Exec(sql);
}

const HealthyCollection kHealthyCollections[] = {
    {"records with the catalogue's indexes",
     [](const auto& file) { CreateCollection(file, 4000, 40, 30, Indexes::Catalogue); }},
    {"attachments, without the catalogue's indexes",
     [](const auto& file) { CreateCollection(file, 40, 5, 400); }},
    {"a view and a trigger that must not fire",
     [](const auto& file) {
         // If rows were inserted while the trigger was active, every category would be named
         // 'fired', and the comparison with the original would show it.
         Collection(file, "CREATE VIEW TITLES AS SELECT TITLE FROM KORVANEL_RECORDS;"
                          "CREATE TRIGGER STAMP AFTER INSERT ON KORVANEL_RECORDS BEGIN"
                          " UPDATE KORVANEL_CATEGORIES SET NAME = 'fired'; END;");
     }},
    {"tables outside the collection",
     [](const auto& file) {
         // LOANS keeps 200 of 300 rows with gaps in its rowids, and has a partial index on an
         // expression. SERIALS receives 200 rows and keeps 5, so its AUTOINCREMENT counter stands
         // at 200 while its largest ID is 5; both routes must agree on that counter, which is
         // compared as a row of sqlite_sequence.
         Collection(file,
                    "CREATE TABLE LOANS (WHO TEXT, UNTIL TEXT);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                    " INSERT INTO LOANS SELECT 'Reader ' || i, date('2026-01-01', '+' || i || ' days')"
                    " FROM n;"
                    "DELETE FROM LOANS WHERE rowid % 3 = 0;"
                    "CREATE INDEX LOANS_WHO ON LOANS (lower(WHO)) WHERE WHO IS NOT NULL;"
                    "CREATE TABLE SHELF (K TEXT PRIMARY KEY, V BLOB) WITHOUT ROWID;"
                    "INSERT INTO SHELF VALUES ('a', x'00ff'), ('b', NULL), ('c', 2.5);"
                    "CREATE TABLE SERIALS (ID INTEGER PRIMARY KEY AUTOINCREMENT, X);"
                    "INSERT INTO SERIALS (X) SELECT WHO FROM LOANS; DELETE FROM SERIALS WHERE ID > 5;");
     }},
    {"user_version and application_id set",
     [](const auto& file) {
         Collection(file, "PRAGMA user_version = -17; PRAGMA application_id = 1263818801;");
     }},
    {"64 KiB pages",
     [](const auto& file) { Collection(file, "PRAGMA page_size = 65536; VACUUM;"); }},
    {"auto_vacuum full",
     [](const auto& file) { Collection(file, "PRAGMA auto_vacuum = 1; VACUUM;"); }},
    {"auto_vacuum incremental, with free pages",
     [](const auto& file) {
         // Incremental mode keeps freed pages in the file until asked to release them, so deleting
         // half the records after the VACUUM leaves free pages in the input.
         Collection(file, "PRAGMA auto_vacuum = 2; VACUUM;"
                          "DELETE FROM KORVANEL_RECORDS WHERE ID % 2 = 0;");
     }},
    {"in WAL mode",
     [](const auto& file) { Collection(file, "PRAGMA journal_mode = WAL;"); }},
};

TEST_F(PageRoute, EveryHealthyCollectionComesBackAsTheTextRouteBuildsIt) {
    for (const HealthyCollection& collection : kHealthyCollections) {
        SCOPED_TRACE(collection.name);
        MakeInput(collection.make);

        RepairReport report;
        // The text route runs first and its result is moved away, so the second repair starts from
        // the same input with no earlier result beside it. Its box must then read the same to the
        // letter.
        ASSERT_FALSE(Repair(false, report));
        ASSERT_EQ(report.caption, L"Result") << report.text;
        const std::wstring textBox = report.text;
        std::filesystem::rename(fixed_, byText_);
        ASSERT_TRUE(Repair(true, report)) << "the healthy copy proves whole";
        ASSERT_EQ(report.caption, L"Result") << report.text;
        EXPECT_EQ(report.text, textBox);

        const FileContents fromPages = ReadContents(fixed_);
        const FileContents byText = ReadContents(byText_);
        EXPECT_EQ(fromPages.schema, byText.schema);
        EXPECT_EQ(fromPages.rows, byText.rows);
        EXPECT_EQ(fromPages.header, byText.header);
        // The result has this page size whatever the input had, the case with 64 KiB pages
        // included.
        EXPECT_EQ(fromPages.header.at("page_size"), "8192");
        EXPECT_EQ(fromPages.header.at("integrity_check"), "ok");
        ExpectEveryRowOfTheOriginal(fixed_);
        EXPECT_EQ(ReadFileBytes(input_), ReadFileBytes(original_));
        EXPECT_EQ(ListFolder(userFolder_.Path()),
                  (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    }
}

struct RouteCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool fromPages;
};

// An index whose stored definition names another column than its entries hold: every page and
// every entry is in order (the quick check passes), but the entries are not the table's.
void MisstateAnIndex(const std::filesystem::path& file) {
    CreateCollection(file, 600, 10, 20, Indexes::Catalogue);
    // The entries in the index stay as they were; only the text that describes them changes. RESET
    // ends the writing and makes the connection read the schema again.
    Database(file).Exec(
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([PARENTID])'"
        " WHERE name = 'CATEGORYINDEX1';"
        "PRAGMA writable_schema = RESET;");
}

const RouteCase kRouteCases[] = {
    {"a whole collection",
     [](const auto& file) { CreateCollection(file, 600, 10, 20, Indexes::Catalogue); }, true},
    {"an index whose entries are not its table's",
     [](const auto& file) {
         MisstateAnIndex(file);
         // These two make sure the case is what it claims: quick_check does not compare an index
         // with its table, integrity_check does. A failed ASSERT here leaves only the lambda, not
         // the test.
         ASSERT_EQ(Database(file).Column("PRAGMA quick_check"), std::vector<std::string>{"ok"});
         ASSERT_NE(Database(file).Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
     },
     false},
    {"UTF-16 text",
     [](const auto& file) {
         Database(file).Exec("PRAGMA encoding='UTF-16le'; CREATE TABLE SEED (X); DROP TABLE SEED;");
         CreateCollection(file, 600, 10, 20, Indexes::Catalogue);
     },
     false},
    {"32 bytes reserved on every page",
     [](const auto& file) {
         {
             // The reserve has to be set before the first page is written, and SEED causes that
             // write. The inner block closes the connection before CreateCollection opens the
             // file.
             Database db(file);
             db.ReserveBytes(32);
             db.Exec("CREATE TABLE SEED (X); DROP TABLE SEED;");
         }
         CreateCollection(file, 600, 10, 20, Indexes::Catalogue);
     },
     false},
};

TEST_F(PageRoute, OnlyACopyThatProvesWholeAndIsLaidOutAsTheResultTakesIt) {
    for (const RouteCase& route : kRouteCases) {
        SCOPED_TRACE(route.name);
        MakeInput(route.make);

        RepairReport report;
        EXPECT_EQ(Repair(true, report), route.fromPages);
        ASSERT_EQ(report.caption, L"Result") << report.text;
        // Holds for the refused copies as well: being turned away from the pages must cost no row.
        ExpectEveryRowOfTheOriginal(fixed_);
        const FileContents result = ReadContents(fixed_);
        EXPECT_EQ(result.header.at("integrity_check"), "ok");
        EXPECT_EQ(result.header.at("encoding"), "UTF-8");
        EXPECT_EQ(result.header.at("reserved bytes"), "0");
        EXPECT_EQ(ReadFileBytes(input_), ReadFileBytes(original_));
    }
}

// The result's path stands in the page rebuild's SQL: no character of a folder's name may end it
// or change what it names.
TEST_F(PageRoute, AFolderNameOfAnyCharactersNamesTheResultAndNothingElse) {
    // The quote would end an SQL string, the semicolon and DETACH would start a statement of their
    // own, and the dashes would comment out the rest. The other letters check that the path
    // survives beyond ASCII.
    const std::filesystem::path folder =
        userFolder_.Path() / L"B\u00fccher 'x'; DETACH kvx_rebuilt; -- \u65e5\u672c";
    std::filesystem::create_directory(folder);
    // From here fixed_ still names the old place, so the result is looked up through folder below.
    input_ = folder / L"coll.kvx";
    CreateCollection(input_, 300, 10, 20, Indexes::Catalogue);
    std::filesystem::copy_file(input_, original_);

    RepairReport report;
    EXPECT_TRUE(Repair(true, report));
    ASSERT_EQ(report.caption, L"Result") << report.text;
    ExpectEveryRowOfTheOriginal(folder / L"coll_fixed.kvx");
    EXPECT_EQ(ListFolder(folder), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    // The folder itself must be the only entry, so no file was made under a shortened form of its
    // name.
    EXPECT_EQ(ListFolder(userFolder_.Path()).size(), 1u);
}

}  // namespace
