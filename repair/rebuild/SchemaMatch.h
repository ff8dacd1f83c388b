#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "RebuildErrors.h"
#include "StoredSchema.h"
#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// A second line of defence behind the safe definitions: the rebuilt file must hold what the
// export carried and nothing else. Whatever a replay might run beyond the definitions (a
// statement that deletes rows, creates or drops an object) shows as a difference here.

// One schema entry: type, name and SQL text, in UTF-8, the text as SQLite stores it.
using SchemaEntryKey = std::tuple<std::string, std::string, std::string>;

struct ExportedSchema {
    // False where SQLite could not read the copy's schema at all (its header is lost, say): what
    // a recovery finds on the pages is then all there is, and nothing can be compared.
    bool readable = false;
    std::set<SchemaEntryKey> entries;  // SQLite's own tables (sqlite_...) left out
    // Rows of every ordinary table, where they were counted (a dump: the copy is whole).
    std::map<std::string, long long> rowCounts;
};

// What the private copy's export carries: the entries of its schema as read, just before it is
// exported; with countRows, the rows of each of its ordinary tables too, asked of the copy.
// Fails only when the shell cannot be run.
Outcome ReadExportedSchema(const Shell& shell, const std::wstring& databasePath,
                           const StoredSchema& schema, bool countRows, ExportedSchema& exported);

// Checks the rebuilt file against what was exported (nothing, where that was not readable).
// Every entry it holds must have been
// exported, apart from the catalogue's indexes the rebuild adds and, after a recovery, the
// table of rows it could not place. After a dump every exported entry must be there too, and
// every counted table must hold exactly its rows (CheckFailed otherwise, naming what differs).
Outcome CheckResultMatches(const Shell& shell, const std::wstring& resultPath,
                           const ExportedSchema& exported, ExportKind kind);

// The text as SQLite stores it when it runs it: the words before the name (CREATE, TEMP,
// UNIQUE, TABLE, IF NOT EXISTS, ...) written in one way. Texts that SQLite wrote itself come
// back unchanged.
std::string StoredDefinitionText(const std::string& text);
