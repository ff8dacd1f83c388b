#pragma once

#include <string>

#include "IndexEvidence.h"

// A row that the index entries prove existed but that recovery did not bring back returns to
// its table with its key and the columns its entries agree on; every other column takes its
// default, or NULL. A row the table's definition does not accept so (a NOT NULL column without
// a default that no index supplies), or whose key or unique values another row holds, stays
// out: a partial row never replaces a row that was found. A row without a key that can be
// written stays out too.

// A row that an older copy of its page holds, and that every entry of it vouches for, returns
// with that copy's values: whole where live entries hold every column, otherwise as a row of an
// earlier state of the file.
// The SQL that inserts them into the table at the given position of a list of tables; after
// each statement a line "<tag>|<position>|<rows it inserted>", with one of the tags below.
inline constexpr char kInsertedTag[] = "inserted";     // rows in part, from their entries
inline constexpr char kRestoredTag[] = "restored";     // whole rows from an older copy
inline constexpr char kOlderStateTag[] = "older";      // rows of an earlier state of the file
std::string PartialRowsSql(std::size_t tablePosition, const std::string& table,
                           const TableEvidence& evidence);
