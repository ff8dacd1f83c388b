/*
 * Finds rows that the damaged copy's indexes still list but the rebuilt file lacks, with the
 * column values those entries hold. ReadRebuiltRows asks the rebuilt file for its index layouts
 * and the rowids it has. IndexEntriesSql turns both into a script for the copy, which
 * ReadIndexEntries runs and ParseIndexEntries turns into evidence by table. Script and output know
 * an index by its position in RebuiltRows::indexes, so both must be given the same, unchanged
 * RebuiltRows.
 */
#include "IndexEntries.h"

#include <set>
#include <stdexcept>

#include "repair/shell/TextEncoding.h"

namespace {

// Hex keeps quotes and control characters in the text from ending the literal.
std::string TextLiteral(const std::string& utf8) { return "CAST(X'" + HexOf(utf8) + "' AS TEXT)"; }

// A number as quote() writes it: digits, a sign, a point, an exponent; nothing else can pass.
bool IsNumberLiteral(const std::string& text) {
    return !text.empty() && text.size() < 40 &&
           text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
           text.find_first_of("0123456789") != std::string::npos;
}

// The SQL literal for a value as the entries query reports it (its type, then its digits or its
// bytes in hex); nothing for a value of any other shape.
std::optional<std::string> ValueLiteral(const std::string& type, const std::string& payload,
                                        TextEncoding encoding) {
    if (type == "null") {
        return std::string("NULL");
    }
    if (type == "integer" || type == "real") {
        return IsNumberLiteral(payload) ? std::optional<std::string>(payload) : std::nullopt;
    }
    // Checked for both text and blob, since a blob's payload goes into the SQL as it came.
    if (!IsHex(payload)) {
        return std::nullopt;
    }
    if (type == "text") {
        return TextLiteral(Utf8FromStored(FromHex(payload), encoding));
    }
    if (type == "blob") {
        return "X'" + payload + "'";
    }
    return std::nullopt;
}

// A rowid as the shell writes it; rowids may be negative.
std::optional<long long> ParseRowid(const std::string& text) {
    // The sign is skipped before the digits are checked: "-42" is tested from position 1. Twenty
    // characters is the longest a signed 64-bit number gets, as in -9223372036854775808.
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || text.size() > 20 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return std::nullopt;
    }
    // Digits alone do not make it fit: 9223372036854775808 is one too high and gives nothing.
    try {
        return std::stoll(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

}  // namespace

// Nothing when either shell call fails, while a line of an unexpected shape is only skipped.
std::optional<RebuiltRows> ReadRebuiltRows(const Shell& shell, const std::wstring& rebuiltPath,
                                           const std::vector<std::string>& tableNames) {
    std::set<std::string> hexNames;
    if (!ListTables(shell, rebuiltPath, hexNames)) {
        return std::nullopt;
    }
    const std::vector<std::string> tables = PresentTables(hexNames, tableNames);
    // Lines are led by a tag and the table's position; names come back in hex, so that no name
    // can break the lines apart.
    std::string sql;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string at = std::to_string(i);
        const std::string& table = tables[i];
        // Three queries for each table. The definition comes with its own null flag, as hex()
        // gives an empty string for NULL. The field query takes rowid tables only (wr = 0) and key
        // fields only (key = 1), and its last column is 1 where the field is the table's single
        // INTEGER primary key.
        sql += "SELECT 'definition', " + at + ", hex(name), sql IS NULL, hex(sql) FROM"
               " sqlite_schema WHERE type = 'index' AND tbl_name = '" + table + "';\n"
               "SELECT 'field', " + at + ", hex(il.name), x.seqno, hex(x.name),"
               " x.cid = (SELECT cid FROM pragma_table_info('" + table + "') WHERE pk = 1"
               "  AND upper(type) = 'INTEGER' AND (SELECT count(*) FROM pragma_table_info('" +
               table + "') WHERE pk > 0) = 1)"
               " FROM pragma_table_list('" + table + "') AS tl, pragma_index_list('" + table +
               "') AS il, pragma_index_xinfo(il.name) AS x"
               " WHERE tl.schema = 'main' AND tl.wr = 0 AND x.key = 1 ORDER BY il.name, x.seqno;\n"
               "SELECT 'range', " + at + ", min(r), max(r) FROM (SELECT rowid AS r, rowid -"
               " row_number() OVER (ORDER BY rowid) AS g FROM [" + table + "]) GROUP BY g;\n";
    }
    QueryResult result = Query(shell, rebuiltPath, sql);
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    RebuiltRows rebuilt;
    std::map<std::pair<long long, std::string>, std::size_t> found;
    for (const std::vector<std::string>& row : TaggedRows(result, "field")) {
        long long table = row.size() == 5 ? ParseNumber(row[0]) : -1;
        if (table < 0 || table >= static_cast<long long>(tables.size()) || !IsHex(row[1]) ||
            !IsHex(row[3])) {
            continue;
        }
        // The lines come sorted by index name and field number, so an index's first line creates
        // it at the next free position and later ones append their columns in entry order.
        auto [entry, isNew] = found.try_emplace({table, row[1]}, rebuilt.indexes.size());
        if (isNew) {
            rebuilt.indexes.push_back(IndexLayout{FromHex(row[1]), tables[table], {}, std::nullopt});
        }
        // An expression has no name; the integer key is the rowid itself.
        const bool holdsAColumn = !row[3].empty() && row[4] != "1";
        // An empty name keeps the field's place, since ParseIndexEntries looks columns up by field
        // number.
        rebuilt.indexes[entry->second].fieldColumns.push_back(holdsAColumn ? FromHex(row[3])
                                                                           : std::string());
    }
    // Runs after the fields, because it only fills in indexes that already have a position. The
    // definition is later compared with the copy's schema, where NULL must match NULL.
    for (const std::vector<std::string>& row : TaggedRows(result, "definition")) {
        long long table = row.size() == 4 ? ParseNumber(row[0]) : -1;
        if (table < 0 || !IsHex(row[1]) || !IsHex(row[3])) {
            continue;
        }
        auto index = found.find({table, row[1]});
        if (index != found.end()) {
            rebuilt.indexes[index->second].definition =
                row[2] == "1" ? std::nullopt : std::optional<std::string>(FromHex(row[3]));
        }
    }
    // Each line is one run of consecutive rowids. Within a run, rowid minus row number stays the
    // same: 1, 2, 3, 7, 8 give 0, 0, 0, 3, 3, and so the ranges 1 to 3 and 7 to 8.
    for (const std::vector<std::string>& row : TaggedRows(result, "range")) {
        long long table = row.size() == 3 ? ParseNumber(row[0]) : -1;
        std::optional<long long> first = table >= 0 ? ParseRowid(row[1]) : std::nullopt;
        std::optional<long long> last = table >= 0 ? ParseRowid(row[2]) : std::nullopt;
        if (table >= static_cast<long long>(tables.size()) || !first || !last) {
            continue;
        }
        rebuilt.present[tables[table]].push_back(RowidRange{*first, *last});
    }
    return rebuilt;
}

// The script follows each readable index tree from its root. UNION drops a page already reached
// for the same index, so child links that form a loop come to an end. An entry counts only if its
// last field is numbered nkey and it has nkey + 1 fields in all: for two key columns, fields 0, 1
// and 2, with an integer rowid in field 2. max(d.field) also makes SQLite take d.value from that
// last field.
std::string IndexEntriesSql(const RebuiltRows& rebuilt) {
    std::string sql = std::string(kTolerantSchemaSql) + kEncodingSql;
    sql += "CREATE TEMP TABLE kvx_index(pos INTEGER PRIMARY KEY, idx TEXT, tbl TEXT, nkey INT,"
           " def TEXT);\n";
    for (std::size_t i = 0; i < rebuilt.indexes.size(); ++i) {
        const IndexLayout& index = rebuilt.indexes[i];
        sql += "INSERT INTO kvx_index VALUES (" + std::to_string(i) + ", " +
               TextLiteral(index.name) + ", " + TextLiteral(index.table) + ", " +
               std::to_string(index.fieldColumns.size()) + ", " +
               (index.definition ? TextLiteral(*index.definition) : std::string("NULL")) + ");\n";
    }
    // A rowid is looked up by the last range that starts at or below it, which works because the
    // ranges do not overlap. With 1 to 3 and 7 to 8, rowid 5 finds the end 3 and is missing, 8
    // finds 8 and is present, and 0 finds no range, falls back to -1 and is missing.
    sql += "CREATE TEMP TABLE kvx_present(tbl TEXT, lo INT, hi INT, PRIMARY KEY(tbl, lo));\n";
    for (const auto& [table, ranges] : rebuilt.present) {
        for (const RowidRange& range : ranges) {
            sql += "INSERT INTO kvx_present VALUES (" + TextLiteral(table) + ", " +
                   std::to_string(range.first) + ", " + std::to_string(range.last) + ");\n";
        }
    }
    // An index can be read where its root is still an index page. Its tree is followed from
    // there; a cell counts as an entry only with exactly its index's fields, the rowid last.
    sql +=
        "CREATE TEMP TABLE kvx_readable AS SELECT i.pos, i.tbl, i.nkey, s.rootpage AS root"
        " FROM kvx_index AS i JOIN main.sqlite_schema AS s ON s.type = 'index'"
        " AND s.name = i.idx AND s.tbl_name = i.tbl AND s.sql IS i.def"
        " JOIN sqlite_dbpage AS p ON p.pgno = s.rootpage"
        " WHERE typeof(s.rootpage) = 'integer' AND s.rootpage > 1"
        " AND substr(p.data, 1, 1) IN (X'02', X'0A');\n"
        "SELECT 'readable', pos FROM kvx_readable;\n"
        "CREATE TEMP TABLE kvx_entry AS WITH RECURSIVE tree(pos, pgno) AS ("
        " SELECT pos, root FROM kvx_readable"
        " UNION SELECT tree.pos, p.child FROM tree JOIN sqlite_dbptr AS p ON p.pgno = tree.pgno)"
        " SELECT t.pos, d.pgno, d.cell, max(d.field) AS last, d.value AS rowid, count(*) AS n"
        " FROM tree AS t JOIN sqlite_dbdata AS d ON d.pgno = t.pgno GROUP BY t.pos, d.pgno, d.cell;\n"
        "CREATE TEMP TABLE kvx_missing AS SELECT e.pos, e.pgno, e.cell, e.rowid, r.nkey"
        " FROM kvx_entry AS e JOIN kvx_readable AS r ON r.pos = e.pos"
        " WHERE e.n = r.nkey + 1 AND e.last = r.nkey AND typeof(e.rowid) = 'integer'"
        " AND coalesce((SELECT p.hi FROM kvx_present AS p WHERE p.tbl = r.tbl AND p.lo <= e.rowid"
        " ORDER BY p.lo DESC LIMIT 1), e.rowid - 1) < e.rowid;\n"
        "SELECT DISTINCT 'missing', pos, rowid FROM kvx_missing;\n"
        "SELECT 'value', m.pos, m.rowid, d.field, typeof(d.value),"
        " CASE WHEN typeof(d.value) IN ('integer', 'real') THEN quote(d.value)"
        " WHEN typeof(d.value) IN ('text', 'blob') THEN hex(d.value) ELSE '' END"
        " FROM (SELECT DISTINCT pgno FROM kvx_missing) AS g"
        " JOIN sqlite_dbdata AS d ON d.pgno = g.pgno"
        " JOIN kvx_missing AS m ON m.pgno = d.pgno AND m.cell = d.cell"
        " WHERE d.field >= 0 AND d.field < m.nkey;\n";
    return sql;
}

std::map<std::string, TableEvidence> ParseIndexEntries(const QueryResult& result,
                                                       const RebuiltRows& rebuilt) {
    const TextEncoding encoding = ReportedEncoding(result);
    auto indexAt = [&rebuilt](const std::string& column) -> const IndexLayout* {
        long long position = ParseNumber(column);
        return position >= 0 && position < static_cast<long long>(rebuilt.indexes.size())
                   ? &rebuilt.indexes[position]
                   : nullptr;
    };
    // The three passes build on each other: a missing row needs a readable index of its table, and
    // a value needs a missing row.
    std::map<std::string, TableEvidence> evidence;
    for (const std::vector<std::string>& row : TaggedRows(result, "readable")) {
        if (const IndexLayout* index = row.size() == 1 ? indexAt(row[0]) : nullptr) {
            evidence[index->table].readable = true;
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(result, "missing")) {
        const IndexLayout* index = row.size() == 2 ? indexAt(row[0]) : nullptr;
        std::optional<long long> rowid = index != nullptr ? ParseRowid(row[1]) : std::nullopt;
        if (rowid && evidence[index->table].readable) {
            // Naming the row is enough to create it, so it is listed even if no value follows, and
            // two indexes that both report it share one entry.
            evidence[index->table].missingRows[*rowid];
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(result, "value")) {
        const IndexLayout* index = row.size() == 5 ? indexAt(row[0]) : nullptr;
        long long field = index != nullptr ? ParseNumber(row[2]) : -1;
        if (field < 0 || field >= static_cast<long long>(index->fieldColumns.size()) ||
            index->fieldColumns[field].empty()) {
            continue;
        }
        auto rows = evidence.find(index->table);
        std::optional<long long> rowid = ParseRowid(row[1]);
        if (rows == evidence.end() || !rowid) {
            continue;
        }
        auto missing = rows->second.missingRows.find(*rowid);
        std::optional<std::string> literal = ValueLiteral(row[3], row[4], encoding);
        if (missing != rows->second.missingRows.end() && literal) {
            // Values are not reconciled here: where several entries give the same column, the list
            // can hold repeats or differing values.
            missing->second[index->fieldColumns[field]].push_back(*literal);
        }
    }
    return evidence;
}

std::optional<std::map<std::string, TableEvidence>> ReadIndexEntries(
    const Shell& shell, const std::wstring& copyPath, const RebuiltRows& rebuilt) {
    // Having no indexes is an answer, not a failure: an empty map, where nothing would mean that
    // the query of the copy failed.
    if (rebuilt.indexes.empty()) {
        return std::map<std::string, TableEvidence>{};
    }
    // Writable: a statement that reads the page tables into a table of its own opens a write
    // transaction, though nothing of the copy changes.
    QueryResult result = Query(shell, copyPath, IndexEntriesSql(rebuilt), Access::Writable);
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    return ParseIndexEntries(result, rebuilt);
}
