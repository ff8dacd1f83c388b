#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DamagedPages.h"
#include "RebuiltLayout.h"
#include "repair/rebuild/SchemaEntries.h"

// Every index holds one entry per row of its table: the indexed columns and the row's key.
// When a page of a table is destroyed, the entries of its rows sit on other pages and mostly
// survive; they prove that the rows existed, and still hold some of their values. Only proven
// entries count (ProvenEntries), and only as far as the indexes agree:
// - a row exists when an entry shows its key on a proven page (or two indexes show it), and
//   every full index that was read whole holds it too;
// - a column takes a value only where every entry that holds it gives the same one, and one
//   read from an overflow page only where a second entry confirms it;
// - values of two indexes meet in one row only where the indexes are of one age (IndexAges) or
//   share a column with the same value; otherwise one index gives the row its values.

// A row the rebuilt file lacks, as its entries show it: SQL literals by column name.
struct PartialRow {
    // The key that names it: its rowid (under a name that reaches it) or its key's columns.
    std::vector<std::pair<std::string, std::string>> key;
    std::map<std::string, std::string> values;
    // Its values from an older copy of its page, whose every indexed value its live entries
    // vouch for.
    bool fromOlderCopy = false;
    // Of such a row, the columns no live entry holds: their values are the older copy's, and may
    // have changed since. None: the row is whole.
    std::vector<std::string> unvouched;

    bool Whole() const { return fromOlderCopy && unvouched.empty(); }
};

struct TableEvidence {
    // At least one index of the table could be read; without one nothing is known.
    bool readable = false;
    std::vector<PartialRow> missingRows;
};

// The damaged file's schema entries as trees of the page ownership: page 1, the schema's own
// table, is tree 0, and entry i is tree i + 1.
std::vector<TreeRoot> SchemaTreeRoots(const std::vector<SchemaTree>& schema);

// What the damaged file's indexes prove of the rows each rebuilt table lacks. An index counts
// only where the damaged file defines it exactly as the rebuilt file does. A row an older copy
// of one of its table's pages holds (the newest copy that holds it) takes that copy's values
// where every entry of it gives the values that copy has; it is whole only where live entries
// hold every column.
std::map<std::string, TableEvidence> CollectIndexEvidence(const DamagedPages& damaged,
                                                          const std::vector<RebuiltTable>& tables);
