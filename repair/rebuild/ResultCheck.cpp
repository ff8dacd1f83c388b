#include "ResultCheck.h"

#include <set>
#include <vector>

#include "repair/CollectionSchema.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

namespace {

constexpr char kObjectsSql[] =
    "PRAGMA quick_check;\n"
    "SELECT 'object|' || type || '|' || hex(upper(name)) || '|' || hex(upper(tbl_name))"
    " FROM sqlite_schema WHERE type IN ('table', 'index');\n"
    "SELECT 'object|column|' || hex(upper(m.name)) || '|' || hex(upper(c.name))"
    " FROM sqlite_schema AS m, pragma_table_info(m.name) AS c"
    " WHERE m.type = 'table' AND upper(m.name) LIKE 'KORVANEL!_%' ESCAPE '!';\n";

bool CanHold(const CatalogueIndex& index, const std::set<std::string>& tables,
             const std::set<std::pair<std::string, std::string>>& columns) {
    if (tables.count(HexOf(index.table)) == 0) {
        return false;
    }
    for (const std::string& column : index.columns) {
        if (columns.count({HexOf(index.table), HexOf(column)}) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

Outcome CheckRebuiltFile(const Shell& shell, const std::wstring& path, RebuiltContents& contents) {
    QueryResult result = Query(shell, path, kObjectsSql, Access::ReadOnly, kMappedReading);
    if (!result.run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(result.run.startError));
    }
    if (!result.Succeeded()) {
        return Outcome::Fail(Failure::CheckFailed, result.run.FirstError());
    }
    std::set<std::string> tables;
    std::set<std::pair<std::string, std::string>> indexes;
    std::set<std::pair<std::string, std::string>> columns;
    bool quickCheckOk = false;
    for (const std::string& line : result.lines) {
        std::vector<std::string> fields = SplitColumns(line);
        if (fields.size() != 4 || fields[0] != "object") {
            if (line != "ok") {
                return Outcome::Fail(Failure::CheckFailed, winkit::FromUtf8(line));
            }
            quickCheckOk = true;
            continue;
        }
        if (fields[1] == "table") {
            tables.insert(fields[2]);
        } else if (fields[1] == "index") {
            indexes.insert({fields[2], fields[3]});
        } else {
            columns.insert({fields[2], fields[3]});
        }
    }
    if (!quickCheckOk) {
        return Outcome::Fail(Failure::CheckFailed, L"its integrity check gave no answer");
    }
    std::vector<std::string> present = PresentTables(tables, kCollectionTables);
    bool hasLostRows = !PresentTables(tables, {kLostAndFound}).empty();
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        if (CanHold(index, tables, columns) &&
            indexes.count({HexOf(index.name), HexOf(index.table)}) == 0) {
            return Outcome::Fail(Failure::CheckFailed, L"the index " +
                                                           winkit::FromUtf8(index.name) +
                                                           L" is missing");
        }
    }
    std::vector<std::string> counted = present;
    if (hasLostRows) {
        counted.push_back(kLostAndFound);
    }
    std::map<std::string, long long> counts;
    if (Outcome counting = CountRows(shell, path, counted, counts); !counting) {
        return counting;
    }
    contents.lostRows = hasLostRows ? counts[kLostAndFound] : 0;
    counts.erase(kLostAndFound);
    contents.counts = counts;
    return present.empty() ? Outcome::Fail(Failure::NothingRecovered) : Outcome::Ok();
}

Outcome CheckResult(const Shell& shell, const std::wstring& path, const ExportPlan& plan,
                    RebuiltContents& contents, std::vector<UnsafeDefinition>& definitions) {
    definitions = plan.unsafeDefinitions;
    Outcome checked = CheckRebuiltFile(shell, path, contents);
    if (checked || checked.failure() == Failure::NothingRecovered) {
        if (Outcome matches = CheckResultMatches(shell, path, plan.exported, plan.kind); !matches) {
            checked = matches;
        }
    }
    std::set<std::string> builtTables;
    if (checked && !definitions.empty() && ListTables(shell, path, builtTables)) {
        ForgetTablesNotBuilt(definitions, builtTables);
    }
    return checked;
}
