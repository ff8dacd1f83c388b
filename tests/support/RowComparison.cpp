/*
 * Compares a repaired table with its original in SQL. The original is attached to the result's
 * connection as "o", rows are joined by their key, and conditions built from the column names sort
 * each joined row into whole, partial or differing. Keys found on one side only are counted as
 * invented or missing. When the two files' encodings differ, a UTF-8 copy of the original's table
 * is attached instead.
 */
#include "RowComparison.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Database.h"

namespace testing_support {

// A quote inside the name is doubled: a"b becomes "a""b".
std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

namespace {

// A UTF-8 copy of a table of a database in another encoding (which cannot be attached to a
// UTF-8 one): the same values under the same rowids.
std::filesystem::path Utf8Copy(const std::filesystem::path& original, const std::string& table,
                               const std::vector<std::string>& columns) {
    const std::filesystem::path copy = original.string() + "-utf8-" + table;
    // A copy left by an earlier comparison would make CREATE TABLE fail. The new one stays beside
    // the original after the comparison.
    std::filesystem::remove(copy);
    std::string list;
    // One mark more than there are columns, the first being for the rowid: two columns give "?, ?,
    // ?".
    std::string marks = "?";
    for (const std::string& column : columns) {
        list += (list.empty() ? "" : ", ") + Quoted(column);
        marks += ", ?";
    }
    // The columns are declared without types, so SQLite applies no affinity and each value keeps
    // its storage class; an INTEGER column would turn the text '12' into a number.
    Database(copy).Exec("CREATE TABLE " + Quoted(table) + " (" + list + ");");
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    sqlite3_open(original.u8string().c_str(), &from);
    sqlite3_open(copy.u8string().c_str(), &to);
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    // A table without rowids refuses this query, which is how it is told apart. NULL is then read
    // in the rowid's place and SQLite numbers the copied rows itself, so such a table has to be
    // compared by its key's column.
    const bool withoutRowid =
        sqlite3_prepare_v2(from, ("SELECT rowid FROM " + Quoted(table)).c_str(), -1, &read, nullptr) != SQLITE_OK;
    sqlite3_finalize(read);
    sqlite3_prepare_v2(from, ("SELECT " + std::string(withoutRowid ? "NULL" : "rowid") + ", " +
                              list + " FROM " + Quoted(table)).c_str(),
                       -1, &read, nullptr);
    sqlite3_prepare_v2(to, ("INSERT INTO " + Quoted(table) + " (rowid, " + list + ") VALUES (" +
                            marks + ")").c_str(),
                       -1, &write, nullptr);
    // One transaction for all rows spares a sync of the file for each.
    sqlite3_exec(to, "BEGIN", nullptr, nullptr, nullptr);
    while (read && write && sqlite3_step(read) == SQLITE_ROW) {
        for (int i = 0; i <= static_cast<int>(columns.size()); ++i) {
            // Result columns count from 0 and parameters from 1.
            sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
        }
        if (sqlite3_step(write) != SQLITE_DONE) {
            throw std::runtime_error("cannot copy " + table);
        }
        sqlite3_reset(write);
    }
    sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(from);
    sqlite3_close(to);
    return copy;
}

}  // namespace

RowComparison CompareWithOriginal(const std::filesystem::path& result,
                                  const std::filesystem::path& original, const std::string& table,
                                  const std::vector<std::string>& columns,
                                  const std::string& key) {
    const bool sameEncoding = Database(original).Column("PRAGMA encoding") ==
                              Database(result).Column("PRAGMA encoding");
    // The result is opened as main, so "main" and "o" in the queries below are the result and the
    // original.
    Database db(result);
    db.Exec("ATTACH '" + (sameEncoding ? original : Utf8Copy(original, table, columns)).u8string() +
            "' AS o;");
    std::string same;     // every column as the original's
    std::string fitting;  // every column as the original's, or NULL
    std::string wrongValues;
    for (const std::string& column : columns) {
        const std::string r = "r." + Quoted(column);
        const std::string o = "o." + Quoted(column);
        // IS takes two NULLs as equal. With = the comparison would be NULL, and the row would meet
        // neither the condition nor its NOT.
        same += (same.empty() ? "" : " AND ") + r + " IS " + o;
        fitting += std::string(fitting.empty() ? "" : " AND ") + "(" + r + " IS " + o + " OR " +
                   r + " IS NULL)";
        // Each term is 1 or 0, so their sum counts wrong values: a row with two wrong columns adds
        // 2 to differingValues but 1 to differing.
        wrongValues += std::string(wrongValues.empty() ? "" : " + ") + "(" + r +
                       " IS NOT NULL AND " + r + " IS NOT " + o + ")";
    }
    // The key goes in as given, so a name that needs quotes must come quoted.
    const std::string joined = " FROM main." + Quoted(table) + " AS r JOIN o." + Quoted(table) +
                               " AS o ON o." + key + " = r." + key;
    RowComparison comparison;
    comparison.whole = db.Scalar("SELECT count(*)" + joined + " WHERE " + same);
    // Against an original row (1, 'a'), the result (1, NULL) is partial, while (2, NULL) is
    // differing because 2 fits neither the value nor NULL.
    comparison.partial =
        db.Scalar("SELECT count(*)" + joined + " WHERE NOT (" + same + ") AND " + fitting);
    comparison.differing = db.Scalar("SELECT count(*)" + joined + " WHERE NOT (" + fitting + ")");
    // sum() over no rows is NULL, which ifnull turns into 0.
    comparison.differingValues = db.Scalar("SELECT ifnull(sum(" + wrongValues + "), 0)" + joined);
    comparison.invented = db.Scalar("SELECT count(*) FROM main." + Quoted(table) + " WHERE " + key +
                                    " NOT IN (SELECT " + key + " FROM o." + Quoted(table) + ")");
    comparison.missing = db.Scalar("SELECT count(*) FROM o." + Quoted(table) + " WHERE " + key +
                                   " NOT IN (SELECT " + key + " FROM main." + Quoted(table) + ")");
    return comparison;
}

std::vector<std::string> ColumnsOf(const std::filesystem::path& file, const std::string& table) {
    // table_xinfo also lists generated columns, which table_info leaves out.
    return Database(file).Column("SELECT name FROM pragma_table_xinfo('" + table + "')");
}

}  // namespace testing_support
