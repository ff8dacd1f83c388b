/*
 * Goes through the schema entries read from the private copy, measures their texts with
 * ReadStatementShape, and gathers the needed cuts and removals into a single SQL script. Once that
 * script has run, the schema in memory is replaced to match the copy, so later steps can go on
 * using it. The list of changed entries is then narrowed by the two Forget functions, as it
 * becomes known which definitions the result really uses.
 */
#include "SafeDefinitions.h"

#include <algorithm>

#include "StatementText.h"
#include "repair/shell/ShellQuery.h"

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is stored as C3 A9: C3
// counts, A9 does not, so its two bytes give one character.
long long CharactersIn(const std::string& utf8, std::size_t bytes) {
    long long characters = 0;
    for (std::size_t i = 0; i < bytes && i < utf8.size(); ++i) {
        characters += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
    }
    return characters;
}

}  // namespace

Outcome MakeDefinitionsSafe(const Shell& shell, const std::wstring& databasePath,
                            StoredSchema& schema, std::vector<UnsafeDefinition>& changed) {
    changed.clear();
    // Definitions that could not be read cannot be told safe: a healthy file whose schema the
    // shell failed to read (it crashed, say) must not go on to a dump of texts nobody looked at.
    if (!schema.whole) {
        return Outcome::Fail(Failure::ExportFailed, schema.whyNotWhole);
    }
    std::string changes;
    std::vector<StoredEntry> kept;
    for (const StoredEntry& entry : schema.entries) {
        std::size_t ownLength = 0;
        // An entry without text, such as an automatic index, has nothing to cut and passes as One.
        const StatementShape shape =
            entry.sql ? ReadStatementShape(*entry.sql, &ownLength) : StatementShape::One;
        if (entry.rowid <= 0 || shape == StatementShape::One || shape == StatementShape::Empty) {
            kept.push_back(entry);
            continue;
        }
        UnsafeDefinition unsafe{entry.type, entry.name, false};
        // "CREATE TABLE t(a); DELETE FROM t" is OneThenMore with ownLength 17, so a table keeps
        // "CREATE TABLE t(a)". An Unfinished text sets no ownLength, so its entry has to go.
        unsafe.keptDefinition = shape == StatementShape::OneThenMore &&
                                (entry.type == "table" || entry.type == "index");
        // Counted in characters, which substr() counts in every encoding.
        changes += unsafe.keptDefinition
                       ? "UPDATE sqlite_schema SET sql = substr(sql, 1, " +
                             std::to_string(CharactersIn(*entry.sql, ownLength)) +
                             ") WHERE rowid = " + std::to_string(entry.rowid) + ";\n"
                       : "DELETE FROM sqlite_schema WHERE rowid = " +
                             std::to_string(entry.rowid) + ";\n";
        if (unsafe.keptDefinition) {
            kept.push_back(entry);
            // Cut by bytes here and by characters in the SQL, yet both end at the same place.
            kept.back().sql = entry.sql->substr(0, ownLength);
        }
        changed.push_back(unsafe);
    }
    if (changes.empty()) {
        return Outcome::Ok();
    }
    if (!Execute(shell, databasePath,
                 std::string(kTolerantSchemaSql) + "BEGIN;\n" + changes + "COMMIT;\n")) {
        return Outcome::Fail(Failure::UnsafeDefinitions);
    }
    // The schema as read stands for the copy's from here on.
    schema.entries = std::move(kept);
    return Outcome::Ok();
}

// A table whose entry was removed stays in the list although the file lacks it, since its loss
// still has to be told.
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

// Drops a matching table whether its definition was kept or removed, so TableLeftOut gives a
// different answer before and after this call.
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
