#include "SafeDefinitions.h"

#include <algorithm>

#include "StatementText.h"
#include "repair/shell/ShellQuery.h"

namespace {

long long CharactersIn(const std::string& utf8, std::size_t bytes) {
    long long characters = 0;
    for (std::size_t i = 0; i < bytes && i < utf8.size(); ++i) {
        characters += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
    }
    return characters;
}

}  // namespace

Outcome MakeDefinitionsSafe(const Shell& shell, const std::wstring& databasePath,
                            std::vector<UnsafeDefinition>& changed) {
    changed.clear();
    QueryResult result = Query(
        shell, databasePath,
        std::string(kTolerantSchemaSql) + kEncodingSql +
            "SELECT 'entry', rowid, hex(type), hex(name), hex(sql) FROM sqlite_schema"
            " WHERE sql IS NOT NULL;\n",
        Access::Writable);
    if (!result.run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(result.run.startError));
    }
    // Definitions that could not be read cannot be told safe: a healthy file whose schema the
    // shell failed to read (it crashed, say) must not go on to a dump of texts nobody looked at.
    if (!result.Succeeded()) {
        return Outcome::Fail(Failure::ExportFailed, result.run.FirstError());
    }
    const TextEncoding encoding = ReportedEncoding(result);
    std::string changes;
    for (const std::vector<std::string>& row : TaggedRows(result, "entry")) {
        if (row.size() != 4 || !IsHex(row[1]) || !IsHex(row[2]) || !IsHex(row[3])) {
            continue;
        }
        const long long rowid = ParseNumber(row[0]);
        const std::string type = Utf8FromStored(FromHex(row[1]), encoding);
        const std::string text = Utf8FromStored(FromHex(row[3]), encoding);
        std::size_t ownLength = 0;
        StatementShape shape = ReadStatementShape(text, &ownLength);
        if (rowid <= 0 || shape == StatementShape::One || shape == StatementShape::Empty) {
            continue;
        }
        UnsafeDefinition entry{type, Utf8FromStored(FromHex(row[2]), encoding), false};
        entry.keptDefinition =
            shape == StatementShape::OneThenMore && (type == "table" || type == "index");
        // Counted in characters, which substr() counts in every encoding.
        changes += entry.keptDefinition
                       ? "UPDATE sqlite_schema SET sql = substr(sql, 1, " +
                             std::to_string(CharactersIn(text, ownLength)) +
                             ") WHERE rowid = " + std::to_string(rowid) + ";\n"
                       : "DELETE FROM sqlite_schema WHERE rowid = " + std::to_string(rowid) + ";\n";
        changed.push_back(entry);
    }
    if (changes.empty()) {
        return Outcome::Ok();
    }
    if (!Execute(shell, databasePath,
                 std::string(kTolerantSchemaSql) + "BEGIN;\n" + changes + "COMMIT;\n")) {
        return Outcome::Fail(Failure::UnsafeDefinitions);
    }
    return Outcome::Ok();
}

void ForgetTablesNotBuilt(std::vector<UnsafeDefinition>& changed,
                          const std::set<std::string>& tableHexNames) {
    std::vector<UnsafeDefinition> kept;
    for (const UnsafeDefinition& entry : changed) {
        std::string upper = entry.name;
        for (char& c : upper) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (entry.type != "table" || !entry.keptDefinition ||
            tableHexNames.count(HexOf(upper)) > 0) {
            kept.push_back(entry);
        }
    }
    changed = kept;
}

void ForgetTablesDefinedElsewhere(std::vector<UnsafeDefinition>& changed,
                                  const std::vector<std::string>& tables) {
    std::vector<UnsafeDefinition> kept;
    for (const UnsafeDefinition& entry : changed) {
        if (entry.type != "table" ||
            std::find(tables.begin(), tables.end(), UpperAscii(entry.name)) == tables.end()) {
            kept.push_back(entry);
        }
    }
    changed = kept;
}

bool TableLeftOut(const std::vector<UnsafeDefinition>& changed) {
    for (const UnsafeDefinition& entry : changed) {
        if (entry.type == "table" && !entry.keptDefinition) {
            return true;
        }
    }
    return false;
}
