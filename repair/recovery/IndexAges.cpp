/*
 * Tells which indexes hold the same values as their table, by comparing hashes. The caller
 * collects a fingerprint for each index entry under its rowid; IndexesOfTheTablesAge sorts them,
 * walks the leaf pages owned by the table's tree, and hashes the indexed columns of the whole rows
 * it finds there. Both sides must hash comparable values in the order IndexedColumns gives, or
 * equal rows would look different.
 */
#include "IndexAges.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "repair/pages/BtreeFormat.h"

namespace {

// std::hash need only be steady within one run, so these numbers are not for storing.
std::uint64_t Fingerprint(const std::vector<StoredValue>& comparableValues) {
    return std::hash<std::string>{}(ValuesKey(comparableValues));
}

// A whole record of a table leaf as values by column (comparable), or false where the record
// goes on over overflow pages or is not whole.
bool RowValues(const unsigned char* page, const btree::Cell& cell, const TableLayout& table,
               TextEncoding encoding, std::vector<std::optional<StoredValue>>& byColumn) {
    std::vector<RecordField> fields;
    if (cell.overflow != 0 ||
        !DecodeRecord(std::string(reinterpret_cast<const char*>(page) + cell.payloadOffset,
                                  cell.localSize),
                      cell.localSize, fields)) {
        return false;
    }
    byColumn.assign(table.columns.size(), std::nullopt);
    std::size_t field = 0;
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
        if (static_cast<int>(column) == table.rowidColumn) {
            // SQLite keeps a NULL in the record for the rowid column, so that field is stepped
            // over and the cell's rowid taken instead.
            StoredValue rowid;
            rowid.type = StoredValue::Type::Integer;
            rowid.integer = cell.rowid;
            byColumn[column] = rowid;
            ++field;
            continue;
        }
        // Nothing is stored for this column, so field stays where it is.
        if (!table.columns[column].inRecord) {
            continue;
        }
        // A record written before a column was added lacks it: the column's default, which the
        // record does not show.
        if (field < fields.size()) {
            byColumn[column] = ComparableValue(fields[field].value, encoding);
        }
        ++field;
    }
    return true;
}

}  // namespace

void EntryFingerprints::Add(long long rowid, const std::vector<StoredValue>& comparableValues) {
    byRowid.emplace_back(rowid, Fingerprint(comparableValues));
}

std::vector<int> IndexedColumns(const IndexLayout& index) {
    std::vector<int> columns;
    for (const IndexField& field : index.fields) {
        // A field with a negative column is no table column, so the list can be shorter than the
        // entry.
        if (field.column >= 0) {
            columns.push_back(field.column);
        }
    }
    return columns;
}

std::vector<bool> IndexesOfTheTablesAge(const DamagedPages& damaged, int tableTree,
                                        const TableLayout& table,
                                        const std::vector<std::vector<int>>& indexColumns,
                                        std::vector<EntryFingerprints>& fingerprints) {
    const std::size_t count = indexColumns.size();
    std::vector<long long> compared(count, 0);
    std::vector<bool> disagreed(count, false);
    std::vector<bool> comparable(count, true);
    for (std::size_t i = 0; i < count; ++i) {
        // Sorted by rowid for the binary search below; the caller's vector is reordered.
        std::sort(fingerprints[i].byRowid.begin(), fingerprints[i].byRowid.end());
        for (int column : indexColumns[i]) {
            comparable[i] = comparable[i] && (column == table.rowidColumn || table.columns[column].inRecord);
        }
    }
    const PageFile& file = damaged.file;
    const TextEncoding encoding = file.Encoding();
    std::vector<std::optional<StoredValue>> row;
    (void)file.ForEachPage([&](long long page, const unsigned char* bytes) {
        // On page 1 the b-tree header comes after the 100-byte file header.
        btree::Page parsed;
        if (damaged.ownership.OwnerOf(page) != tableTree ||
            !btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), page == 1 ? 100 : 0, parsed) ||
            parsed.type != btree::PageType::TableLeaf) {
            return true;
        }
        for (const btree::Cell& cell : parsed.cells) {
            if (!RowValues(bytes, cell, table, encoding, row)) {
                continue;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const auto& entries = fingerprints[i].byRowid;
                // Paired with 0, the smallest fingerprint, the search lands on the first entry of
                // this rowid.
                auto entry = std::lower_bound(entries.begin(), entries.end(),
                                              std::make_pair(static_cast<long long>(cell.rowid),
                                                             std::uint64_t{0}));
                if (!comparable[i] || entry == entries.end() || entry->first != cell.rowid) {
                    continue;
                }
                std::vector<StoredValue> values;
                for (int column : indexColumns[i]) {
                    if (row[column]) {
                        values.push_back(*row[column]);
                    }
                }
                // A row too old to hold a later column cannot be compared and counts neither for
                // nor against the index.
                if (values.size() != indexColumns[i].size()) {
                    continue;
                }
                const std::uint64_t fingerprint = Fingerprint(values);
                // Several entries can share one rowid, and one that matches is enough: with
                // entries (7, 11) and (7, 42), a row 7 hashing to 42 agrees.
                bool same = false;
                for (; entry != entries.end() && entry->first == cell.rowid; ++entry) {
                    same = same || entry->second == fingerprint;
                }
                ++compared[i];
                disagreed[i] = disagreed[i] || !same;
            }
        }
        return true;
    });
    std::vector<bool> ofTheTablesAge(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One disagreement rules an index out, and so does having no row in common, since nothing
        // then speaks for its age.
        ofTheTablesAge[i] = comparable[i] && compared[i] > 0 && !disagreed[i];
    }
    return ofTheTablesAge;
}
