#pragma once

#include <functional>
#include <vector>

#include "PageFile.h"
#include "PageOwnership.h"
#include "RecordFormat.h"

// The entries of one index tree that the damaged file proves. A page counts only when the
// index alone reaches it (PageOwnership), and only when all its entries are whole, have the
// index's fields with values their columns could have stored, and lie in the index's order,
// between the keys that led to the page. A page that breaks any of that is damaged, and so is
// everything below it: its entries and its child pointers prove nothing. An entry that goes
// on over overflow pages counts only when its whole chain is proven.

// What one field of an entry holds.
struct EntryField {
    Collation collation = Collation::Binary;
    bool descending = false;
    Affinity affinity = Affinity::Blob;
    // The table's INTEGER PRIMARY KEY: an entry holds the same number here as its rowid.
    bool holdsRowid = false;
};

// An index tree of the damaged file, as the page ownership numbers it.
struct IndexTree {
    int tree = PageOwnership::kNoTree;
    long long root = 0;
    std::vector<EntryField> fields;  // every field of an entry, in order
    // A table with rowids: an entry's last field is the rowid, always an integer.
    bool endsWithRowid = true;
};

struct TreeReading {
    bool rootProven = false;  // the root page itself passed: the tree could be read at all
    bool whole = false;       // every page and every entry of the tree passed
};

// Hands each proven entry to visit, with its fields in order; returns how the tree read.
TreeReading ReadProvenEntries(const PageFile& file, const PageOwnership& ownership,
                              const IndexTree& index,
                              const std::function<void(std::vector<RecordField>& entry)>& visit);
