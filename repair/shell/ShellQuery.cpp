#include "ShellQuery.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "repair/base/RepairMessages.h"

namespace {

constexpr char kTreeFindingsHead[] = "*** in database main ***";

std::vector<std::string> Lines(const std::string& output) {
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

Outcome ShellFailed(const ShellRun& run) {
    if (!run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(run.startError));
    }
    return Outcome::Fail(Failure::CheckFailed, run.FirstError());
}

}  // namespace

std::vector<std::vector<std::string>> TaggedRows(const QueryResult& result, const std::string& tag) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : result.lines) {
        std::vector<std::string> columns = SplitColumns(line);
        if (columns.size() > 1 && columns[0] == tag) {
            columns.erase(columns.begin());
            rows.push_back(columns);
        }
    }
    return rows;
}

TextEncoding ReportedEncoding(const QueryResult& result) {
    TextEncoding encoding = TextEncoding::Utf8;
    for (const std::vector<std::string>& row : TaggedRows(result, "encoding")) {
        encoding = EncodingNamed(row.front());
    }
    return encoding;
}

namespace {

// The shells a conversation keeps for a database: one that only reads, and one that may write,
// which fires none of the database's own triggers. Both read through the memory map, which
// changes how pages are read, never what they hold. A reading shell never creates a file that is
// not there, so a database that vanished fails its question as it would alone.
std::wstring SessionArguments(const std::wstring& databasePath, Access access) {
    return std::wstring(L"-safe -bail -batch ") + kMappedReading +
           (access == Access::ReadOnly ? L"-readonly " : L"-cmd \".dbconfig enable_trigger off\" ") +
           L"-noheader -list -separator \"|\" \"" + databasePath + L"\"";
}

bool SetsTolerantReading(const std::string& sql) { return sql.rfind(kTolerantSchemaSql, 0) == 0; }

}  // namespace

QueryResult Query(const Shell& shell, const std::wstring& databasePath, const std::string& sql,
                  Access access, const std::wstring& options) {
    const std::wstring arguments = L"-safe -bail -batch " + options +
                                   (access == Access::ReadOnly ? L"-readonly " : L"") +
                                   L"-noheader -list -separator \"|\" \"" + databasePath + L"\"";
    std::string output;
    QueryResult result;
    const Access sessionAccess = shell.IsPrivate(databasePath) ? Access::Writable : access;
    result.run = shell.Ask(arguments, SessionArguments(databasePath, sessionAccess),
                           sessionAccess == Access::Writable, SetsTolerantReading(sql), sql,
                           output);
    result.lines = Lines(output);
    return result;
}

bool Execute(const Shell& shell, const std::wstring& databasePath, const std::string& sql) {
    std::string output;
    // The database's own triggers must not fire on what the repair writes: they would change
    // rows and invent others.
    return shell
        .Ask(L"-safe -bail -batch -cmd \".dbconfig enable_trigger off\" \"" + databasePath + L"\"",
             SessionArguments(databasePath, Access::Writable), true, SetsTolerantReading(sql), sql,
             output)
        .Clean();
}

Outcome CheckHealth(const Shell& shell, const std::wstring& databasePath, bool wholeCheckFirst,
                    Health& health) {
    if (wholeCheckFirst) {
        // Stopped at its first finding: a damaged file is then judged by the quick check.
        QueryResult whole = Query(shell, databasePath, "PRAGMA integrity_check(1);",
                                  Access::Writable, kMappedReading);
        if (!whole.run.started) {
            return ShellFailed(whole.run);
        }
        if (whole.Succeeded() && whole.lines == std::vector<std::string>{"ok"}) {
            health = Health::Whole;
            return Outcome::Ok();
        }
        // A fault in a tree's pages is found by the step both checks share, which heads its
        // findings so: the quick check would report it too.
        if (whole.Succeeded() && !whole.lines.empty() && whole.lines[0] == kTreeFindingsHead) {
            health = Health::Damaged;
            return Outcome::Ok();
        }
    }
    QueryResult result =
        Query(shell, databasePath, "PRAGMA quick_check;", Access::Writable, kMappedReading);
    if (!result.run.started) {
        return ShellFailed(result.run);
    }
    // A file too damaged to open makes the shell fail rather than answer: damaged too.
    health = result.Succeeded() && result.lines == std::vector<std::string>{"ok"} ? Health::Healthy
                                                                                 : Health::Damaged;
    return Outcome::Ok();
}

Outcome ListTables(const Shell& shell, const std::wstring& databasePath,
                   std::set<std::string>& hexNames) {
    QueryResult result = Query(shell, databasePath,
                               "SELECT hex(upper(name)) FROM sqlite_schema WHERE type='table';");
    if (!result.Succeeded()) {
        return ShellFailed(result.run);
    }
    hexNames = std::set<std::string>(result.lines.begin(), result.lines.end());
    return Outcome::Ok();
}

Outcome CountRows(const Shell& shell, const std::wstring& databasePath,
                  const std::vector<std::string>& tableNames,
                  std::map<std::string, long long>& counts) {
    counts.clear();
    if (tableNames.empty()) {
        return Outcome::Ok();
    }
    std::string sql;
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        sql += "SELECT " + std::to_string(i) + ", count(*) FROM [" + tableNames[i] + "];\n";
    }
    QueryResult result = Query(shell, databasePath, sql);
    if (!result.Succeeded()) {
        return ShellFailed(result.run);
    }
    for (const std::string& line : result.lines) {
        std::vector<std::string> columns = SplitColumns(line);
        long long table = columns.size() == 2 ? ParseNumber(columns[0]) : -1;
        long long count = columns.size() == 2 ? ParseNumber(columns[1]) : -1;
        if (table >= 0 && table < static_cast<long long>(tableNames.size()) && count >= 0) {
            counts[tableNames[table]] = count;
        }
    }
    if (counts.size() != tableNames.size()) {
        return Outcome::Fail(Failure::CheckFailed, L"its rows could not be counted");
    }
    return Outcome::Ok();
}

std::vector<std::string> PresentTables(const std::set<std::string>& hexNames,
                                       const std::vector<std::string>& tableNames) {
    std::vector<std::string> present;
    for (const std::string& name : tableNames) {
        if (hexNames.count(HexOf(UpperAscii(name))) > 0) {
            present.push_back(name);
        }
    }
    return present;
}
