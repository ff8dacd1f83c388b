/*
 * Puts SQL to the command-line shell and turns its printed text into lines, a verdict or row
 * counts. Both PassesQuickCheck and CountRows go through QueryLines, which builds the command line
 * and splits the captured output. CountRows asks twice: first which tables exist, then for the
 * counts of those alone.
 */
#include "ShellQuery.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ToolRunner.h"
#include "winkit/WideString.h"

namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> QueryLines(const std::wstring& toolPath, const std::wstring& databasePath,
                                    const std::wstring& sql, Access access) {
    // The path and the SQL stand in double quotes with no escaping, so neither may hold a double
    // quote; CountRows keeps to this with single quotes and square brackets.
    std::wstring arguments = std::wstring(L"-safe ") +
                             (access == Access::ReadOnly ? L"-readonly " : L"") +
                             L"-batch -noheader -list -separator \"|\" \"" + databasePath +
                             L"\" \"" + sql + L"\"";
    std::string output = RunAndCapture(toolPath, arguments);

    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    // No output gives an empty list, and a final line break adds no empty line; blank lines in
    // between are kept.
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// True only where the whole output is the single line "ok": no output or one further line counts
// as failure.
bool PassesQuickCheck(const std::wstring& toolPath, const std::wstring& databasePath) {
    return QueryLines(toolPath, databasePath, L"PRAGMA quick_check;", Access::Writable) ==
           std::vector<std::string>{"ok"};
}

std::map<std::string, long long> CountRows(const std::wstring& toolPath,
                                           const std::wstring& databasePath,
                                           const std::vector<std::string>& tableNames) {
    std::map<std::string, long long> counts;
    std::vector<std::string> present;
    for (const std::string& line : QueryLines(
             toolPath, databasePath, L"SELECT upper(name) FROM sqlite_schema WHERE type='table';")) {
        present.push_back(line);
    }

    // Only our own table names go into the SQL; names read from the file never do.
    std::string sql;
    for (const std::string& name : tableNames) {
        // One missing table would make the whole UNION ALL fail, so it is left out here and has no
        // entry in the result, rather than a zero.
        if (std::find(present.begin(), present.end(), Upper(name)) == present.end()) {
            continue;
        }
        sql += sql.empty() ? "" : " UNION ALL ";
        sql += "SELECT '" + name + "', count(*) FROM [" + name + "]";
    }
    if (sql.empty()) {
        return counts;
    }

    for (const std::string& line :
         QueryLines(toolPath, databasePath, winkit::FromUtf8(sql + ";"))) {
        std::string::size_type separator = line.rfind('|');
        if (separator == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, separator);
        std::string count = line.substr(separator + 1);
        // A line such as KORVANEL_RECORDS|12 passes; text that does not end in a number or names
        // no requested table is dropped.
        if (IsDigits(count) &&
            std::find(tableNames.begin(), tableNames.end(), name) != tableNames.end()) {
            counts[name] = std::stoll(count);
        }
    }
    return counts;
}
