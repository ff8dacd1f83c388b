#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repair/pages/RecordFormat.h"
#include "repair/shell/Shell.h"

// The collection tables and their indexes as the rebuilt file defines them, and which rows it
// holds: what the damaged file's index entries are read and matched against. The damaged file
// has the same definitions under the same names wherever its stored texts are the same.

struct ColumnLayout {
    std::string name;  // UTF-8, as the table defines it
    std::string declaredType;
    Affinity affinity = Affinity::Blob;
    bool generated = false;  // computed by the table itself, never written
    bool inRecord = true;    // a row's record holds it (all but VIRTUAL generated columns)
};

// What a field of an index entry holds.
struct IndexField {
    static constexpr int kRowid = -1;
    static constexpr int kExpression = -2;
    int column = kExpression;  // a position among the table's columns, or one of the above
    Collation collation = Collation::Binary;
    bool descending = false;
};

struct IndexLayout {
    std::string name;  // UTF-8, as stored
    // Its stored CREATE INDEX text; none for an index a UNIQUE or PRIMARY KEY clause makes,
    // which the table's own text defines.
    std::optional<std::string> definition;
    bool partial = false;  // it has a WHERE clause: not every row has an entry
    // Every field of an entry, in order. Empty for an index whose order cannot be checked (a
    // collation of the catalogue's own, which only the catalogue knows).
    std::vector<IndexField> fields;
};

struct TableLayout {
    std::string name;        // one of our own table names
    std::string definition;  // its stored CREATE TABLE text
    bool withoutRowid = false;
    int rowidColumn = -1;              // the INTEGER PRIMARY KEY that is the rowid, or -1
    // A name that reaches the rowid ("rowid", unless a column took that name and the others);
    // empty for a table without rowids, or where columns took them all.
    std::string rowidName;
    std::vector<int> primaryKey;       // a table without rowids: its key's columns, in order
    std::vector<ColumnLayout> columns;
    std::vector<IndexLayout> indexes;
};

// A run of consecutive rowids.
struct RowidRange {
    long long first = 0;
    long long last = 0;
};

// Which rows a rebuilt table holds: rowid ranges, or the keys of a table without rowids (each
// as KeyOf makes it).
struct PresentRows {
    std::vector<RowidRange> ranges;
    std::set<std::string> keys;

    bool HoldsRowid(long long rowid) const;
};

// A row's identity as one string: its rowid, or the values of a table's key, in order.
std::string RowidKey(long long rowid);
std::string ValuesKey(const std::vector<StoredValue>& comparableValues);

struct RebuiltTable {
    TableLayout layout;
    PresentRows present;
};

// The given tables that the rebuilt file holds, with the rows each holds. Nothing when the shell
// could not answer.
std::optional<std::vector<RebuiltTable>> ReadRebuiltTables(const Shell& shell,
                                                           const std::wstring& rebuiltPath,
                                                           const std::vector<std::string>& tableNames);

// Asks again which rows the tables hold, after rows were taken out or put in; their layout
// stands. False when the shell could not answer.
bool ReadPresentRows(const Shell& shell, const std::wstring& rebuiltPath,
                     std::vector<RebuiltTable>& rebuilt);
