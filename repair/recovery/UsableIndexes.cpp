/*
 * Finds, for an index of the rebuilt file, the same index in the damaged file's schema, and
 * describes how to read its entries there. MatchIndex returns nothing unless the definitions agree
 * and the fields lead back to a row.
 */
#include "UsableIndexes.h"

#include <algorithm>

#include "repair/shell/ShellQuery.h"

const SchemaTree* FindTable(const std::vector<SchemaTree>& schema, const std::string& table) {
    for (const SchemaTree& tree : schema) {
        // Only the schema's name is put in upper case, so the caller must pass the table's name in
        // upper case already.
        if (!tree.index && UpperAscii(tree.name) == table) {
            return &tree;
        }
    }
    return nullptr;
}

std::optional<UsableIndex> MatchIndex(const std::vector<SchemaTree>& schema,
                                      const TableLayout& table, const IndexLayout& layout,
                                      const SchemaTree* damagedTable) {
    // Entries of a table with rowids end with the rowid; a field list that does not is incomplete
    // or cannot name its row.
    if (layout.fields.empty() ||
        (!table.withoutRowid && layout.fields.back().column != IndexField::kRowid)) {
        return std::nullopt;
    }
    // An index the table's own text makes is the same only where that text is.
    if (!layout.definition &&
        (damagedTable == nullptr || damagedTable->definition != table.definition)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const SchemaTree& entry = schema[i];
        if (!entry.index || entry.name != layout.name ||
            UpperAscii(entry.tableName) != UpperAscii(table.name) ||
            entry.definition != layout.definition) {
            continue;
        }
        UsableIndex usable;
        // Points into the caller's layout, which must outlive the result and stay where it is.
        usable.layout = &layout;
        // Trees are numbered from 1 by their position in the schema, so entry 0 is tree 1.
        usable.tree.tree = static_cast<int>(i) + 1;
        usable.tree.root = entry.rootPage;
        usable.tree.endsWithRowid = !table.withoutRowid;
        for (const IndexField& field : layout.fields) {
            EntryField entryField;
            entryField.collation = field.collation;
            entryField.descending = field.descending;
            entryField.affinity = field.column >= 0 ? table.columns[field.column].affinity
                                  : field.column == IndexField::kRowid ? Affinity::Integer
                                                                       : Affinity::Blob;
            entryField.holdsRowid = field.column >= 0 && field.column == table.rowidColumn;
            usable.tree.fields.push_back(entryField);
        }
        // Empty for tables with rowids. For key columns 1, 0 and index columns 2, 0, 1, keyFields
        // becomes 2, 1: where each key value stands in an entry.
        for (int column : table.primaryKey) {
            auto at = std::find_if(layout.fields.begin(), layout.fields.end(),
                                   [column](const IndexField& field) { return field.column == column; });
            if (at == layout.fields.end()) {
                return std::nullopt;
            }
            usable.keyFields.push_back(static_cast<std::size_t>(at - layout.fields.begin()));
        }
        return usable;
    }
    return std::nullopt;
}

