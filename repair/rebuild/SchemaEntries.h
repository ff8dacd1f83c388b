#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StoredSchema.h"
#include "repair/shell/Shell.h"

// The table entries of a damaged file's schema. Recovery creates each table by running the
// CREATE text of its entry; where that text cannot be used, recovery drops the table's rows
// altogether, since its pages still belong to a root the schema names. Setting such an entry
// aside (its root page made 0, in the private copy only) makes those pages ones that no table
// claims, whose rows recovery keeps in lost_and_found. No definition is ever invented.

// One table entry, as far as it can be read.
struct SchemaTable {
    long long rowid = 0;
    long long rootPage = 0;
    std::string name;         // the entry's name column, upper case (it may be damaged too)
    std::string definedName;  // the name its CREATE text gives, upper case; empty if unreadable
};

// An entry of a damaged file's schema that has pages of its own: a table or an index.
struct SchemaTree {
    bool index = false;
    std::string name;       // UTF-8, as stored
    std::string tableName;  // the table it belongs to, as stored
    long long rootPage = 0;
    std::optional<std::string> definition;  // its stored text; none for an automatic index
};

// The trees of a schema as read.
std::vector<SchemaTree> SchemaTrees(const StoredSchema& schema);
// Reads them as SQLite does, passing over entries it cannot parse. May roll back a hot journal,
// so for private copies only.
std::vector<SchemaTree> ReadSchemaTrees(const Shell& shell, const std::wstring& databasePath);

// Whether a stored CREATE TABLE text makes a table without rowids, whose rows form an index
// b-tree: the options after its closing parenthesis name WITHOUT ROWID.
bool DefinesTableWithoutRowid(const std::string& createText);

// The name a stored CREATE TABLE text gives its table, upper case (ASCII letters only, as
// SQLite folds them). SQLite stores every table's text as "CREATE TABLE " and the name as it
// was written, bare or quoted; any other text gives an empty string.
std::string DefinedTableName(const std::string& createText);

// The table entries of a schema as read, SQLite's own tables left out.
std::vector<SchemaTable> SchemaTables(const StoredSchema& schema);

// Root pages of the entries, keyed by their name column.
std::map<std::string, long long> RootPages(const std::vector<SchemaTable>& tables);

// The entries whose table a rebuilt file does not hold (tableHexNames: its table names, upper
// case, in hex): recovery could not use their definitions. Only entries with pages count.
std::vector<SchemaTable> UnusableDefinitions(const std::vector<SchemaTable>& tables,
                                             const std::set<std::string>& tableHexNames);

// Sets the entries aside in the database (root page 0). False when the schema cannot be
// written; the database may then be left as it was or partly changed, so for private copies
// only.
[[nodiscard]] bool SetAside(const Shell& shell, const std::wstring& databasePath,
                            const std::vector<SchemaTable>& entries);
