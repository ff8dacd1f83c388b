/*
 * Builds synthetic SQLite collections, damages each in the way its case name says, and counts the
 * rows a database still yields. MakeCorpusCase creates the file and counts its rows, then either
 * leaves it beside an unfinished journal or log, or edits a copy of its bytes in memory and writes
 * that back. Page numbers and row positions come from SQLite's dbstat table, so they have to be
 * read while the file is still intact. Comparing the intact and damaged bytes then tells which
 * rows kept all their pages. ShellBaseline works on a finished case and counts what the shell
 * alone can rebuild.
 */
#include "Corpus.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Database.h"
#include "TempFolder.h"
#include "repair/shell/ToolRunner.h"

namespace testing_support {

const std::vector<std::string> kCollectionTables = {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES",
                                                    "KORVANEL_ATTACHMENTS"};

namespace {

constexpr int kRecords = 6000;
constexpr int kCategories = 120;
constexpr int kAttachments = 600;
// Rows written before the last two columns exist; with the kRecords rows added afterwards, that
// collection holds 14000 records.
constexpr int kOlderRecords = 8000;
// Nothing here sets a page size, so this has to agree with the one SQLite gives new files. Page
// numbers start at 1: page 3 begins at byte 2 * 4096 = 8192.
constexpr size_t kPageSize = 4096;

// Page numbers of one b-tree in ascending order. An index has its own name in dbstat, so its pages
// are not among the table's. Throwing on an empty list lets callers use front() and take a
// remainder by size() without a check.
std::vector<long long> Pages(const std::filesystem::path& file, const std::string& table,
                             const std::string& type) {
    Database db(file);
    std::vector<long long> pages;
    for (const std::string& page : db.Column("SELECT pageno FROM dbstat WHERE name='" + table +
                                             "' AND pagetype='" + type + "' ORDER BY pageno")) {
        pages.push_back(std::stoll(page));
    }
    if (pages.empty()) {
        throw std::runtime_error("no " + type + " page of " + table);
    }
    return pages;
}

// Where each row of a collection table lies: the pages that hold its cell, its leaf page first
// and then any overflow pages.
using RowPages = std::map<std::string, std::vector<std::vector<long long>>>;

RowPages RowLayout(const std::filesystem::path& file) {
    Database db(file);
    RowPages layout;
    for (const std::string& table : kCollectionTables) {
        // A leaf page's path is like /003/, the overflow pages of its cell 0x1a are /003/01a+000000
        // and onwards, so each row is the leaf's path plus the cell number.
        std::map<std::string, std::vector<long long>> rows;
        // The leaf pass comes before the overflow pass so that each row's list starts with its
        // leaf page.
        for (const std::string& line : db.Column(
                 "SELECT path || ' ' || pageno || ' ' || ncell FROM dbstat WHERE name='" + table +
                 "' AND pagetype='leaf'")) {
            std::istringstream fields(line);
            std::string path;
            long long page = 0;
            int cells = 0;
            fields >> path >> page >> cells;
            for (int cell = 0; cell < cells; ++cell) {
                char key[16];
                // At least three hex digits, as dbstat writes them: cell 26 becomes 01a, and with
                // the path /003/ the key is /003/01a.
                std::snprintf(key, sizeof key, "%.3x", cell);
                rows[path + key].push_back(page);
            }
        }
        for (const std::string& line : db.Column(
                 "SELECT path || ' ' || pageno FROM dbstat WHERE name='" + table +
                 "' AND pagetype='overflow'")) {
            std::istringstream fields(line);
            std::string path;
            long long page = 0;
            fields >> path >> page;
            // Cutting at the plus sign turns /003/01a+000000 into /003/01a, the key its leaf cell
            // was stored under.
            rows[path.substr(0, path.find('+'))].push_back(page);
        }
        for (auto& row : rows) {
            // Only the page lists are kept; the path keys have done their work once leaf and
            // overflow pages are joined.
            layout[table].push_back(std::move(row.second));
        }
    }
    return layout;
}

// Rows per table whose every page is byte for byte what it was before the damage: what any
// repair can bring back at the least, since nothing of them is missing from the file.
TableCounts RowsOnUntouchedPages(const RowPages& layout, const std::string& intact,
                                 const std::string& damaged) {
    // The length test has to come first: for a page beyond the end of a truncated file, compare
    // would throw out_of_range when its offset lies past the end.
    auto untouched = [&](long long page) {
        size_t offset = static_cast<size_t>(page - 1) * kPageSize;
        return offset + kPageSize <= damaged.size() &&
               intact.compare(offset, kPageSize, damaged, offset, kPageSize) == 0;
    };
    TableCounts counts;
    for (const auto& [table, rows] : layout) {
        // One changed byte on a leaf takes all rows of that leaf out of the count. Interior pages
        // are not in the layout, so damage to them alone lowers nothing here.
        counts[table] = std::count_if(rows.begin(), rows.end(), [&](const auto& pages) {
            return std::all_of(pages.begin(), pages.end(), untouched);
        });
    }
    return counts;
}

// Stops at the end of the string, so a range that reaches past it is cut short and the length
// never changes.
void ZeroBytes(std::string& bytes, size_t offset, size_t count) {
    for (size_t i = offset; i < offset + count && i < bytes.size(); ++i) {
        bytes[i] = '\0';
    }
}

// Works on bytes in memory; a std::string argument picks this overload rather than the one in
// Database.h, which takes a path and rewrites the file.
void ZeroPage(std::string& bytes, long long page) {
    ZeroBytes(bytes, static_cast<size_t>(page - 1) * kPageSize, kPageSize);
}

void Garble(std::string& bytes, long long page, std::mt19937& random) {
    // The start lies 100 to 3995 bytes into the page, so the 12 bytes end at 4006 at the latest
    // and never reach the next page. The first 100 bytes, with the b-tree page header, stay as
    // they are.
    size_t start = static_cast<size_t>(page - 1) * kPageSize + 100 + random() % (kPageSize - 200);
    for (size_t i = 0; i < 12; ++i) {
        bytes[start + i] = static_cast<char>(random());
    }
}

// A transaction that was under way when the program died: the file holds some of its pages,
// the journal holds what they were before. Copies are taken while it is still open.
void LeaveHotJournal(const std::filesystem::path& file) {
    std::filesystem::path staging = file.parent_path() / "staging.kvx";
    // The transaction runs on a file of another name, so that the copies can take the collection's
    // own name while the connection is still open.
    std::filesystem::rename(file, staging);
    {
        Database db(staging);
        // A cache of five pages makes SQLite spill changed pages into the file before any commit.
        // With a large cache the changes could stay in memory and the copied file would show no
        // half-done work.
        db.Exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=5; BEGIN;"
                "UPDATE KORVANEL_RECORDS SET TITLE = 'half written ' || ID, NOTES = zeroblob(300);"
                "DELETE FROM KORVANEL_ATTACHMENTS WHERE ID % 2 = 0;");
        std::filesystem::copy_file(staging, file);
        // SQLite finds a rollback journal by the database's name plus -journal, so the copy has to
        // be renamed along with its database.
        std::filesystem::copy_file(staging.string() + "-journal", file.string() + "-journal");
        // Restores the staging file and ends its journal; the copies already taken keep the
        // interrupted state.
        db.Exec("ROLLBACK;");
    }
    std::filesystem::remove(staging);
}

// Committed rows that still live only in the write-ahead log.
void LeaveWalWithRows(const std::filesystem::path& file) {
    std::filesystem::path staging = file.parent_path() / "staging.kvx";
    std::filesystem::rename(file, staging);
    {
        Database db(staging);
        // Without automatic checkpoints the 500 new rows stay in the log. Their IDs, 100001 to
        // 100500, lie above the 6000 existing ones and cannot collide with them.
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
                " INSERT INTO KORVANEL_RECORDS (ID, TITLE) SELECT 100000 + i, 'late ' || i FROM n;");
        // Copied before the connection closes, because the last connection to close normally
        // writes the log back into the database and deletes it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::copy_file(staging.string() + suffix, file.string() + suffix);
        }
    }
    // Closing may already have deleted the log files; remove simply returns false for a file that
    // is not there.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(staging.string() + suffix);
    }
}

// A collection whose records table got its last two columns long after it was made: the
// first records were written without them and still have fewer fields.
void CreateCollectionWithOlderRows(const std::filesystem::path& file) {
    Database db(file);
    // ALTER TABLE ADD COLUMN does not rewrite rows, so the first 8000 records keep 12 stored
    // fields while the later 6000, with IDs from 100001, have 14. For the short rows SQLite
    // supplies NULL as STATUSENDDATE and the default 1 as CATEGORYID.
    db.Exec("CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER);"
            "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT,"
            " NOTES TEXT, STATUS INTEGER, TAG TEXT, UPC TEXT, EAN TEXT, ISBN TEXT, RATING INTEGER,"
            " STATUSTARGET TEXT, STATUSBEGINDATE TEXT);"
            "CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID INTEGER,"
            " TYPE INTEGER, NAME TEXT, DATA BLOB);"
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(kCategories) +
            ") INSERT INTO KORVANEL_CATEGORIES SELECT i, 'Category ' || i, i/10 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(kOlderRecords) +
            ") INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'Old title ' || i, 'notes ' || i,"
            " i % 3, 'tag' || (i % 5), printf('%012d', i), printf('%013d', i),"
            " printf('978%010d', i), i % 6, 'target', '2019-01-01' FROM n;"
            "COMMIT;"
            "ALTER TABLE KORVANEL_RECORDS ADD COLUMN STATUSENDDATE TEXT;"
            "ALTER TABLE KORVANEL_RECORDS ADD COLUMN CATEGORYID INTEGER DEFAULT 1;"
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(kRecords) +
            ") INSERT INTO KORVANEL_RECORDS SELECT 100000 + i, i % 7, 'Title ' || i, 'notes',"
            " i % 3, 'tag' || (i % 5), printf('%012d', i), printf('%013d', i),"
            " printf('978%010d', i), i % 6, 'target', '2024-01-01', '2024-12-31', 1 + i % 120"
            " FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(kAttachments) +
            ") INSERT INTO KORVANEL_ATTACHMENTS SELECT i, 1 + i % 1000, i % 2, 'cover' || i,"
            " randomblob(200 + i % 300) FROM n;"
            "COMMIT;");
}

// Flips a few bytes of the records table's CREATE text on page 1: the schema entry stays
// readable, its name too, but the text no longer parses.
void GarbleRecordsDefinition(std::string& bytes) {
    const std::string text = "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID";
    size_t at = bytes.find(text);
    // The not-found test goes first, since adding to npos would wrap around and could pass the
    // page check.
    if (at == std::string::npos || at + text.size() > kPageSize) {
        throw std::runtime_error("the records definition is not on page 1");
    }
    // Each edit replaces one byte by another, so the lengths and offsets in the schema record
    // still hold. The text becomes KORVANEL_RECORDS <ID INTEGER PRIMYRY KEY; SUBID.
    bytes[at + text.find('(')] = '<';
    bytes[at + text.find("PRIMARY") + 4] = 'Y';
    bytes[at + text.find(", SUBID")] = ';';
}

}  // namespace

// Each name needs its branch in MakeCorpusCase, which throws on a name it does not know.
std::vector<std::string> CorpusCaseNames() {
    return {"OneZeroedPage",    "FiveZeroedPages", "GarbledRuns",       "InteriorPageZeroed",
            "Truncated70",      "HeaderZeroed",    "SchemaDamaged",     "HotJournal",
            "WalFile",          "CreateTextGarbled", "PageOneZeroed",   "OlderRowsRootLost"};
}

// The folder must not hold a collection.kvx yet, as creating the tables a second time would throw.
CorpusCase MakeCorpusCase(const std::string& name, const std::filesystem::path& folder) {
    CorpusCase corpusCase{name, folder / "collection.kvx", {}, {}};
    if (name == "OlderRowsRootLost") {
        CreateCollectionWithOlderRows(corpusCase.file);
        AddCatalogueIndexes(corpusCase.file);
    } else {
        CreateCollection(corpusCase.file, kRecords, kCategories, kAttachments, Indexes::Catalogue);
    }
    corpusCase.original = CountCollectionRows(corpusCase.file);
    // Stands as the result for HotJournal, where rolling back the journal brings every row back;
    // the byte-edited cases replace it at the end.
    corpusCase.untouched = corpusCase.original;

    if (name == "HotJournal") {
        LeaveHotJournal(corpusCase.file);
        return corpusCase;
    }
    if (name == "WalFile") {
        LeaveWalWithRows(corpusCase.file);
        // The count was taken before the log was written, so 6000 becomes 6500.
        corpusCase.original["KORVANEL_RECORDS"] += 500;
        corpusCase.untouched = corpusCase.original;
        return corpusCase;
    }

    // These lists and the layout are read through SQLite and describe the intact file; after the
    // damage the same queries could fail or give other pages.
    std::vector<long long> recordLeaves = Pages(corpusCase.file, "KORVANEL_RECORDS", "leaf");
    std::vector<long long> attachmentLeaves = Pages(corpusCase.file, "KORVANEL_ATTACHMENTS", "leaf");
    std::vector<long long> interior = Pages(corpusCase.file, "KORVANEL_RECORDS", "internal");
    RowPages layout = RowLayout(corpusCase.file);
    const std::string intact = ReadFileBytes(corpusCase.file);
    std::string bytes = intact;
    // The fixed seed gives the same positions and garbage on each run. The attachments' blobs come
    // from randomblob and differ in content, but their lengths are fixed.
    std::mt19937 random(20261216);

    if (name == "OneZeroedPage") {
        ZeroPage(bytes, recordLeaves[recordLeaves.size() / 2]);
    } else if (name == "FiveZeroedPages") {
        for (size_t i = 1; i <= 4; ++i) {
            // Spreads the four pages at fifths of the list: of 100 leaves, those at index 20, 40,
            // 60 and 80.
            ZeroPage(bytes, recordLeaves[i * recordLeaves.size() / 5]);
        }
        ZeroPage(bytes, attachmentLeaves[attachmentLeaves.size() / 2]);
    } else if (name == "GarbledRuns") {
        for (size_t i = 0; i < 20; ++i) {
            // Every fourth round goes to attachments, which makes 5 of the 20 runs; the other 15
            // hit records.
            const std::vector<long long>& leaves = i % 4 == 3 ? attachmentLeaves : recordLeaves;
            // The large prime step scatters the picks over the list: with 100 leaves, rounds 0, 1
            // and 2 take index 0, 19 and 38.
            Garble(bytes, leaves[(i * 7919) % leaves.size()], random);
        }
    } else if (name == "InteriorPageZeroed") {
        // The table's root page was allocated before any row and keeps its number as the tree
        // grows, so the lowest interior page is the root. The leaves below it stay whole.
        ZeroPage(bytes, interior.front());
    } else if (name == "Truncated70") {
        // Dividing and multiplying by the page size rounds down to whole pages: a file of 1001
        // pages keeps 700.
        bytes.resize(bytes.size() * 7 / 10 / kPageSize * kPageSize);
    } else if (name == "HeaderZeroed") {
        // Only SQLite's 16-byte signature goes; the page size and the other header fields after it
        // survive.
        ZeroBytes(bytes, 0, 16);
    } else if (name == "CreateTextGarbled") {
        GarbleRecordsDefinition(bytes);
    } else if (name == "PageOneZeroed") {
        ZeroPage(bytes, 1);
    } else if (name == "OlderRowsRootLost") {
        // The query still reads the intact file on disk, since so far only the copy in memory
        // could change.
        ZeroPage(bytes, Database(corpusCase.file).Scalar(
                            "SELECT rootpage FROM sqlite_schema WHERE name = 'KORVANEL_RECORDS'"));
    } else if (name == "SchemaDamaged") {
        // The schema's cells sit at the end of page 1; garble where their SQL text lies.
        for (size_t i = kPageSize - 600; i < kPageSize - 100; i += 37) {
            // Hits 14 single bytes, 37 apart, from offset 3496 to 3977.
            bytes[i] = static_cast<char>(random());
        }
    } else {
        throw std::runtime_error("unknown corpus case " + name);
    }
    WriteFileBytes(corpusCase.file, bytes);
    corpusCase.untouched = RowsOnUntouchedPages(layout, intact, bytes);
    return corpusCase;
}

TableCounts CountCollectionRows(const std::filesystem::path& database) {
    TableCounts counts;
    for (const std::string& table : kCollectionTables) {
        // Gives each collection table an entry even if the file is absent or cannot be read.
        // lost_and_found gets an entry only when it could be counted.
        counts[table] = 0;
    }
    if (!std::filesystem::exists(database)) {
        return counts;
    }
    sqlite3* db = nullptr;
    std::string path = database.u8string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        std::vector<std::string> tables = kCollectionTables;
        tables.push_back("lost_and_found");
        for (const std::string& table : tables) {
            sqlite3_stmt* statement = nullptr;
            std::string sql = "SELECT count(*) FROM " + table;
            // SQLite can open a damaged file without complaint and report the error only here,
            // which leaves that table at 0 and goes on to the next.
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                counts[table] = sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
        }
    }
    // A failed open can still hand back a handle, so closing is not tied to success.
    sqlite3_close(db);
    return counts;
}

TableCounts ShellBaseline(const std::wstring& shellPath, const CorpusCase& corpusCase,
                          const std::wstring& command, const std::filesystem::path& workFolder) {
    std::filesystem::path copy = workFolder / L"baseline.kvx";
    // Journal and log files are copied under the copy's name; otherwise the shell would not apply
    // them to it.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path companion = corpusCase.file.string() + suffix;
        if (std::filesystem::exists(companion)) {
            std::filesystem::copy_file(companion, copy.string() + suffix,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    std::filesystem::path script = workFolder / L"baseline.sql";
    std::filesystem::path rebuilt = workFolder / L"baseline-rebuilt.kvx";
    // A database left from an earlier call would already hold the tables and rows that the script
    // is about to create.
    std::filesystem::remove(rebuilt);
    // The command goes in unchanged after the quoted path, so one with options has to bring its
    // own quotes.
    WriteFileBytes(script, RunAndCapture(shellPath, L"\"" + copy.wstring() + L"\" " + command));
    RunAndCapture(shellPath, L"\"" + rebuilt.wstring() + L"\" \".read '" + script.wstring() + L"'\"");
    return CountCollectionRows(rebuilt);
}

}  // namespace testing_support
