/*
 * Decides whether a rebuilt file is acceptable and counts what it holds. CheckRebuiltFile asks for
 * the quick check and the object names in one query, looks for the catalogue indexes the file can
 * hold, then counts rows of the collection's tables and of lost_and_found. A file with none of the
 * collection's tables ends as NothingRecovered, with its other tables counted for the caller.
 * CheckResult compares the file with the export plan only after one of these two endings. Object
 * names cross the shell's text output as hex, so a separator or line end inside a name cannot
 * split a row.
 */
#include "ResultCheck.h"

#include <optional>
#include <set>
#include <vector>

#include "repair/base/CollectionSchema.h"
#include "repair/base/RepairMessages.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

namespace {

// The object rows have four fields: the tag, the type and two names. Upper-casing before hex makes
// later lookups ignore ASCII case, as SQLite does for names.
const std::string kObjectsSql =
    "PRAGMA quick_check;\n"
    "SELECT 'object|' || type || '|' || hex(upper(name)) || '|' || hex(upper(tbl_name))"
    " FROM sqlite_schema WHERE type IN ('table', 'index');\n" +
    CatalogueColumnsSql("'object', 'column'");

// The first table of a file that fails its own integrity check: where SQLite's words about the
// whole file say nothing, its name at least does. Empty where none can be named.
std::string DamagedTable(const Shell& shell, const std::wstring& path) {
    // Each table costs a query of its own, so the search is capped; damage beyond the first 50
    // names leaves the answer empty.
    constexpr std::size_t kMostTables = 50;
    // The escape makes the underscore literal. Unescaped it matches any character, and a user's
    // table called sqlitex would be left out.
    QueryResult names = Query(shell, path,
                              "SELECT hex(name) FROM sqlite_schema WHERE type = 'table'"
                              " AND name NOT LIKE 'sqlite!_%' ESCAPE '!';");
    // A failed listing ends the loop before its first pass, and the answer is empty.
    for (std::size_t i = 0; names.Succeeded() && i < names.lines.size() && i < kMostTables; ++i) {
        if (!IsHex(names.lines[i])) {
            continue;
        }
        const std::string name = FromHex(names.lines[i]);
        // Only a single line "ok" counts as sound. A query that fails also names the table, since
        // it could not be read through.
        QueryResult checked = Query(shell, path, "PRAGMA integrity_check(" + QuotedName(name) + ");");
        if (!checked.Succeeded() || checked.lines != std::vector<std::string>{"ok"}) {
            return name;
        }
    }
    return {};
}

// Swaps the given words for a table's name only if they say nothing and a damaged table is found;
// otherwise they go out unchanged. The extra queries therefore run only for a file that has
// already failed.
Outcome CheckFailedWith(const Shell& shell, const std::wstring& path, const std::wstring& words) {
    if (SaysNothing(words)) {
        const std::string table = DamagedTable(shell, path);
        if (!table.empty()) {
            return Outcome::Fail(Failure::CheckFailed,
                                 winkit::FormatWide(kDamagedObjectFormat, winkit::FromUtf8(table).c_str()));
        }
    }
    return Outcome::Fail(Failure::CheckFailed, words);
}

// Rows of every ordinary table but the collection's and lost_and_found, by name.
Outcome CountOtherRows(const Shell& shell, const std::wstring& path,
                       std::map<std::string, long long>& tables) {
    QueryResult names = Query(shell, path,
                              "SELECT hex(name) FROM pragma_table_list WHERE schema = 'main' AND"
                              " type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!';");
    if (!names.Succeeded()) {
        return Outcome::Fail(Failure::CheckFailed, names.run.FirstError());
    }
    std::string sql;
    std::vector<std::string> counted;
    for (const std::string& hex : names.lines) {
        const std::string name = IsHex(hex) ? FromHex(hex) : std::string();
        const std::string upper = UpperAscii(name);
        bool ours = upper == UpperAscii(kLostAndFound);
        // These entries are compared as they stand with an upper-case name, so they must be upper
        // case themselves.
        for (const std::string& table : kCollectionTables) {
            ours = ours || upper == table;
        }
        if (!name.empty() && !ours) {
            // The answer carries the position in counted instead of the name: a row tagged rows
            // with 1 and 42 gives counted[1] 42 rows.
            sql += "SELECT 'rows', " + std::to_string(counted.size()) + ", count(*) FROM " +
                   QuotedName(name) + ";\n";
            counted.push_back(name);
        }
    }
    tables.clear();
    if (sql.empty()) {
        return Outcome::Ok();
    }
    QueryResult result = Query(shell, path, sql);
    if (!result.Succeeded()) {
        return Outcome::Fail(Failure::CheckFailed, result.run.FirstError());
    }
    for (const std::vector<std::string>& row : TaggedRows(result, "rows")) {
        // A row of the wrong size becomes -1 and is skipped, and the position is checked against
        // both bounds before it indexes counted.
        const long long at = row.size() == 2 ? ParseNumber(row[0]) : -1;
        if (at >= 0 && at < static_cast<long long>(counted.size()) && ParseNumber(row[1]) >= 0) {
            tables[counted[at]] = ParseNumber(row[1]);
        }
    }
    return Outcome::Ok();
}

// Of lost_and_found, the entries of index trees: recovery gives a row of a table its rowid, and
// an index entry none. They repeat values of rows and are no rows themselves.
Outcome CountLostIndexEntries(const Shell& shell, const std::wstring& path, long long& entries) {
    QueryResult counted = Query(shell, path,
                                "SELECT 'entries', count(*) FROM " + QuotedName(kLostAndFound) +
                                    " WHERE id IS NULL;\n");
    const std::vector<std::vector<std::string>> rows = TaggedRows(counted, "entries");
    // Anything but one row with one non-negative number is a failure, not zero, because the caller
    // subtracts this count from the lost rows.
    if (!counted.Succeeded() || rows.size() != 1 || rows[0].size() != 1 ||
        ParseNumber(rows[0][0]) < 0) {
        return Outcome::Fail(Failure::CheckFailed, counted.run.FirstError());
    }
    entries = ParseNumber(rows[0][0]);
    return Outcome::Ok();
}

// What the check's first question found: the quick check's word and the file's objects, all
// names as HexOf their upper-case form.
struct ResultObjects {
    bool quickCheckOk = false;
    std::optional<std::string> finding;  // the quick check's first finding, where it had one
    std::set<std::string> tables;
    std::set<std::pair<std::string, std::string>> indexes;  // (index, table)
    std::set<std::pair<std::string, std::string>> columns;  // (table, column)
};

// Sorts the object rows into the sets and takes any other line as the quick check's. A line other
// than "ok" ends the reading at once, so with a finding set the sets may be incomplete and must
// not be used.
ResultObjects ReadObjects(const QueryResult& result) {
    ResultObjects objects;
    for (std::size_t i = 0; i < result.lines.size(); ++i) {
        const std::string& line = result.lines[i];
        std::vector<std::string> fields = SplitColumns(line);
        if (fields.size() != 4 || fields[0] != "object") {
            if (line != "ok") {
                // Some checks name the object on one line and what is wrong on the next.
                const bool goesOn = !line.empty() && line.back() == ':' && i + 1 < result.lines.size();
                // The line "a:" followed by "b" becomes "a: b".
                objects.finding = goesOn ? line + " " + result.lines[i + 1] : line;
                return objects;
            }
            objects.quickCheckOk = true;
            continue;
        }
        if (fields[1] == "table") {
            objects.tables.insert(fields[2]);
        } else if (fields[1] == "index") {
            objects.indexes.insert({fields[2], fields[3]});
        } else {
            objects.columns.insert({fields[2], fields[3]});
        }
    }
    return objects;
}

// Rows of the collection's tables and of lost_and_found, apart from the index entries there.
Outcome CountCollectionRows(const Shell& shell, const std::wstring& path,
                            const std::vector<std::string>& present, bool hasLostRows,
                            RebuiltContents& contents) {
    std::vector<std::string> counted = present;
    if (hasLostRows) {
        counted.push_back(kLostAndFound);
    }
    std::map<std::string, long long> counts;
    if (Outcome counting = CountRows(shell, path, counted, counts); !counting) {
        return counting;
    }
    // With 12 rows in lost_and_found, 5 of them without an id, lostRows ends as 7 and
    // lostIndexEntries as 5.
    contents.lostRows = hasLostRows ? counts[kLostAndFound] : 0;
    if (hasLostRows) {
        if (Outcome counting = CountLostIndexEntries(shell, path, contents.lostIndexEntries);
            !counting) {
            return counting;
        }
        contents.lostRows -= contents.lostIndexEntries;
    }
    // Keeps contents.counts to the collection's own tables; the lost rows are reported apart.
    counts.erase(kLostAndFound);
    contents.counts = counts;
    return Outcome::Ok();
}

}  // namespace

Outcome CheckRebuiltFile(const Shell& shell, const std::wstring& path, RebuiltContents& contents) {
    QueryResult result = Query(shell, path, kObjectsSql, Access::ReadOnly, kMappedReading);
    // A shell that never started says nothing about the file, so this must not be reported as a
    // failed check.
    if (!result.run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(result.run.startError));
    }
    if (!result.Succeeded()) {
        return CheckFailedWith(shell, path, result.run.FirstError());
    }
    const ResultObjects objects = ReadObjects(result);
    if (objects.finding) {
        return CheckFailedWith(shell, path, ShellMessage(*objects.finding));
    }
    // Reached when the query succeeded but printed neither "ok" nor a finding; silence does not
    // pass.
    if (!objects.quickCheckOk) {
        return Outcome::Fail(Failure::CheckFailed, L"its integrity check gave no answer");
    }
    // The rebuild tolerates index statements that fail for a missing table or column, so an index
    // is demanded only where the file can hold it. The pair must match: the same index name on
    // another table counts as missing.
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        if (CanHoldIndex(index, objects.tables, objects.columns) &&
            objects.indexes.count({HexOf(index.name), HexOf(index.table)}) == 0) {
            return Outcome::Fail(Failure::CheckFailed, L"the index " +
                                                           winkit::FromUtf8(index.name) +
                                                           L" is missing");
        }
    }
    const std::vector<std::string> present = PresentTables(objects.tables, kCollectionTables);
    const bool hasLostRows = !PresentTables(objects.tables, {kLostAndFound}).empty();
    // Runs even when present is empty, so that the lost rows are filled in before NothingRecovered
    // is returned.
    if (Outcome counted = CountCollectionRows(shell, path, present, hasLostRows, contents);
        !counted) {
        return counted;
    }
    if (!present.empty()) {
        return Outcome::Ok();
    }
    if (Outcome counting = CountOtherRows(shell, path, contents.otherTables); !counting) {
        return counting;
    }
    return Outcome::Fail(Failure::NothingRecovered);
}

Outcome CheckResult(const Shell& shell, const std::wstring& path, const ExportPlan& plan,
                    RebuiltContents& contents, std::vector<UnsafeDefinition>& definitions) {
    // Set before any check, so the caller has the plan's list even when the outcome is a failure.
    definitions = plan.unsafeDefinitions;
    Outcome checked = CheckRebuiltFile(shell, path, contents);
    // NothingRecovered is compared with the export too, and a mismatch replaces it as the outcome.
    if (checked || checked.failure() == Failure::NothingRecovered) {
        if (Outcome matches = CheckResultMatches(shell, path, plan.exported, plan.kind); !matches) {
            checked = matches;
        }
    }
    std::set<std::string> builtTables;
    // Only for a file that passed. If the tables cannot be listed, the definitions stay as planned
    // and the outcome is unchanged.
    if (checked && !definitions.empty() && ListTables(shell, path, builtTables)) {
        ForgetTablesNotBuilt(definitions, builtTables);
    }
    return checked;
}
