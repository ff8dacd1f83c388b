#include "LostAndFound.h"

#include <algorithm>
#include <optional>
#include <set>

#include "LostIndexEntries.h"
#include "repair/base/CollectionSchema.h"
#include "repair/shell/ShellQuery.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int FewestFields(const TableShape& table) {
    return table.fewestFields > 0 && static_cast<int>(table.quotedColumns.size()) == table.columnCount
               ? table.fewestFields
               : table.columnCount;
}

// Whether a lost row fits a table: by its whole width (exact), or as a row written before the
// table's last columns were added (short).
enum class Fit { Exact, Short };

std::string FitsCondition(const TableShape& table, const std::vector<long long>& schemaRoots,
                          Fit fit) {
    std::string condition =
        "id IS NOT NULL AND nfield " +
        (fit == Fit::Exact ? "= " + std::to_string(table.columnCount)
                           : "BETWEEN " + std::to_string(FewestFields(table)) + " AND " +
                                 std::to_string(table.columnCount - 1));
    std::string otherRoots;
    for (long long root : schemaRoots) {
        if (root != table.rootPage) {
            otherRoots += (otherRoots.empty() ? "" : ", ") + std::to_string(root);
        }
    }
    if (!otherRoots.empty()) {
        condition += " AND (rootpgno IS NULL OR rootpgno NOT IN (" + otherRoots + "))";
    }
    return "(" + condition + ")";
}

// The values of the first `fields` columns of a lost row.
std::string ValuesFor(const TableShape& table, int fields) {
    std::string values;
    for (int column = 0; column < fields; ++column) {
        values += column == 0 ? "" : ", ";
        values += column == table.integerKeyColumn ? "id" : "c" + std::to_string(column);
    }
    return values;
}

std::string ColumnList(const TableShape& table, int fields) {
    std::string columns;
    for (int column = 0; column < fields; ++column) {
        columns += (column == 0 ? "" : ", ") + table.quotedColumns[column];
    }
    return columns;
}

// A name that reaches the rowid and that no column has taken; empty when they all are.
std::string RowidNameAmong(const std::vector<std::string>& quotedColumns) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const std::string& column : quotedColumns) {
            taken = taken || UpperAscii(column) == UpperAscii(QuotedName(name));
        }
        if (!taken) {
            return name;
        }
    }
    return {};
}

}  // namespace

std::optional<std::string> PlacementSql(const Shell& shell, const std::wstring& resultPath,
                                        const std::vector<std::string>& tableNames,
                                        const std::map<std::string, long long>& rootPages,
                                        int lostColumns, const ModelRules* modelRules) {
    // One line per column of each table, led by the table's position: the column's position,
    // its name as an identifier (in hex, so that no name can break the lines apart), whether it
    // must have a value of its own (NOT NULL without a default), and whether it is the rowid
    // (the table's only key, an INTEGER one, and not DESC, which SQLite gives an index of its
    // own instead).
    std::string sql;
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        const std::string& name = tableNames[i];
        sql += "SELECT " + std::to_string(i) + ", cid, hex(printf('\"%w\"', name)),"
               " \"notnull\" AND dflt_value IS NULL AND pk = 0,"
               " " + IsRowidColumnSql("'" + name + "'", "") + " FROM pragma_table_info('" + name +
               "') ORDER BY cid;\n";
    }
    QueryResult result = Query(shell, resultPath, sql);
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    std::map<long long, TableShape> shapes;
    for (const std::string& line : result.lines) {
        std::vector<std::string> fields = SplitColumns(line);
        long long table = fields.size() == 5 ? ParseNumber(fields[0]) : -1;
        if (table < 0 || table >= static_cast<long long>(tableNames.size())) {
            continue;
        }
        TableShape& shape = shapes[table];
        shape.name = tableNames[table];
        int column = static_cast<int>(ParseNumber(fields[1]));
        if (column != shape.columnCount) {
            return std::nullopt;
        }
        ++shape.columnCount;
        shape.quotedColumns.push_back(FromHex(fields[2]));
        if (fields[3] == "1") {
            shape.fewestFields = column + 1;
        }
        if (fields[4] == "1") {
            shape.integerKeyColumn = column;
        }
    }

    std::vector<TableShape> tables;
    for (auto& [position, shape] : shapes) {
        if (shape.integerKeyColumn < 0) {
            shape.rowidName = RowidNameAmong(shape.quotedColumns);
        }
        // The key is always there: it comes from id, and no column added later can be a key.
        shape.fewestFields = std::max({shape.fewestFields, shape.integerKeyColumn + 1, 1});
        auto root = rootPages.find(shape.name);
        shape.rootPage = root == rootPages.end() ? 0 : root->second;
        tables.push_back(shape);
    }
    std::vector<long long> schemaRoots;
    for (const auto& [name, root] : rootPages) {
        schemaRoots.push_back(root);
    }
    return RehomeSql(tables, lostColumns, schemaRoots, modelRules);
}

namespace {

std::string NumberList(const std::vector<long long>& numbers) {
    std::string list;
    for (long long number : numbers) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    return list;
}

// The SQL that tells, per lost row, which of the candidate tables it fits. A row that fits
// exactly one table by its width goes there, as it always did; only a row that fits none so is
// a short row of the one table that takes it as such.
struct FitConditions {
    std::string exactFits = "0";
    std::string shortFits = "0";
    std::string exactTarget = "CASE WHEN 0 THEN NULL";
    std::string shortTarget = "CASE WHEN 0 THEN NULL";
    std::string keyFree;
    // Per table, whether a row fits it at all; and per tree, whether all its rows do.
    std::string fitsEach;
    std::string fitColumns;
    std::string allFitEach;
    std::string allFitCount = "0";
    std::string treeTarget = "CASE WHEN 0 THEN NULL";
};

FitConditions FitConditionsOf(const std::vector<const TableShape*>& candidates,
                              const std::vector<long long>& schemaRoots) {
    FitConditions fit;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const TableShape* table = candidates[i];
        std::string exact = FitsCondition(*table, schemaRoots, Fit::Exact);
        fit.exactFits += " + " + exact;
        fit.exactTarget += " WHEN " + exact + " THEN " + Quoted(table->name);
        std::string fitsAtAll = exact;
        if (FewestFields(*table) < table->columnCount) {
            std::string shorter = FitsCondition(*table, schemaRoots, Fit::Short);
            fit.shortFits += " + " + shorter;
            fit.shortTarget += " WHEN " + shorter + " THEN " + Quoted(table->name);
            fitsAtAll = "(" + exact + " OR " + shorter + ")";
        }
        const std::string column = "t" + std::to_string(i);
        fit.fitsEach += ", " + fitsAtAll + " AS " + column;
        fit.fitColumns += ", " + column;
        fit.allFitEach += ", min(" + column + ") AS " + column;
        fit.allFitCount += " + " + column;
        fit.treeTarget += " WHEN " + column + " THEN " + Quoted(table->name);
        std::string free = "1";
        if (table->integerKeyColumn >= 0 || !table->rowidName.empty()) {
            // The key must be free in the table, and among lost rows for the same key only the
            // first is taken.
            const std::string rowid =
                table->rowidName.empty() ? std::string("rowid") : table->rowidName;
            free = "f.id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM [" + table->name + "] WHERE " +
                   rowid + " = f.id) AND f.lf = (SELECT min(g.lf) FROM temp.kvx_fit g "
                   "WHERE g.fits = 1 AND g.target = f.target AND g.id = f.id)";
        }
        fit.keyFree += (fit.keyFree.empty() ? "" : " OR ") +
                       ("(f.target = " + Quoted(table->name) + " AND " + free + ")");
    }
    fit.exactTarget += " END";
    fit.shortTarget += " END";
    fit.treeTarget += " END";
    return fit;
}

// The lost rows a model's trial may place: none of freed pages, none the trial kept out.
std::string EligibleRows(const ModelRules* modelRules) {
    std::string eligible;
    if (modelRules != nullptr && !modelRules->freedPages.empty()) {
        eligible += " AND pgno NOT IN (" + NumberList(modelRules->freedPages) + ")";
    }
    if (modelRules != nullptr && !modelRules->keptRows.empty()) {
        eligible += " AND rowid NOT IN (" + NumberList(modelRules->keptRows) + ")";
    }
    return eligible.empty() ? eligible : " WHERE" + eligible.substr(4);
}

// Moves the rows temp.kvx_move names into their tables.
std::string MoveRowsSql(const std::vector<const TableShape*>& candidates, int lostColumns) {
    std::string sql;
    for (const TableShape* table : candidates) {
        std::string moving = " FROM lost_and_found WHERE rowid IN (SELECT lf FROM temp.kvx_move"
                             " WHERE target = " + Quoted(table->name) + ")";
        const bool keepsRowid = !table->rowidName.empty() &&
                                static_cast<int>(table->quotedColumns.size()) == table->columnCount;
        const std::string rowidColumn = keepsRowid ? table->rowidName + ", " : std::string();
        const std::string rowidValue = keepsRowid ? std::string("id, ") : std::string();
        if (table->columnCount <= lostColumns) {
            const std::string columns =
                keepsRowid ? " (" + rowidColumn + ColumnList(*table, table->columnCount) + ")" : "";
            sql += "INSERT INTO [" + table->name + "]" + columns + " SELECT " + rowidValue +
                   ValuesFor(*table, table->columnCount) + moving + " AND nfield = " +
                   std::to_string(table->columnCount) + ";\n";
        }
        // Rows with fewer fields name the columns they have; the others take their defaults.
        for (int fields = FewestFields(*table); fields < table->columnCount && fields <= lostColumns;
             ++fields) {
            sql += "INSERT INTO [" + table->name + "] (" + rowidColumn + ColumnList(*table, fields) +
                   ") SELECT " + rowidValue + ValuesFor(*table, fields) + moving + " AND nfield = " +
                   std::to_string(fields) + ";\n";
        }
    }
    return sql;
}

}  // namespace

std::string RehomeSql(const std::vector<TableShape>& tables, int lostColumns,
                      const std::vector<long long>& schemaRoots, const ModelRules* modelRules) {
    std::vector<const TableShape*> candidates;
    for (const TableShape& table : tables) {
        if (table.columnCount > 0 && FewestFields(table) <= lostColumns) {
            candidates.push_back(&table);
        }
    }
    if (candidates.empty()) {
        return {};
    }
    const FitConditions fit = FitConditionsOf(candidates, schemaRoots);
    const bool model = modelRules != nullptr;
    std::string sql = "BEGIN;\n";
    sql += "CREATE TEMP TABLE kvx_fit AS SELECT lf, id, rootpgno,"
           " exact = 1 OR (exact = 0 AND short = 1) AS fits,"
           " CASE WHEN exact = 1 THEN exactTarget ELSE shortTarget END AS target" +
           std::string(model ? fit.fitColumns : "") + " FROM (SELECT rowid AS lf, id, rootpgno, " +
           fit.exactFits + " AS exact, " + fit.shortFits + " AS short, " + fit.exactTarget +
           " AS exactTarget, " + fit.shortTarget + " AS shortTarget" +
           std::string(model ? fit.fitsEach : "") + " FROM lost_and_found" +
           EligibleRows(modelRules) + ");\n";
    if (model) {
        // Rows of index trees have no id and form trees of their own.
        sql += "CREATE TEMP TABLE kvx_tree AS SELECT root, " + fit.treeTarget +
               " AS target FROM (SELECT rootpgno AS root" + fit.allFitEach +
               " FROM temp.kvx_fit WHERE id IS NOT NULL AND rootpgno IS NOT NULL GROUP BY rootpgno)"
               " WHERE " + fit.allFitCount + " = 1;\n";
        sql += "UPDATE temp.kvx_fit SET fits = 1, target = (SELECT t.target FROM temp.kvx_tree t"
               " WHERE t.root = kvx_fit.rootpgno) WHERE id IS NOT NULL AND rootpgno IN"
               " (SELECT root FROM temp.kvx_tree);\n";
    }
    // Which of several lost rows with one key comes first is asked once per row: without an
    // index that is quadratic, minutes for a few ten thousand lost records.
    sql += "CREATE INDEX temp.kvx_fit_key ON kvx_fit(target, id, lf);\n";
    sql += "CREATE TEMP TABLE kvx_move AS SELECT f.lf AS lf, f.target AS target FROM temp.kvx_fit f"
           " WHERE f.fits = 1 AND (" + fit.keyFree + ");\n";
    if (model && !modelRules->trialReport.empty()) {
        return sql + modelRules->trialReport + "ROLLBACK;\n";
    }
    sql += MoveRowsSql(candidates, lostColumns);
    sql += "DELETE FROM lost_and_found WHERE rowid IN (SELECT lf FROM temp.kvx_move);\n";
    sql += "DROP TABLE temp.kvx_fit;\nDROP TABLE temp.kvx_move;\n";
    if (model) {
        sql += "DROP TABLE temp.kvx_tree;\n";
    }
    sql += "COMMIT;\n";
    return sql;
}

std::optional<int> LostColumns(const Shell& shell, const std::wstring& resultPath) {
    QueryResult columns =
        Query(shell, resultPath, "SELECT max(count(*) - 4, 0) FROM pragma_table_info('lost_and_found');");
    if (!columns.Succeeded() || columns.lines.size() != 1 || ParseNumber(columns.lines.front()) < 0) {
        return std::nullopt;
    }
    return static_cast<int>(ParseNumber(columns.lines.front()));
}


Settlement SettleLostRows(const Shell& shell, const std::wstring& resultPath,
                          std::set<std::string>& resultTables,
                          const std::vector<std::string>& tableNames,
                          const std::map<std::string, long long>& rootPages, Placement placement,
                          const ModelRules* modelRules) {
    if (PresentTables(resultTables, {kLostAndFound}).empty()) {
        return Settlement::Done;
    }
    std::optional<int> lostColumns = LostColumns(shell, resultPath);
    if (!lostColumns) {
        return Settlement::Failed;
    }
    if (placement == Placement::Allowed) {
        std::optional<std::string> place =
            PlacementSql(shell, resultPath, tableNames, rootPages, *lostColumns, modelRules);
        if (!place || (!place->empty() && !Execute(shell, resultPath, *place))) {
            return Settlement::Failed;
        }
    }
    // After placing, so that the entries of rows just placed are recognised too.
    std::optional<std::vector<IndexShape>> indexes = ReadIndexShapes(shell, resultPath, tableNames);
    if (!indexes) {
        return Settlement::Failed;
    }
    std::string dropEntries = RedundantIndexEntriesSql(*indexes, *lostColumns);
    if (!dropEntries.empty() && !Execute(shell, resultPath, dropEntries)) {
        return Settlement::Failed;
    }
    std::map<std::string, long long> left;
    if (!CountRows(shell, resultPath, {kLostAndFound}, left)) {
        return Settlement::Failed;
    }
    if (left[kLostAndFound] == 0) {
        if (!Execute(shell, resultPath, "DROP TABLE lost_and_found;")) {
            return Settlement::Failed;
        }
        resultTables.erase(HexOf(UpperAscii(kLostAndFound)));
    }
    return Settlement::Done;
}
