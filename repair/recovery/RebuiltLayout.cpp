/*
 * Asks the rebuilt file through the shell how its tables are defined and which rows they hold, and
 * turns the answer lines into RebuiltTable records. One query gives the layout, whose lines are
 * gathered in LayoutRows and then finished table by table; a second gives rowid ranges or keys.
 * Lines name a table by its position, in the list of names for the first query and in the rebuilt
 * vector for the second. Columns must be read before index fields, and indexes before their
 * fields, because the later readers look up what the earlier ones stored.
 */
#include "RebuiltLayout.h"

#include <algorithm>
#include <map>

#include "TypedValues.h"
#include "repair/shell/ShellQuery.h"

namespace {

// Knows SQLite's three built-in collations, in any case of letters. Nothing comes back for another
// name, which makes ReadFieldRows mark the index as unorderable.
std::optional<Collation> CollationNamed(const std::string& name) {
    const std::string upper = UpperAscii(name);
    if (upper == "BINARY") {
        return Collation::Binary;
    }
    if (upper == "NOCASE") {
        return Collation::NoCase;
    }
    if (upper == "RTRIM") {
        return Collation::Rtrim;
    }
    return std::nullopt;
}

// Lines are led by a tag and the table's position; names and texts come back in hex, so that
// none can break the lines apart.
std::string LayoutSql(const std::vector<std::string>& tables) {
    std::string sql;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string at = std::to_string(i);
        const std::string name = "'" + tables[i] + "'";
        sql += "SELECT 'table', " + at + ", tl.wr, hex(s.sql) FROM pragma_table_list(" + name +
               ") AS tl JOIN sqlite_schema AS s ON s.type = 'table' AND s.name = tl.name"
               " WHERE tl.schema = 'main';\n"
               "SELECT 'column', " + at + ", cid, hex(name), hex(type), hidden, pk, " +
               IsRowidColumnSql(name, "") + " FROM pragma_table_xinfo(" + name + ");\n"
               "SELECT 'index', " + at + ", hex(il.name), il.origin, il.partial, s.sql IS NULL,"
               " hex(s.sql) FROM pragma_index_list(" + name + ") AS il LEFT JOIN sqlite_schema AS s"
               " ON s.type = 'index' AND s.name = il.name;\n"
               "SELECT 'field', " + at + ", hex(il.name), x.seqno, x.cid, x.\"desc\", hex(x.coll)"
               " FROM pragma_index_list(" + name + ") AS il, pragma_index_xinfo(il.name) AS x"
               " ORDER BY il.name, x.seqno;\n";
    }
    return sql;
}

// Gives -1 for a line with the wrong number of fields or a position outside the list: with 3
// tables, "2" gives 2 and "3" gives -1. Callers must test for that before they index with it.
long long TablePosition(const std::vector<std::string>& row, std::size_t columns,
                        std::size_t tables) {
    const long long at = row.size() == columns ? ParseNumber(row[0]) : -1;
    return at >= 0 && at < static_cast<long long>(tables) ? at : -1;
}

// Names that stand for the rowid, unless a column has taken them.
std::optional<std::string> RowidNameOf(const TableLayout& table) {
    // SQLite compares column names without regard to case, hence the upper case on both sides. A
    // table with a column "RowID" is reached by "_rowid_" instead.
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const ColumnLayout& column : table.columns) {
            taken = taken || UpperAscii(column.name) == UpperAscii(name);
        }
        if (!taken) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

// Writes a value as type tag, length, colon and bytes, so that neighbouring values cannot run
// together: integer 12 gives "i2:12", text "ab" gives "t2:ab" and NULL gives "n0:".
void AppendKeyBytes(const StoredValue& value, std::string& key) {
    static const char kTags[] = {'n', 'i', 'r', 't', 'b'};
    // The tags stand in the order of StoredValue::Type; a change to that enum has to be made in
    // kTags too.
    key += kTags[static_cast<int>(value.type)];
    std::string body;
    switch (value.type) {
        case StoredValue::Type::Null:
            break;
        case StoredValue::Type::Integer:
            body = std::to_string(value.integer);
            break;
        case StoredValue::Type::Real:
            // The raw bits go into the key, so two reals match only if they are identical bit for
            // bit; values must be in their comparable form before they get here.
            body.assign(reinterpret_cast<const char*>(&value.real), sizeof value.real);
            break;
        default:
            body = value.bytes;
    }
    key += std::to_string(body.size()) + ":" + body;
}

}  // namespace

bool PresentRows::HoldsRowid(long long rowid) const {
    // Finds the first range that starts after the rowid; only the one before it can hold the
    // rowid, provided the ranges are sorted and do not overlap. With ranges 1-5 and 9-12, rowid 7
    // falls back on 1-5 and is not held, while 10 falls back on 9-12 and is. Without ranges the
    // answer is false.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), rowid,
                                  [](long long value, const RowidRange& range) {
                                      return value < range.first;
                                  });
    return after != ranges.begin() && std::prev(after)->last >= rowid;
}

// Goes through ValuesKey, so rowid 42 gives "i2:42", the same form as a key of one integer column.
std::string RowidKey(long long rowid) {
    StoredValue value;
    value.type = StoredValue::Type::Integer;
    value.integer = rowid;
    return ValuesKey({value});
}

std::string ValuesKey(const std::vector<StoredValue>& comparableValues) {
    std::string key;
    for (const StoredValue& value : comparableValues) {
        AppendKeyBytes(value, key);
    }
    return key;
}

namespace {

// What the layout query tells of each table, before it is put together: a table's key columns
// come in key order, and an index with a collation of its own has no order this can follow.
struct LayoutRows {
    explicit LayoutRows(const std::vector<std::string>& names)
        : tables(names.size()), defined(names.size(), false), keyParts(names.size()),
          indexAt(names.size()), unorderable(names.size()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            tables[i].name = names[i];
        }
    }

    std::vector<TableLayout> tables;
    // Set once a table's own line was read; ReadRebuiltTables drops the tables where it stayed
    // false.
    std::vector<bool> defined;
    // Pairs of a column's place in the primary key and its position in the table, in column order
    // until FinishedLayout sorts them.
    std::vector<std::vector<std::pair<long long, int>>> keyParts;
    // From an index's name, still in hex as the lines carry it, to its position in the table's
    // indexes.
    std::vector<std::map<std::string, std::size_t>> indexAt;
    std::vector<std::set<std::size_t>> unorderable;
};

void ReadTableRows(const QueryResult& result, LayoutRows& layouts) {
    for (const std::vector<std::string>& row : TaggedRows(result, "table")) {
        const long long at = TablePosition(row, 3, layouts.tables.size());
        if (at >= 0 && IsHex(row[2])) {
            layouts.tables[at].withoutRowid = row[1] == "1";
            layouts.tables[at].definition = FromHex(row[2]);
            layouts.defined[at] = true;
        }
    }
}

void ReadColumnRows(const QueryResult& result, LayoutRows& layouts) {
    for (const std::vector<std::string>& row : TaggedRows(result, "column")) {
        const long long at = TablePosition(row, 7, layouts.tables.size());
        // A column is taken only if its number is the next position. After an unreadable line the
        // later columns are dropped too, rather than moved to wrong positions: if column 1 is
        // lost, column 2 arrives while the size is still 1.
        if (at < 0 || !IsHex(row[2]) || !IsHex(row[3]) ||
            ParseNumber(row[1]) != static_cast<long long>(layouts.tables[at].columns.size())) {
            continue;
        }
        TableLayout& table = layouts.tables[at];
        ColumnLayout column;
        column.name = FromHex(row[2]);
        column.declaredType = FromHex(row[3]);
        column.affinity = AffinityOfType(column.declaredType);
        column.generated = row[4] == "2" || row[4] == "3";
        column.inRecord = row[4] != "2";
        const long long keyPart = ParseNumber(row[5]);
        if (keyPart > 0) {
            // The column is not appended yet, so the size is its own position.
            layouts.keyParts[at].push_back({keyPart, static_cast<int>(table.columns.size())});
        }
        if (row[6] == "1") {
            table.rowidColumn = static_cast<int>(table.columns.size());
        }
        table.columns.push_back(column);
    }
}

void ReadIndexRows(const QueryResult& result, LayoutRows& layouts) {
    for (const std::vector<std::string>& row : TaggedRows(result, "index")) {
        const long long at = TablePosition(row, 6, layouts.tables.size());
        if (at < 0 || !IsHex(row[1]) || !IsHex(row[5])) {
            continue;
        }
        IndexLayout index;
        index.name = FromHex(row[1]);
        index.partial = row[3] == "1";
        // Without a stored text the definition stays unset, which tells MatchIndex to compare the
        // table's text instead.
        if (row[4] != "1") {
            index.definition = FromHex(row[5]);
        }
        layouts.indexAt[at][row[1]] = layouts.tables[at].indexes.size();
        layouts.tables[at].indexes.push_back(index);
    }
}

void ReadFieldRows(const QueryResult& result, LayoutRows& layouts) {
    for (const std::vector<std::string>& row : TaggedRows(result, "field")) {
        const long long at = TablePosition(row, 6, layouts.tables.size());
        // A negative position must not index indexAt, so a blank iterator stands in; the test
        // below looks at the position first and so does not compare that iterator.
        auto index = at >= 0 ? layouts.indexAt[at].find(row[1])
                             : std::map<std::string, std::size_t>::iterator{};
        if (at < 0 || index == layouts.indexAt[at].end() || !IsHex(row[5])) {
            continue;
        }
        const TableLayout& table = layouts.tables[at];
        IndexLayout& layout = layouts.tables[at].indexes[index->second];
        IndexField field;
        const long long column = row[3].empty() ? IndexField::kExpression : ParseNumber(row[3]);
        // With 4 columns, 3 stays 3, -1 becomes kRowid, and -2 or 4 becomes kExpression, so that a
        // field never points at a column that was not read.
        field.column = column == -1 ? IndexField::kRowid
                       : column >= 0 && column < static_cast<long long>(table.columns.size())
                           ? static_cast<int>(column)
                           : IndexField::kExpression;
        field.descending = row[4] == "1";
        std::optional<Collation> collation = CollationNamed(FromHex(row[5]));
        // A collation that is named but unknown only marks the index here; its fields are still
        // gathered and FinishedLayout clears them.
        if (!collation && !row[5].empty()) {
            layouts.unorderable[at].insert(index->second);
        }
        field.collation = collation.value_or(Collation::Binary);
        // As with columns, a gap ends the list: the fields after a lost one are not appended.
        if (ParseNumber(row[2]) == static_cast<long long>(layout.fields.size())) {
            layout.fields.push_back(field);
        }
    }
}

// The layout of the table at i, put together from its rows.
TableLayout FinishedLayout(LayoutRows& layouts, std::size_t i) {
    TableLayout& table = layouts.tables[i];
    // The fields are cleared but the index stays in its place, since the marks are positions in
    // this vector. MatchIndex refuses an index without fields.
    for (std::size_t index : layouts.unorderable[i]) {
        table.indexes[index].fields.clear();
    }
    // Pairs sort by their place in the key first. For columns a, b with PRIMARY KEY (b, a), the
    // pairs (2, 0) and (1, 1) become (1, 1) and (2, 0), which makes primaryKey 1, 0.
    std::sort(layouts.keyParts[i].begin(), layouts.keyParts[i].end());
    if (table.withoutRowid) {
        for (const auto& [part, column] : layouts.keyParts[i]) {
            table.primaryKey.push_back(column);
        }
    }
    return table;
}

// A question that tells which rows the table holds, its answers led by the table's position:
// the ranges of its rowids, or the keys of a table without them.
std::string PresentRowsSql(const TableLayout& table, std::size_t position) {
    const std::string at = std::to_string(position);
    const std::string from = " FROM " + QuotedName(table.name);
    if (table.withoutRowid) {
        std::string values;
        for (int column : table.primaryKey) {
            values += ", " + TypedValueSql(QuotedName(table.columns[column].name));
        }
        return "SELECT 'key', " + at + values + from + ";\n";
    }
    const std::string& rowid = table.rowidName;
    // Within a run of consecutive rowids, the rowid less its row number stays the same, so
    // grouping by it gives one line per run. Rowids 5, 6, 7, 10 give 4, 4, 4, 6, and thus the
    // ranges 5-7 and 10-10. An empty table gives no line.
    return "SELECT 'range', " + at + ", min(r), max(r) FROM (SELECT " + rowid + " AS r, " +
           rowid + " - row_number() OVER (ORDER BY " + rowid + ") AS g" + from +
           ") GROUP BY g;\n";
}

void ReadPresentRowsAnswer(const QueryResult& present, std::vector<RebuiltTable>& rebuilt) {
    for (const std::vector<std::string>& row : TaggedRows(present, "range")) {
        const long long at = TablePosition(row, 3, rebuilt.size());
        // The "i" makes the plain number a token, so that ParseTypedValue checks its digits and
        // its range.
        std::optional<StoredValue> first = at >= 0 ? ParseTypedValue("i" + row[1]) : std::nullopt;
        std::optional<StoredValue> last = at >= 0 ? ParseTypedValue("i" + row[2]) : std::nullopt;
        if (first && last) {
            rebuilt[at].present.ranges.push_back(RowidRange{first->integer, last->integer});
        }
    }
    for (RebuiltTable& table : rebuilt) {
        // GROUP BY promises no order of its lines, but the search in HoldsRowid needs one.
        std::sort(table.present.ranges.begin(), table.present.ranges.end(),
                  [](const RowidRange& a, const RowidRange& b) { return a.first < b.first; });
    }
    for (const std::vector<std::string>& row : TaggedRows(present, "key")) {
        // TablePosition does not fit here, because the number of fields depends on the table's own
        // key.
        const long long at = row.empty() ? -1 : ParseNumber(row[0]);
        if (at < 0 || at >= static_cast<long long>(rebuilt.size()) ||
            row.size() != rebuilt[at].layout.primaryKey.size() + 1) {
            continue;
        }
        std::vector<StoredValue> values;
        for (std::size_t k = 1; k < row.size(); ++k) {
            std::optional<StoredValue> value = ParseTypedValue(row[k]);
            if (!value) {
                break;
            }
            values.push_back(*value);
        }
        // An unreadable value ended the loop early; such a row is left out whole, since a key
        // short of a value would stand for no row.
        if (values.size() + 1 == row.size()) {
            rebuilt[at].present.keys.insert(ValuesKey(values));
        }
    }
}

}  // namespace

std::optional<std::vector<RebuiltTable>> ReadRebuiltTables(
    const Shell& shell, const std::wstring& rebuiltPath, const std::vector<std::string>& tableNames) {
    std::set<std::string> hexNames;
    if (!ListTables(shell, rebuiltPath, hexNames)) {
        return std::nullopt;
    }
    const std::vector<std::string> names = PresentTables(hexNames, tableNames);
    const QueryResult result = Query(shell, rebuiltPath, LayoutSql(names));
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    LayoutRows layouts(names);
    ReadTableRows(result, layouts);
    ReadColumnRows(result, layouts);
    ReadIndexRows(result, layouts);
    ReadFieldRows(result, layouts);
    std::vector<RebuiltTable> rebuilt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!layouts.defined[i]) {
            continue;
        }
        TableLayout table = FinishedLayout(layouts, i);
        // A table with rowids whose every name for them a column took cannot tell its rows.
        if (!table.withoutRowid) {
            std::optional<std::string> rowid = RowidNameOf(table);
            if (!rowid) {
                continue;
            }
            table.rowidName = *rowid;
        }
        // Tables skipped above leave no gap here, so from now on a position counts in rebuilt and
        // no longer in names.
        rebuilt.push_back(RebuiltTable{table, {}});
    }
    if (!ReadPresentRows(shell, rebuiltPath, rebuilt)) {
        return std::nullopt;
    }
    return rebuilt;
}

bool ReadPresentRows(const Shell& shell, const std::wstring& rebuiltPath,
                     std::vector<RebuiltTable>& rebuilt) {
    std::string presentSql;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        // Clears what an earlier call found, so that a repeated call does not add to it. If the
        // query then fails, the tables are left with no present rows, and the caller must heed the
        // false.
        rebuilt[i].present = PresentRows{};
        presentSql += PresentRowsSql(rebuilt[i].layout, i);
    }
    // Without tables there is nothing to ask, which counts as success.
    if (presentSql.empty()) {
        return true;
    }
    const QueryResult present = Query(shell, rebuiltPath, presentSql);
    if (!present.Succeeded()) {
        return false;
    }
    ReadPresentRowsAnswer(present, rebuilt);
    return true;
}
