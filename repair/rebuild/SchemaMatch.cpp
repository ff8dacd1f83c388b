/*
 * Compares a rebuilt file's schema and row counts with those of the copy it was exported from.
 * ReadExportedSchema takes the picture before the export and CheckResultMatches holds the result
 * against it afterwards. Both go through DefinedEntries, CountSql and ReadCounts, so the two sides
 * are written in the same form and can be compared as plain keys. A change to how one side is
 * built must therefore reach the other.
 */
#include "SchemaMatch.h"

#include <vector>

#include "RebuildScript.h"
#include "repair/base/CollectionSchema.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The entries with a definition, SQLite's own tables left out.
std::vector<SchemaEntryKey> DefinedEntries(const StoredSchema& schema) {
    std::vector<SchemaEntryKey> entries;
    for (const StoredEntry& entry : schema.entries) {
        // Automatic indexes have no text and so no definition to compare.
        if (entry.sql && !IsSqliteOwnName(entry.name)) {
            entries.emplace_back(entry.type, entry.name, StoredDefinitionText(*entry.sql));
        }
    }
    return entries;
}

// The 13 characters are the length of "CREATE TABLE ". A virtual table's text starts with CREATE
// VIRTUAL TABLE and fails the test, so its rows are not counted. The test needs the single spacing
// that StoredDefinitionText gives.
bool IsOrdinaryTable(const SchemaEntryKey& entry) {
    return std::get<0>(entry) == "table" &&
           UpperAscii(std::get<2>(entry).substr(0, 13)) == "CREATE TABLE ";
}

std::string CountSql(const std::vector<SchemaEntryKey>& entries) {
    std::string sql;
    for (const SchemaEntryKey& entry : entries) {
        const std::string& name = std::get<1>(entry);
        if (IsOrdinaryTable(entry) && name.find('\0') == std::string::npos) {
            // The name comes back in hex, so quotes, separators or line breaks in it cannot upset
            // the reading of the output.
            sql += "SELECT 'count', '" + HexOf(name) + "', count(*) FROM " + QuotedName(name) +
                   ";\n";
        }
    }
    return sql;
}

std::map<std::string, long long> ReadCounts(const QueryResult& result) {
    std::map<std::string, long long> counts;
    for (const std::vector<std::string>& row : TaggedRows(result, "count")) {
        // Rows of another form are passed over, so a table whose count did not arrive is absent
        // from the map instead of standing there with 0.
        if (row.size() == 2 && IsHex(row[0])) {
            counts[FromHex(row[0])] = ParseNumber(row[1]);
        }
    }
    return counts;
}

// The catalogue's indexes exactly as the rebuild's trailer creates them.
std::set<SchemaEntryKey> TrailerIndexes() {
    std::set<SchemaEntryKey> indexes;
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        // Type, name and text are compared together, so an index with a catalogue name but another
        // definition does not pass as the trailer's.
        indexes.emplace("index", index.name, TrailerIndexStatement(index.name));
    }
    return indexes;
}

std::wstring Described(const SchemaEntryKey& entry) {
    return winkit::FromUtf8(std::get<0>(entry) + " " + std::get<1>(entry));
}

Outcome Mismatch(const std::wstring& what) { return Outcome::Fail(Failure::CheckFailed, what); }

}  // namespace

// "create temp table if not exists notes(id)" becomes "CREATE TABLE notes(id)": the leading
// keywords are put in upper case, TEMP and IF NOT EXISTS are dropped, and the text from the name
// on is copied as it stands. A text that does not follow this pattern comes back unchanged.
std::string StoredDefinitionText(const std::string& text) {
    std::size_t at = 0;
    std::string canonical;
    // Gives the next run of ASCII letters in upper case, and its end in a separate variable, so a
    // caller can look ahead without moving on. The word is empty where something else comes first,
    // such as a quote or a comment.
    auto nextWord = [&](std::size_t from, std::size_t& end) {
        std::size_t start = from;
        while (start < text.size() && IsSpace(text[start])) {
            ++start;
        }
        end = start;
        while (end < text.size() &&
               ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z'))) {
            ++end;
        }
        return UpperAscii(text.substr(start, end - start));
    };
    std::size_t end = 0;
    if (nextWord(at, end) != "CREATE") {
        return text;
    }
    canonical = "CREATE";
    at = end;
    // Three words are enough for TEMP, then UNIQUE or VIRTUAL, then the kind of object.
    for (int words = 0; words < 3; ++words) {
        std::string word = nextWord(at, end);
        if (word == "TEMP" || word == "TEMPORARY") {
            at = end;
            continue;
        }
        canonical += " " + word;
        at = end;
        if (word == "TABLE" || word == "INDEX" || word == "VIEW" || word == "TRIGGER") {
            std::size_t ifEnd = 0, notEnd = 0, existsEnd = 0;
            // The position moves only when all three words are there. For a table named if_x the
            // first word reads as IF, but NOT does not follow, and the name stays whole.
            if (nextWord(at, ifEnd) == "IF" && nextWord(ifEnd, notEnd) == "NOT" &&
                nextWord(notEnd, existsEnd) == "EXISTS") {
                at = existsEnd;
            }
            while (at < text.size() && IsSpace(text[at])) {
                ++at;
            }
            return canonical + " " + text.substr(at);
        }
    }
    return text;
}

Outcome ReadExportedSchema(const Shell& shell, const std::wstring& databasePath,
                           const StoredSchema& schema, bool countRows, ExportedSchema& exported) {
    exported.readable = schema.whole;
    const std::vector<SchemaEntryKey> entries = DefinedEntries(schema);
    exported.entries = std::set<SchemaEntryKey>(entries.begin(), entries.end());
    exported.rowCounts.clear();
    // Without an ordinary table there is nothing to ask, and the shell is not run.
    if (countRows && !CountSql(entries).empty()) {
        QueryResult counted = Query(shell, databasePath, CountSql(entries), Access::ReadOnly,
                                    kMappedReading);
        if (!counted.run.started) {
            return Outcome::Fail(Failure::CannotStart, NotStartedDetail(counted.run.startError));
        }
        exported.rowCounts = ReadCounts(counted);
    }
    return Outcome::Ok();
}

// Looks for entries too many first, after either kind of export, and for missing entries and rows
// only after a dump.
Outcome CheckResultMatches(const Shell& shell, const std::wstring& resultPath,
                           const ExportedSchema& exported, ExportKind kind) {
    if (!exported.readable) {
        return Outcome::Ok();
    }
    StoredSchema schema;
    if (Outcome read = ReadStoredSchema(shell, resultPath, schema, Access::ReadOnly); !read) {
        return read;
    }
    if (!schema.whole) {
        return Mismatch(schema.whyNotWhole);
    }
    const std::vector<SchemaEntryKey> entries = DefinedEntries(schema);
    const std::set<SchemaEntryKey> trailerIndexes = TrailerIndexes();
    std::set<std::string> exportedNames;
    for (const SchemaEntryKey& entry : exported.entries) {
        exportedNames.insert(UpperAscii(std::get<1>(entry)));
    }
    for (const SchemaEntryKey& entry : entries) {
        // The exception covers a table whose name begins with the lost-and-found name, and only if
        // the export had no table so named. Otherwise a collection's own table of that name could
        // come back with another definition unnoticed.
        const bool recoveryTable = kind == ExportKind::Recover && std::get<0>(entry) == "table" &&
                                   std::get<1>(entry).rfind(kLostAndFound, 0) == 0 &&
                                   exportedNames.count(UpperAscii(std::get<1>(entry))) == 0;
        if (exported.entries.count(entry) == 0 && trailerIndexes.count(entry) == 0 &&
            !recoveryTable) {
            return Mismatch(L"it holds the " + Described(entry) +
                            L", which the collection does not define so");
        }
    }
    // A recovery may have to leave entries and rows behind, so a lack of them is no mismatch.
    if (kind != ExportKind::Dump) {
        return Outcome::Ok();
    }
    const std::set<SchemaEntryKey> present(entries.begin(), entries.end());
    for (const SchemaEntryKey& entry : exported.entries) {
        if (present.count(entry) == 0) {
            return Mismatch(L"the " + Described(entry) + L" is missing");
        }
    }
    // Empty when no counting was asked for, or when there was no ordinary table to count.
    if (exported.rowCounts.empty()) {
        return Outcome::Ok();
    }
    QueryResult counted = Query(shell, resultPath, CountSql(entries), Access::ReadOnly,
                                kMappedReading);
    if (!counted.Succeeded()) {
        return Mismatch(counted.run.FirstError());
    }
    const std::map<std::string, long long> counts = ReadCounts(counted);
    for (const auto& [table, rows] : exported.rowCounts) {
        auto found = counts.find(table);
        // A table without a count is taken as holding 0 rows. With 120 rows exported, 118 held
        // gives ExportShort, while 121 gives CheckFailed, since no export that merely stopped
        // early adds rows.
        if (found == counts.end() || found->second != rows) {
            const long long held = found == counts.end() ? 0 : found->second;
            return Outcome::Fail(held < rows ? Failure::ExportShort : Failure::CheckFailed,
                                 L"the table " + winkit::FromUtf8(table) + L" holds " +
                                     std::to_wstring(held) + L" rows instead of " +
                                     std::to_wstring(rows));
        }
    }
    return Outcome::Ok();
}
