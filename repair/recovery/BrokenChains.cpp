/*
 * Sets to NULL, in the rebuilt file, the values whose bytes lay on overflow pages that the damaged
 * file does not prove to be the row's. Trees of the damaged file are first tied to rebuilt tables
 * of the same name. A walk over the damaged pages then gathers one script, with an UPDATE and a
 * tagged count for each affected cell. The script runs once, after the walk, and its counts are
 * added up per table.
 */
#include "BrokenChains.h"

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/RecordFormat.h"
#include "RebuiltLayout.h"
#include "UsableIndexes.h"
#include "repair/shell/ShellQuery.h"

namespace {

// Which fields of a record lie, even in part, past the first localSize bytes of its payload;
// every field where the record's header does not fit there.
std::vector<bool> FieldsBeyond(const unsigned char* payload, std::size_t localSize) {
    RecordHeader header;
    // An empty result means that nothing is known of the fields, and NullingAssignments then takes
    // every one as lost.
    if (!ReadRecordHeader(payload, localSize, header)) {
        return {};
    }
    std::vector<bool> beyond;
    for (const FieldExtent& field : header.fields) {
        // With 100 bytes on the page, a field that ends at 100 is kept and one that ends at 101 is
        // lost.
        beyond.push_back(field.end > localSize);
    }
    return beyond;
}

// "column = NULL" for each column of the table whose field lies past the page: nothing on the
// page vouches for its value.
std::string NullingAssignments(const TableLayout& table, const std::vector<bool>& beyond) {
    std::string assignments;
    // Counts record fields, not table columns: where the second of three columns is not in the
    // record, the third column is field 1.
    std::size_t field = 0;
    for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
        const ColumnLayout& layout = table.columns[column];
        if (!layout.inRecord) {
            continue;
        }
        // A record may have fewer fields than the table has columns, as after ALTER TABLE ADD
        // COLUMN. Such a column had no bytes to lose and keeps its value.
        const bool lost = beyond.empty() || (field < beyond.size() && beyond[field]);
        // The rowid comes from the cell itself, not from the record, and SQLite refuses to assign
        // a generated column. Both still take up a field, so the count goes on for them.
        if (lost && column != table.rowidColumn && !layout.generated) {
            assignments += (assignments.empty() ? "" : ", ") + QuotedName(layout.name) + " = NULL";
        }
        ++field;
    }
    return assignments;
}

// The values nulled per table, from the answers' table positions and changes() counts.
std::map<std::string, long long> NulledCounts(const QueryResult& result,
                                              const std::vector<std::string>& tables) {
    return NulledCounts(result, tables);
}

}  // namespace

std::map<std::string, long long> NullValuesOfBrokenChains(const Shell& shell,
                                                          const DamagedPages& damaged,
                                                          const std::wstring& rebuiltPath,
                                                          const std::vector<RebuiltTable>& rebuilt) {
    std::map<int, const TableLayout*> byTree;
    for (const RebuiltTable& table : rebuilt) {
        const SchemaTree* damagedTable = FindTable(damaged.schema, table.layout.name);
        // The updates find their row by rowid, so tables without one are left out.
        if (!table.layout.withoutRowid && damagedTable != nullptr) {
            // The key is the entry's place in the damaged schema plus one: the third entry gets 3.
            // The pointers stay good because rebuilt is not changed here.
            byTree[static_cast<int>(damagedTable - damaged.schema.data()) + 1] = &table.layout;
        }
    }
    const PageFile& file = damaged.file;
    std::vector<std::string> tables;
    std::string sql;
    (void)file.ForEachPage([&](long long page, const unsigned char* bytes) {
        auto owner = byTree.find(damaged.ownership.OwnerOf(page));
        btree::Page parsed;
        if (owner == byTree.end() ||
            !btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), page == 1 ? 100 : 0, parsed) ||
            parsed.type != btree::PageType::TableLeaf) {
            return true;
        }
        const TableLayout& table = *owner->second;
        for (const btree::Cell& cell : parsed.cells) {
            // Without an overflow page the whole record lies on this page. Otherwise the chain
            // must be proven for the full number of pages that the payload's size calls for.
            if (cell.overflow == 0 ||
                damaged.ownership.ChainIsProven(
                    cell.overflow,
                    btree::OverflowPageCount(cell.payloadSize, cell.localSize, file.UsableSize()))) {
                continue;
            }
            const std::string assignments =
                NullingAssignments(table, FieldsBeyond(bytes + cell.payloadOffset, cell.localSize));
            // An UPDATE with nothing after SET would be a syntax error. This happens where the
            // lost fields are only the rowid column or generated ones.
            if (assignments.empty()) {
                continue;
            }
            // The answers name a table by its position in this list, so each name is entered once
            // and its position must not change.
            std::size_t position = 0;
            while (position < tables.size() && tables[position] != table.name) {
                ++position;
            }
            if (position == tables.size()) {
                tables.push_back(table.name);
            }
            // changes() speaks of the latest UPDATE, so the SELECT must follow it directly. It
            // gives 0 where the rebuilt table has no row with that rowid.
            sql += "UPDATE " + QuotedName(table.name) + " SET " + assignments +
                   " WHERE rowid = " + std::to_string(cell.rowid) + ";\nSELECT 'nulled', " +
                   std::to_string(position) + ", changes();\n";
        }
        return true;
    });
    if (sql.empty()) {
        return {};
    }
    const QueryResult result = Query(shell, rebuiltPath, "BEGIN;\n" + sql + "COMMIT;\n",
                                     Access::Writable, L"-cmd \".dbconfig enable_trigger off\" ");
    if (!result.Succeeded()) {
        return {};
    }
    std::map<std::string, long long> nulled;
    for (const std::vector<std::string>& row : TaggedRows(result, "nulled")) {
        // An answer of the wrong width gets -1, which the range test below turns away.
        const long long position = row.size() == 2 ? ParseNumber(row[0]) : -1;
        if (position >= 0 && position < static_cast<long long>(tables.size()) &&
            ParseNumber(row[1]) > 0) {
            // Two rows changed in the first table answer 0, 1 twice and add up to 2. A table with
            // no row changed gets no entry.
            nulled[tables[position]] += ParseNumber(row[1]);
        }
    }
    return nulled;
}
