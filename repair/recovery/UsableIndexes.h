#pragma once

#include <optional>
#include <string>
#include <vector>

#include "repair/pages/ProvenEntries.h"
#include "RebuiltLayout.h"
#include "repair/rebuild/SchemaEntries.h"

// One index of a table, matched with its tree in the damaged file.
struct UsableIndex {
    const IndexLayout* layout = nullptr;
    IndexTree tree;
    // Where each column of the table's key sits among the entry's fields.
    std::vector<std::size_t> keyFields;
};

// The damaged file's entry of the table, where its schema defines it.
const SchemaTree* FindTable(const std::vector<SchemaTree>& schema, const std::string& table);

// The damaged file's tree of one of the rebuilt table's indexes: only where the damaged file
// defines that index exactly as the rebuilt file does. damagedTable: FindTable's answer.
std::optional<UsableIndex> MatchIndex(const std::vector<SchemaTree>& schema,
                                      const TableLayout& table, const IndexLayout& layout,
                                      const SchemaTree* damagedTable);
