#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "DamagedPages.h"
#include "RebuiltLayout.h"

// A crash that loses a journal or cuts a checkpoint short leaves some pages of a transaction
// written and others not, so two indexes of one table can be of different ages: one holds a
// row's new values, the other its old ones. Each entry is true to some committed state, but a
// row built from both would hold values no state ever held together. Whether an index is of
// its table's age is told by the rows both still hold: the entries that the table's proven
// leaves also hold must give the values those rows give.

// The values an index entry gives for its table's columns, as one number, by rowid.
struct EntryFingerprints {
    std::vector<std::pair<long long, std::uint64_t>> byRowid;

    void Add(long long rowid, const std::vector<StoredValue>& comparableValues);
};

// The table's columns an index's entries hold, in the entry's order.
std::vector<int> IndexedColumns(const IndexLayout& index);

// For each index (its columns and the fingerprints of its entries of rows the rebuilt table
// holds): whether it gave the table's values for every whole row of the table's proven leaves
// it holds an entry of, and for at least one. An index of a column no record holds (a virtual
// generated column) cannot be held against the table, and is not of its age.
std::vector<bool> IndexesOfTheTablesAge(const DamagedPages& damaged, int tableTree,
                                        const TableLayout& table,
                                        const std::vector<std::vector<int>>& indexColumns,
                                        std::vector<EntryFingerprints>& fingerprints);
