#include "PartialRows.h"

#include <set>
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
    std::map<std::vector<std::string>, std::vector<std::string>> rowsByColumns;
    for (const auto& [rowid, columns] : evidence.missingRows) {
        std::vector<std::string> supplied;
        std::string values = "(" + std::to_string(rowid);
        for (const auto& [column, literals] : columns) {
            const bool agreed = std::set<std::string>(literals.begin(), literals.end()).size() == 1;
            if (agreed && column.find('\0') == std::string::npos) {
                supplied.push_back(column);
                values += ", " + literals.front();
            }
        }
        rowsByColumns[supplied].push_back(values + ")");
    }
    std::string sql;
    for (const auto& [columns, rows] : rowsByColumns) {
        std::string head = "INSERT OR IGNORE INTO " + QuotedName(table) + " (rowid";
        for (const std::string& column : columns) {
            head += ", " + QuotedName(column);
        }
        head += ") VALUES ";
        for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
            sql += head;
            for (std::size_t i = first; i < rows.size() && i < first + kRowsPerStatement; ++i) {
                sql += (i == first ? "" : ", ") + rows[i];
            }
            sql += ";\nSELECT 'inserted', " + std::to_string(tablePosition) + ", changes();\n";
        }
    }
    return sql;
}
