#pragma once

#include <optional>
#include <string>
#include <vector>

#include "repair/shell/Shell.h"

// Recovery also puts the entries of orphaned index pages into lost_and_found: rows with no id
// (index entries carry no rowid of their own) whose fields are the indexed columns followed by
// the rowid of the table row they point to. Where that table row is back with exactly those
// values, the entry holds nothing that is not already home, and left there it would only
// inflate the count of rows the user is told could not be placed.

// One index of a collection table, as the rebuilt file defines it.
struct IndexShape {
    std::string table;                    // one of our own table names
    std::vector<std::string> keyColumns;  // plain identifiers only
};

// True for names made of ASCII letters, digits and underscores, not starting with a digit: the
// only column names read from a file that go into SQL we build.
bool IsPlainIdentifier(const std::string& name);

// The SQL that deletes every lost row without id that repeats an entry of one of the indexes
// for a row that the table holds with exactly the same values. lostColumns is the number of
// c0, c1, ... columns of lost_and_found.
std::string RedundantIndexEntriesSql(const std::vector<IndexShape>& indexes, int lostColumns);

// The indexes of the given tables in a database that can be matched this way: on a table with
// rowids, over plain columns only. Nothing when the shell could not answer.
std::optional<std::vector<IndexShape>> ReadIndexShapes(const Shell& shell,
                                                       const std::wstring& databasePath,
                                                       const std::vector<std::string>& tableNames);
