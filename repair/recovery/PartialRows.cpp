/*
 * Turns the missing rows of one table into INSERT statements, each followed by a SELECT that
 * reports how many rows it put in. Rows are first gathered in a map under their tag and supplied
 * columns, then written out group by group in batches. The text is only built here, not run.
 */
#include "PartialRows.h"

#include <map>
#include <vector>

#include "repair/shell/ShellQuery.h"

namespace {

// Rows per INSERT, well below any limit on the terms of one statement.
constexpr std::size_t kRowsPerStatement = 400;

}  // namespace

std::string PartialRowsSql(std::size_t tablePosition, const std::string& table,
                           const TableEvidence& evidence) {
    // Rows are grouped by the columns they supply, so that each statement names exactly those
    // and leaves the rest to their defaults.
    std::map<std::pair<std::string, std::vector<std::string>>, std::vector<std::string>> rowsByColumns;
    for (const PartialRow& row : evidence.missingRows) {
        if (row.key.empty()) {
            continue;
        }
        std::vector<std::string> supplied;
        std::string values;
        for (const auto& [column, literal] : row.key) {
            supplied.push_back(column);
            values += (values.empty() ? "(" : ", ") + literal;
        }
        for (const auto& [column, literal] : row.values) {
            supplied.push_back(column);
            values += ", " + literal;
        }
        // A whole row counts as restored even if it came from an older copy, so Whole() has to be
        // asked first.
        const char* kind = row.Whole() ? kRestoredTag : row.fromOlderCopy ? kOlderStateTag : kInsertedTag;
        rowsByColumns[{kind, supplied}].push_back(values + ")");
    }
    std::string sql;
    for (const auto& [shape, rows] : rowsByColumns) {
        const auto& [kind, columns] = shape;
        std::string head = "INSERT OR IGNORE INTO " + QuotedName(table) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            head += (i == 0 ? "" : ", ") + QuotedName(columns[i]);
        }
        head += ") VALUES ";
        // A group of 900 rows becomes three statements, of 400, 400 and 100 rows.
        for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
            sql += head;
            for (std::size_t i = first; i < rows.size() && i < first + kRowsPerStatement; ++i) {
                sql += (i == first ? "" : ", ") + rows[i];
            }
            // changes() tells only of the latest INSERT, so this has to follow each one directly;
            // rows that OR IGNORE skipped are not counted.
            sql += ";\nSELECT '" + kind + "', " +
                   std::to_string(tablePosition) + ", changes();\n";
        }
    }
    return sql;
}
