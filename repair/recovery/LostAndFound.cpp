#include "LostAndFound.h"

#include <optional>
#include <set>

#include "LostIndexEntries.h"
#include "repair/CollectionSchema.h"
#include "repair/shell/ShellQuery.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string FitsCondition(const TableShape& table, const std::vector<long long>& schemaRoots) {
    std::string condition = "id IS NOT NULL AND nfield = " + std::to_string(table.columnCount);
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

std::string ValuesFor(const TableShape& table) {
    std::string values;
    for (int column = 0; column < table.columnCount; ++column) {
        values += column == 0 ? "" : ", ";
        values += column == table.integerKeyColumn ? "id" : "c" + std::to_string(column);
    }
    return values;
}

std::optional<std::string> PlaceRowsSql(const Shell& shell, const std::wstring& fixedPath,
                                        const std::vector<std::string>& tableNames,
                                        const std::map<std::string, long long>& rootPages,
                                        int lostColumns) {
    // Per table, in one shell run: its position, its column count, and the position of the
    // INTEGER PRIMARY KEY when that is the only key. A missing table gives a count of 0.
    std::string sql;
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        const std::string& name = tableNames[i];
        sql += "SELECT " + std::to_string(i) + ", count(*), (SELECT cid FROM pragma_table_info('" +
               name + "') WHERE pk = 1 AND upper(type) = 'INTEGER' AND (SELECT count(*) FROM "
               "pragma_table_info('" + name + "') WHERE pk > 0) = 1) FROM pragma_table_info('" +
               name + "');\n";
    }
    QueryResult result = Query(shell, fixedPath, sql);
    if (!result.Succeeded()) {
        return std::nullopt;
    }
    std::vector<TableShape> shapes;
    for (const std::string& line : result.lines) {
        std::vector<std::string> fields = SplitColumns(line);
        long long table = fields.size() == 3 ? ParseNumber(fields[0]) : -1;
        if (table < 0 || table >= static_cast<long long>(tableNames.size())) {
            continue;
        }
        TableShape shape;
        shape.name = tableNames[table];
        shape.columnCount = static_cast<int>(ParseNumber(fields[1]));
        shape.integerKeyColumn = fields[2].empty() ? -1 : static_cast<int>(ParseNumber(fields[2]));
        auto root = rootPages.find(shape.name);
        shape.rootPage = root == rootPages.end() ? 0 : root->second;
        shapes.push_back(shape);
    }

    std::vector<long long> schemaRoots;
    for (const auto& [name, root] : rootPages) {
        schemaRoots.push_back(root);
    }
    return RehomeSql(shapes, lostColumns, schemaRoots);
}

}  // namespace

std::string RehomeSql(const std::vector<TableShape>& tables, int lostColumns,
                      const std::vector<long long>& schemaRoots) {
    std::vector<const TableShape*> candidates;
    for (const TableShape& table : tables) {
        if (table.columnCount > 0 && table.columnCount <= lostColumns) {
            candidates.push_back(&table);
        }
    }
    if (candidates.empty()) {
        return {};
    }

    std::string fitCount;
    std::string target = "CASE";
    std::string keyFree;
    for (const TableShape* table : candidates) {
        std::string fits = FitsCondition(*table, schemaRoots);
        fitCount += (fitCount.empty() ? "" : " + ") + fits;
        target += " WHEN " + fits + " THEN " + Quoted(table->name);
        std::string free = "1";
        if (table->integerKeyColumn >= 0) {
            // The key must be free in the table, and among lost rows for the same key only the
            // first is taken.
            free = "f.id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM [" + table->name +
                   "] WHERE rowid = f.id) AND f.lf = (SELECT min(g.lf) FROM temp.kvx_fit g "
                   "WHERE g.fits = 1 AND g.target = f.target AND g.id = f.id)";
        }
        keyFree += (keyFree.empty() ? "" : " OR ") +
                   ("(f.target = " + Quoted(table->name) + " AND " + free + ")");
    }
    target += " END";

    std::string sql = "BEGIN;\n";
    sql += "CREATE TEMP TABLE kvx_fit AS SELECT rowid AS lf, id, " + fitCount + " AS fits, " +
           target + " AS target FROM lost_and_found;\n";
    sql += "CREATE TEMP TABLE kvx_move AS SELECT f.lf AS lf, f.target AS target FROM temp.kvx_fit f"
           " WHERE f.fits = 1 AND (" + keyFree + ");\n";
    for (const TableShape* table : candidates) {
        sql += "INSERT INTO [" + table->name + "] SELECT " + ValuesFor(*table) +
               " FROM lost_and_found WHERE rowid IN (SELECT lf FROM temp.kvx_move WHERE target = " +
               Quoted(table->name) + ");\n";
    }
    sql += "DELETE FROM lost_and_found WHERE rowid IN (SELECT lf FROM temp.kvx_move);\n";
    sql += "DROP TABLE temp.kvx_fit;\nDROP TABLE temp.kvx_move;\nCOMMIT;\n";
    return sql;
}

std::map<std::string, long long> ReadRootPages(const Shell& shell,
                                               const std::wstring& databasePath) {
    std::map<std::string, long long> roots;
    QueryResult result =
        Query(shell, databasePath,
              "SELECT upper(name), rootpage FROM sqlite_schema WHERE type='table';",
              Access::Writable);
    if (!result.Succeeded()) {
        return roots;
    }
    for (const std::string& line : result.lines) {
        std::vector<std::string> fields = SplitColumns(line);
        if (fields.size() == 2 && ParseNumber(fields[1]) > 0) {
            roots[fields[0]] = ParseNumber(fields[1]);
        }
    }
    return roots;
}


Settlement SettleLostRows(const Shell& shell, const std::wstring& fixedPath,
                          const std::vector<std::string>& tableNames,
                          const std::map<std::string, long long>& rootPages, Placement placement) {
    std::set<std::string> tables;
    if (!ListTables(shell, fixedPath, tables)) {
        return Settlement::Failed;
    }
    if (PresentTables(tables, {kLostAndFound}).empty()) {
        return Settlement::Done;
    }
    QueryResult columns =
        Query(shell, fixedPath, "SELECT count(*) - 4 FROM pragma_table_info('lost_and_found');");
    if (!columns.Succeeded() || columns.lines.size() != 1) {
        return Settlement::Failed;
    }
    int lostColumns = static_cast<int>(ParseNumber(columns.lines.front()));

    if (placement == Placement::Allowed) {
        std::optional<std::string> place =
            PlaceRowsSql(shell, fixedPath, tableNames, rootPages, lostColumns);
        if (!place || (!place->empty() && !Execute(shell, fixedPath, *place))) {
            return Settlement::Failed;
        }
    }
    // After placing, so that the entries of rows just placed are recognised too.
    std::optional<std::vector<IndexShape>> indexes = ReadIndexShapes(shell, fixedPath, tableNames);
    if (!indexes) {
        return Settlement::Failed;
    }
    std::string dropEntries = RedundantIndexEntriesSql(*indexes, lostColumns);
    if (!dropEntries.empty() && !Execute(shell, fixedPath, dropEntries)) {
        return Settlement::Failed;
    }
    std::map<std::string, long long> left;
    if (!CountRows(shell, fixedPath, {kLostAndFound}, left)) {
        return Settlement::Failed;
    }
    if (left[kLostAndFound] == 0 && !Execute(shell, fixedPath, "DROP TABLE lost_and_found;")) {
        return Settlement::Failed;
    }
    return Settlement::Done;
}
