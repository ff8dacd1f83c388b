/*
 * Wraps one SQLite connection whose failures become exceptions, and builds and damages the
 * collections that tests work on. Column carries the reading: Scalar takes its first value, and
 * HasTable and FirstPageOf rest on Scalar. CreateCollection makes the tables, closes that
 * connection, lets AddCatalogueIndexes open its own, and then fills in the rows through another.
 * ZeroPage and GarbleDefinition bypass SQLite by reading the whole file, changing bytes and
 * writing it back, so no connection should be using the file meanwhile.
 */
#include "Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "TempFolder.h"

namespace testing_support {

Database::Database(const std::filesystem::path& path) {
    std::string utf8 = path.u8string();
    if (sqlite3_open(utf8.c_str(), &db_) != SQLITE_OK) {
        // SQLite can return a handle even when opening fails, and the destructor does not run
        // after a throwing constructor. The message is copied first because it belongs to the
        // handle.
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + utf8 + ": " + message);
    }
}

Database::Database(const std::filesystem::path& path, const char* vfs) {
    std::string utf8 = path.u8string();
    // The flags repeat what sqlite3_open does by default, read, write and create; this call is
    // needed because only it takes a VFS name.
    if (sqlite3_open_v2(utf8.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) !=
        SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + utf8 + ": " + message);
    }
}

// Closing rolls back a transaction that is still open, so an error between BEGIN and COMMIT leaves
// none of its changes behind.
Database::~Database() { sqlite3_close(db_); }

// Runs the statements in order and stops at the first failure; what earlier statements committed
// stays.
void Database::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message + " in: " + sql.substr(0, 200));
    }
}

std::vector<std::string> Database::Column(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // Compiles only the first statement of the text. On failure the statement stays null, so there
    // is nothing to finalize before the throw.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(db_) + " in: " + sql);
    }
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // Asked after the text, so it is the length of the UTF-8 form; building the string with it
        // keeps embedded zero bytes.
        int size = sqlite3_column_bytes(statement, 0);
        values.push_back(text ? std::string(reinterpret_cast<const char*>(text), size) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
}

// A NULL arrives as the text NULL and makes stoll throw invalid_argument, so queries that may
// yield NULL have to map it to a number, as FirstPageOf does.
long long Database::Scalar(const std::string& sql) {
    std::vector<std::string> values = Column(sql);
    if (values.empty()) {
        throw std::runtime_error("no row from: " + sql);
    }
    return std::stoll(values.front());
}

void Database::ReserveBytes(int bytes) {
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot reserve bytes: ") + sqlite3_errmsg(db_));
    }
}

bool Database::HasTable(const std::string& name) {
    // The name is pasted between quotes, so it must not contain one itself, and its case has to
    // match.
    return Scalar("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='" + name +
                  "'") > 0;
}

const char kCategoriesDefinition[] =
    "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER)";
// SQLite stores this text as written, and GarbleRecordsDefinition in Corpus.cpp searches for its
// beginning. The 14 columns here, like the 3 and 5 of the other tables, also have to agree with
// kCollectionWidths in CorpusRun.cpp.
const char kRecordsDefinition[] =
    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT,"
    " NOTES TEXT, STATUS INTEGER, TAG TEXT, UPC TEXT, EAN TEXT, ISBN TEXT, RATING INTEGER,"
    " STATUSTARGET TEXT, STATUSBEGINDATE TEXT, STATUSENDDATE TEXT, CATEGORYID INTEGER)";
const char kAttachmentsDefinition[] =
    "CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID INTEGER, TYPE INTEGER,"
    " NAME TEXT, DATA BLOB)";

std::string RecordsDefinitionWith(const std::string& moreColumns) {
    std::string text = kRecordsDefinition;
    // Relies on the closing parenthesis being the last character: adding ", X TEXT" ends the text
    // in CATEGORYID INTEGER, X TEXT).
    return text.insert(text.size() - 1, moreColumns);
}

void CreateCollection(const std::filesystem::path& path, int records, int categories,
                      int attachments, Indexes indexes) {
    {
        Database db(path);
        db.Exec(std::string(kCategoriesDefinition) + ";" + kRecordsDefinition + ";" +
                kAttachmentsDefinition + ";");
    }
    if (indexes == Indexes::Catalogue) {
        // Before the rows, so that index pages and table pages interleave as they do in a file
        // that grew over years.
        AddCatalogueIndexes(path);
    }
    Database db(path);
    db.Exec("BEGIN;");
    // The series yields 1 before its limit is tested, so even a count of 0 gives one row; the same
    // holds for the other two tables. The parent is a whole-number division: category 25 gets
    // parent 2.
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(categories) +
        ") INSERT INTO KORVANEL_CATEGORIES SELECT i, 'Category ' || i, i/10 FROM n;");
    // The literal is split after \x9F because the following e is a hex digit and would be read as
    // part of the escape. The remainder keeps CATEGORYID between 1 and the number of categories,
    // and the fallback to 1 avoids a remainder by zero, which SQLite evaluates to NULL.
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(records) +
        ") INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'Title ' || i || ' Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC', 'Line one' || char(13,10) || 'line two of ' || i, i % 3, 'tag' || (i % 5),"
        " printf('%012d', i), printf('%013d', i), printf('978%010d', i), i % 6, 'target',"
        " '2024-01-01', '2024-12-31', 1 + i % " + std::to_string(categories > 0 ? categories : 1) +
        " FROM n;");
    // Blob sizes run from 200 to 499 bytes, and RECORDID stays between 1 and the number of
    // records.
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(attachments) +
        ") INSERT INTO KORVANEL_ATTACHMENTS SELECT i, 1 + i % " +
        std::to_string(records > 0 ? records : 1) +
        ", i % 2, 'cover' || i || '.jpg', randomblob(200 + i % 300) FROM n;");
    db.Exec("COMMIT;");
}

void AddCatalogueIndexes(const std::filesystem::path& path) {
    // The temporary connection lasts until the end of this statement, so the file is closed again
    // when the function returns.
    Database(path).Exec(
        "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);"
        "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,"
        "STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);"
        "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);"
        "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);"
        "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);");
}

void ZeroPage(const std::filesystem::path& file, long long page) {
    std::string bytes = ReadFileBytes(file);
    // Pages count from 1: page 3 covers bytes 8192 to 12287. The page has to exist in the file, so
    // the 0 that FirstPageOf returns for no match must not be passed on.
    std::fill(bytes.begin() + (page - 1) * 4096, bytes.begin() + page * 4096, '\0');
    WriteFileBytes(file, bytes);
}

long long FirstPageOf(const std::filesystem::path& file, const std::string& name,
                      const std::string& pageType) {
    // min over no rows is NULL, which Scalar could not turn into a number; ifnull makes it 0,
    // never a valid page number.
    return Database(file).Scalar("SELECT ifnull(min(pageno), 0) FROM dbstat WHERE name='" + name +
                                 "' AND pagetype='" + pageType + "'");
}

void GarbleDefinition(const std::filesystem::path& file, const std::string& definitionStart) {
    std::string bytes = ReadFileBytes(file);
    std::size_t at = bytes.find(definitionStart);
    if (at == std::string::npos || at >= 4096) {
        throw std::runtime_error("the definition is not on page 1: " + definitionStart);
    }
    // The given text must contain an opening parenthesis, and where it ends decides the second
    // spot: a text ending in a comma has that comma turned into a semicolon. The length stays the
    // same, so the schema record's offsets still hold.
    bytes[at + definitionStart.find('(')] = '<';
    bytes[at + definitionStart.size() - 1] = ';';
    WriteFileBytes(file, bytes);
}

}  // namespace testing_support
