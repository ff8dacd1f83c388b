#pragma once

#include <optional>
#include <string>
#include <vector>

#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"
#include "repair/shell/ShellQuery.h"

// One row of a database's schema table, its texts in UTF-8.
struct StoredEntry {
    long long rowid = 0;
    std::string type;
    std::string name;
    std::string tableName;
    long long rootPage = 0;           // the column as a number, whatever its type
    bool rootPageIsInteger = false;   // stored as an integer, as SQLite itself stores a root
    std::optional<std::string> sql;   // none for an automatic index
};

// A database's schema as one question read it. The plan reads the private copy's once and every
// later stage takes what it needs from it: the definitions made safe, what the export carries,
// the tables and trees a recovery starts from.
struct StoredSchema {
    // False where SQLite could not read the table to its end (its header is lost, say): the
    // entries are then those before the one it stopped at.
    bool whole = false;
    std::wstring whyNotWhole;  // what the shell said where it stopped
    std::vector<StoredEntry> entries;
};

// Reads every entry, passing over those SQLite cannot parse. Fails only where the shell could
// not be started. Asked with write access it may roll back a hot journal, so that is for
// private copies only.
Outcome ReadStoredSchema(const Shell& shell, const std::wstring& databasePath, StoredSchema& schema,
                         Access access = Access::Writable);

// Whether a name is one of SQLite's own (sqlite_...), in any case, as a LIKE pattern matches.
bool IsSqliteOwnName(const std::string& name);
