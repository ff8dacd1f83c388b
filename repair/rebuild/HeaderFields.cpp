#include "HeaderFields.h"

#include <vector>

#include "repair/shell/ShellQuery.h"

HeaderFields ReadHeaderFields(const Shell& shell, const std::wstring& databasePath) {
    HeaderFields fields;
    QueryResult result =
        Query(shell, databasePath,
              "SELECT 'header|' || u.user_version || '|' || a.application_id || '|' ||"
              " v.auto_vacuum FROM pragma_user_version AS u, pragma_application_id AS a,"
              " pragma_auto_vacuum AS v;\n");
    for (const std::string& line : result.lines) {
        std::vector<std::string> columns = SplitColumns(line);
        // Other output is passed over; with no matching line the fields keep their zeros.
        if (columns.size() != 4 || columns[0] != "header") {
            continue;
        }
        auto number = [](const std::string& column) {
            // Both ids are signed 32-bit numbers, so -1 is a value here, not ParseNumber's "none".
            bool negative = !column.empty() && column[0] == '-';
            // The sign is taken off before parsing and put back after: "-5" is parsed as 5 and
            // returned as -5, while text that is no number gives 0.
            long long magnitude = ParseNumber(negative ? column.substr(1) : column);
            return magnitude < 0 ? 0 : negative ? -magnitude : magnitude;
        };
        fields.userVersion = number(columns[1]);
        fields.applicationId = number(columns[2]);
        long long autoVacuum = ParseNumber(columns[3]);
        fields.autoVacuum = autoVacuum >= 0 && autoVacuum <= 2 ? static_cast<int>(autoVacuum) : 0;
    }
    return fields;
}

std::string FirstPageStatements(const HeaderFields& fields, const std::string& pinTable) {
    std::string statements = "PRAGMA page_size=8192; PRAGMA auto_vacuum=" +
                             std::to_string(fields.autoVacuum) +
                             "; PRAGMA encoding='UTF-8'; PRAGMA user_version=" +
                             std::to_string(fields.userVersion) + "; PRAGMA application_id=" +
                             std::to_string(fields.applicationId) + ";";
    if (!pinTable.empty()) {
        // The name goes in unquoted, so the caller must pass a plain identifier.
        statements += " CREATE TABLE " + pinTable + "(x);";
    }
    return statements;
}
