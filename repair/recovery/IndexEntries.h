#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "repair/shell/ShellQuery.h"

// Every index holds one entry per row of its table: the indexed columns and the row's rowid.
// When a page of a table is destroyed, the index entries of its rows sit on other pages and
// mostly survive; they prove that the rows existed, and they still hold some of their values.
// Only the live index trees are read, page by page from each index's root: freed pages keep
// entries of deleted rows and are never reached that way.

// One index of a table as the rebuilt file defines it (the damaged file has it under the same
// name): for each field of an entry before the rowid, the table column it holds, or "" where
// it holds none that can be put back (an expression, the rowid itself).
struct IndexLayout {
    std::string name;
    std::string table;  // one of our own table names
    std::vector<std::string> fieldColumns;
    // Its stored definition; none for an index SQLite makes itself (UNIQUE, PRIMARY KEY). The
    // damaged file's index is read only where its definition is the same.
    std::optional<std::string> definition;
};

// A run of consecutive rowids.
struct RowidRange {
    long long first = 0;
    long long last = 0;
};

// What one table's entries tell of the rows that the rebuilt file lacks.
struct TableEvidence {
    // At least one index of the table could be read; without one nothing is known.
    bool readable = false;
    // Each missing rowid, with the values its entries hold: column -> one SQL literal per
    // entry that holds the column.
    std::map<long long, std::map<std::string, std::vector<std::string>>> missingRows;
};

// The indexes of the given tables in a rebuilt file, and the rowids each table holds. Nothing
// when the shell could not answer.
struct RebuiltRows {
    std::vector<IndexLayout> indexes;
    std::map<std::string, std::vector<RowidRange>> present;
};
std::optional<RebuiltRows> ReadRebuiltRows(const Shell& shell, const std::wstring& rebuiltPath,
                                           const std::vector<std::string>& tableNames);

// The query that reads, from the damaged copy, the entries of the given indexes whose rowids
// lie outside the present ranges. Every name in it comes from the rebuilt file in hex.
std::string IndexEntriesSql(const RebuiltRows& rebuilt);

// The entries as that query reports them, per table of the indexes. Lines of any other shape
// are passed over.
std::map<std::string, TableEvidence> ParseIndexEntries(const QueryResult& result,
                                                       const RebuiltRows& rebuilt);

// Reads the entries from the damaged copy. Nothing when the shell could not answer.
std::optional<std::map<std::string, TableEvidence>> ReadIndexEntries(
    const Shell& shell, const std::wstring& copyPath, const RebuiltRows& rebuilt);
