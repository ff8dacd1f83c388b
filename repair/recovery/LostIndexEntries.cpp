/*
 * Builds the SQL that deletes lost index entries which only repeat table rows already in the
 * database. ReadIndexShapes asks SQLite for each table's indexes and keeps those whose key columns
 * can all be named; RedundantIndexEntriesSql then writes one DELETE per usable shape. The two meet
 * in the order of keyColumns: the key at position k must be the field that lost_and_found holds in
 * column ck.
 */
#include "LostIndexEntries.h"

#include <map>

#include "repair/shell/ShellQuery.h"

namespace {



}  // namespace

// Neither brackets nor quotes pass, which lets RedundantIndexEntriesSql write a name between [ and
// ] without escaping it.
bool IsPlainIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

std::string RedundantIndexEntriesSql(const std::vector<IndexShape>& indexes, int lostColumns) {
    std::string deletes;
    for (const IndexShape& index : indexes) {
        const int keys = static_cast<int>(index.keyColumns.size());
        // An entry has one field more than the index has keys, with the rowid last. Two keys need
        // c0, c1 and c2, so with lostColumns 2 the index is skipped: naming c2 would make the
        // statement fail.
        if (keys == 0 || keys + 1 > lostColumns) {
            continue;
        }
        // Compared byte for byte, whatever collation the column has: an entry that differs in
        // any way from the row it names is not a copy of it.
        std::string sameRow = "t.rowid = lost_and_found.c" + std::to_string(keys);
        // IS, unlike =, also matches NULL with NULL, so entries with NULL keys are found.
        for (int key = 0; key < keys; ++key) {
            sameRow += " AND t.[" + index.keyColumns[key] + "] IS lost_and_found.c" +
                       std::to_string(key) + " COLLATE BINARY";
        }
        deletes += "DELETE FROM lost_and_found WHERE id IS NULL AND nfield = " +
                   std::to_string(keys + 1) + " AND EXISTS (SELECT 1 FROM [" + index.table +
                   "] AS t WHERE " + sameRow + ");\n";
    }
    return deletes.empty() ? std::string() : "BEGIN;\n" + deletes + "COMMIT;\n";
}

std::optional<std::vector<IndexShape>> ReadIndexShapes(const Shell& shell,
                                                       const std::wstring& databasePath,
                                                       const std::vector<std::string>& tableNames) {
    // One statement per table, each line led by the table's position; names come back in hex,
    // so that no name can break the lines apart.
    std::string sql;
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        const std::string& table = tableNames[i];
        sql += "SELECT " + std::to_string(i) + ", hex(il.name), ii.cid, hex(ii.name)"
               " FROM pragma_table_list('" + table + "') AS tl, pragma_index_list('" + table +
               "') AS il, pragma_index_info(il.name) AS ii"
               " WHERE tl.schema = 'main' AND tl.wr = 0 ORDER BY il.seq, ii.seqno;\n";
    }
    QueryResult result = Query(shell, databasePath, sql);
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    std::vector<IndexShape> shapes;
    std::vector<bool> usable;
    std::map<std::pair<long long, std::string>, std::size_t> found;
    for (const std::string& line : result.lines) {
        std::vector<std::string> columns = SplitColumns(line);
        if (columns.size() != 4 || !IsHex(columns[1]) || !IsHex(columns[3])) {
            continue;
        }
        long long table = ParseNumber(columns[0]);
        if (table < 0 || table >= static_cast<long long>(tableNames.size())) {
            continue;
        }
        // shapes.size() is the position the shape takes if this line is the index's first.
        auto [entry, isNew] = found.try_emplace({table, columns[1]}, shapes.size());
        if (isNew) {
            shapes.push_back(IndexShape{tableNames[table], {}});
            usable.push_back(true);
        }
        std::string column = FromHex(columns[3]);
        // SQLite gives a negative cid for the rowid or an expression. One such column rules out
        // the whole index, as leaving out that column alone would shift the later keys against c0,
        // c1, ...
        if (ParseNumber(columns[2]) < 0 || !IsPlainIdentifier(column)) {
            usable[entry->second] = false;
        }
        shapes[entry->second].keyColumns.push_back(column);
    }
    std::vector<IndexShape> matchable;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (usable[i]) {
            matchable.push_back(shapes[i]);
        }
    }
    return matchable;
}
