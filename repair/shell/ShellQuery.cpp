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

std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> SplitColumns(const std::string& line) {
    std::vector<std::string> columns;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type bar = line.find('|', start);
        columns.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            return columns;
        }
        start = bar + 1;
    }
}

long long ParseNumber(const std::string& column) {
    std::string digits = column.size() > 1 && column[0] == '-' ? column.substr(1) : column;
    if (!IsDigits(digits) || digits.size() > 18) {
        return -1;
    }
    return std::stoll(column);
}

std::vector<std::string> QueryLines(const std::wstring& toolPath, const std::wstring& databasePath,
                                    const std::wstring& sql, Access access,
                                    const std::wstring& options) {
    return QueryLines(toolPath, databasePath, std::vector<std::wstring>{sql}, access, options);
}

std::vector<std::string> QueryLines(const std::wstring& toolPath, const std::wstring& databasePath,
                                    const std::vector<std::wstring>& statements, Access access,
                                    const std::wstring& options) {
    std::wstring arguments = L"-safe " + options +
                             (access == Access::ReadOnly ? L"-readonly " : L"") +
                             L"-batch -noheader -list -separator \"|\" \"" + databasePath + L"\"";
    for (const std::wstring& sql : statements) {
        arguments += L" \"" + sql + L"\"";
    }
    std::string output = RunAndCapture(toolPath, arguments);

    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

bool PassesQuickCheck(const std::wstring& toolPath, const std::wstring& databasePath) {
    return QueryLines(toolPath, databasePath, L"PRAGMA quick_check;", Access::Writable,
                      kMappedReading) == std::vector<std::string>{"ok"};
}

std::map<std::string, long long> CountRows(const std::wstring& toolPath,
                                           const std::wstring& databasePath,
                                           const std::vector<std::string>& tableNames) {
    // One shell run answers both questions: which tables exist, then one count per table, each
    // in an argument of its own. The shell stops at the first statement that fails, so a missing
    // table costs the counts after it; those few are asked again. Names read from the file are
    // compared in hex and never go into the SQL; only our own names do.
    std::vector<std::wstring> statements = {
        L"SELECT 'table:' || hex(upper(name)) FROM sqlite_schema WHERE type='table';"};
    for (const std::string& name : tableNames) {
        statements.push_back(
            winkit::FromUtf8("SELECT 'count:" + name + "|' || count(*) FROM [" + name + "];"));
    }

    std::map<std::string, long long> counts;
    std::vector<std::string> present;
    for (int attempt = 0; attempt < 2; ++attempt) {
        present.clear();
        for (const std::string& line : QueryLines(toolPath, databasePath, statements)) {
            if (line.rfind("table:", 0) == 0) {
                present.push_back(line.substr(6));
                continue;
            }
            std::string::size_type separator = line.rfind('|');
            if (line.rfind("count:", 0) != 0 || separator == std::string::npos) {
                continue;
            }
            std::string name = line.substr(6, separator - 6);
            std::string count = line.substr(separator + 1);
            if (IsDigits(count) &&
                std::find(tableNames.begin(), tableNames.end(), name) != tableNames.end()) {
                counts[name] = std::stoll(count);
            }
        }

        statements.resize(1);
        for (const std::string& name : tableNames) {
            bool exists =
                std::find(present.begin(), present.end(), Hex(Upper(name))) != present.end();
            if (exists && counts.count(name) == 0) {
                statements.push_back(winkit::FromUtf8("SELECT 'count:" + name + "|' || count(*) FROM [" +
                                                      name + "];"));
            }
        }
        if (statements.size() == 1) {
            break;
        }
    }
    return counts;
}
