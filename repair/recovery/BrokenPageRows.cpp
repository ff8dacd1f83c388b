#include "BrokenPageRows.h"

#include <algorithm>
#include <set>

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/ProvenEntries.h"
#include "RebuiltLayout.h"
#include "TypedValues.h"
#include "UsableIndexes.h"
#include "repair/shell/ShellQuery.h"

namespace {

// Rowids per statement, well below any limit on the terms of one.
constexpr std::size_t kRowidsPerQuery = 500;

// A rowid table of the rebuilt file and its tree in the damaged one.
struct JudgedTable {
    const RebuiltTable* rebuilt = nullptr;
    int tree = PageOwnership::kNoTree;
    std::vector<long long> provenRowids;  // of the leaves the tree proves whole, sorted
    // Rowids that cells of the tree's broken leaves seem to hold, as recovery reads them.
    std::set<long long> brokenRowids;
};

// The rowids a table leaf's cells seem to hold, read as leniently as recovery reads a page that
// is not whole: every cell pointer that stays on the page, whatever lies there.
std::vector<long long> RowidsReadLeniently(const unsigned char* page, std::size_t usableSize,
                                           std::size_t headerOffset) {
    std::vector<long long> rowids;
    if (headerOffset + 8 > usableSize ||
        page[headerOffset] != static_cast<unsigned char>(btree::PageType::TableLeaf)) {
        return rowids;
    }
    const std::size_t pointers = headerOffset + 8;
    const std::size_t cells = std::min<std::size_t>(btree::Big16(page + headerOffset + 3),
                                                    (usableSize - pointers) / 2);
    const unsigned char* end = page + usableSize;
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t at = btree::Big16(page + pointers + 2 * i);
        std::uint64_t payload = 0;
        std::uint64_t rowid = 0;
        const std::size_t sizeLength = at < usableSize ? btree::ReadVarint(page + at, end, payload) : 0;
        if (sizeLength > 0 && btree::ReadVarint(page + at + sizeLength, end, rowid) > 0) {
            rowids.push_back(static_cast<long long>(rowid));
        }
    }
    return rowids;
}

// What the damaged file's proven entries say of one rowid: the on-page values of columns.
struct EntryValues {
    std::vector<std::pair<int, StoredValue>> columns;
};

void CollectProvenRowids(const DamagedPages& damaged, std::vector<JudgedTable>& tables) {
    std::map<int, JudgedTable*> byTree;
    for (JudgedTable& table : tables) {
        byTree[table.tree] = &table;
    }
    const PageFile& file = damaged.file;
    (void)file.ForEachPage([&](long long page, const unsigned char* bytes) {
        const std::size_t headerOffset = page == 1 ? 100 : 0;
        auto owner = byTree.find(damaged.ownership.OwnerOf(page));
        btree::Page parsed;
        if (owner != byTree.end() &&
            btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), headerOffset, parsed)) {
            if (parsed.type == btree::PageType::TableLeaf) {
                for (const btree::Cell& cell : parsed.cells) {
                    owner->second->provenRowids.push_back(cell.rowid);
                }
            }
            return true;
        }
        auto pointing = byTree.find(damaged.ownership.TreePointingTo(page));
        if (pointing != byTree.end()) {
            for (long long rowid : RowidsReadLeniently(bytes, file.UsableSize(), headerOffset)) {
                pointing->second->brokenRowids.insert(rowid);
            }
        }
        return true;
    });
    for (JudgedTable& table : tables) {
        std::sort(table.provenRowids.begin(), table.provenRowids.end());
    }
}

// The rows the rebuilt table holds that no page of its tree proves.
std::vector<long long> UnprovenRowids(const JudgedTable& table) {
    std::vector<long long> unproven;
    for (const RowidRange& range : table.rebuilt->present.ranges) {
        for (long long rowid = range.first;; ++rowid) {
            if (!std::binary_search(table.provenRowids.begin(), table.provenRowids.end(), rowid)) {
                unproven.push_back(rowid);
            }
            if (rowid == range.last) {
                break;
            }
        }
    }
    return unproven;
}

// What the damaged file's usable indexes say of a table's unproven rows.
struct IndexWitness {
    std::map<long long, EntryValues> entries;          // per unproven rowid, the values held
    std::set<int> columns;                             // the columns any entry holds
    std::vector<std::vector<long long>> wholeIndexes;  // the rowids of each full index read whole
};

IndexWitness WitnessOf(const DamagedPages& damaged, const TableLayout& table,
                       const std::vector<long long>& unproven) {
    const SchemaTree* damagedTable = FindTable(damaged.schema, table.name);
    const TextEncoding encoding = damaged.file.Encoding();
    const std::set<long long> wanted(unproven.begin(), unproven.end());
    IndexWitness witness;
    for (const IndexLayout& layout : table.indexes) {
        const std::optional<UsableIndex> usable =
            MatchIndex(damaged.schema, table, layout, damagedTable);
        if (!usable) {
            continue;
        }
        std::vector<long long> held;
        const TreeReading reading = ReadProvenEntries(
            damaged.file, damaged.ownership, usable->tree, [&](std::vector<RecordField>& entry) {
                const long long rowid = entry.back().value.integer;
                held.push_back(rowid);
                if (wanted.count(rowid) == 0) {
                    return;
                }
                for (std::size_t field = 0; field + 1 < entry.size(); ++field) {
                    const int column = layout.fields[field].column;
                    if (column >= 0 && !entry[field].onOverflow) {
                        witness.entries[rowid].columns.emplace_back(
                            column, ComparableValue(entry[field].value, encoding));
                        witness.columns.insert(column);
                    }
                }
            });
        if (reading.whole && !layout.partial) {
            std::sort(held.begin(), held.end());
            witness.wholeIndexes.push_back(std::move(held));
        }
    }
    return witness;
}

// The rows' values in the compared columns, read back exactly, a bounded number of rowids to a
// statement.
std::string RowValuesSql(const TableLayout& table, const std::vector<int>& compared,
                         const std::vector<long long>& rowids) {
    std::string select = "SELECT 'row', rowid";
    for (int column : compared) {
        select += ", " + TypedValueSql(QuotedName(table.columns[column].name));
    }
    select += " FROM " + QuotedName(table.name) + " WHERE rowid IN (";
    std::string sql;
    for (std::size_t first = 0; first < rowids.size(); first += kRowidsPerQuery) {
        sql += select;
        for (std::size_t i = first; i < rowids.size() && i < first + kRowidsPerQuery; ++i) {
            sql += (i == first ? "" : ", ") + std::to_string(rowids[i]);
        }
        sql += ");\n";
    }
    return sql;
}

// The rows whose values differ from what an entry holds for them.
std::vector<long long> Differing(const QueryResult& rows, const std::vector<int>& compared,
                                 const std::map<long long, EntryValues>& entries) {
    std::vector<long long> differing;
    for (const std::vector<std::string>& row : TaggedRows(rows, "row")) {
        if (row.size() != compared.size() + 1) {
            continue;
        }
        const long long rowid = ParseNumber(row[0]);
        auto found = entries.find(rowid);
        if (found == entries.end()) {
            continue;
        }
        bool differs = false;
        for (const auto& [column, value] : found->second.columns) {
            const std::size_t at = static_cast<std::size_t>(
                std::find(compared.begin(), compared.end(), column) - compared.begin());
            const std::optional<StoredValue> held = ParseTypedValue(row[at + 1]);
            differs = differs || !held || !SameValue(*held, value);
        }
        if (differs) {
            differing.push_back(rowid);
        }
    }
    return differing;
}

// The rowids of one table that the damaged file's indexes contradict: a full index read whole
// lacks them, or an entry holds another value than the row.
std::vector<long long> Contradicted(const Shell& shell, const DamagedPages& damaged,
                                    const std::wstring& rebuiltPath, const JudgedTable& judged,
                                    const std::vector<long long>& unproven) {
    const TableLayout& table = judged.rebuilt->layout;
    const IndexWitness witness = WitnessOf(damaged, table, unproven);
    std::vector<long long> contradicted;
    std::vector<long long> toCompare;
    for (long long rowid : unproven) {
        bool lacking = false;
        for (const std::vector<long long>& held : witness.wholeIndexes) {
            lacking = lacking || !std::binary_search(held.begin(), held.end(), rowid);
        }
        if (lacking) {
            contradicted.push_back(rowid);
        } else if (witness.entries.count(rowid) > 0) {
            toCompare.push_back(rowid);
        }
    }
    if (toCompare.empty()) {
        return contradicted;
    }
    const std::vector<int> compared(witness.columns.begin(), witness.columns.end());
    const QueryResult rows = Query(shell, rebuiltPath, RowValuesSql(table, compared, toCompare),
                                   Access::ReadOnly, kMappedReading);
    if (!rows.Succeeded()) {
        return contradicted;
    }
    for (long long rowid : Differing(rows, compared, witness.entries)) {
        contradicted.push_back(rowid);
    }
    return contradicted;
}

// A rowid that both a proven leaf and a broken one hold: recovery keeps whichever it read first,
// and that may be the broken cell. The proven leaf's record is the row; the SQL that writes it
// over whatever the rebuilt file holds. Records going on over overflow pages are left as they
// are: nothing here proves their chains.
std::string ProvenRecordsSql(const DamagedPages& damaged, const JudgedTable& judged) {
    std::set<long long> colliding;
    for (long long rowid : judged.brokenRowids) {
        if (std::binary_search(judged.provenRowids.begin(), judged.provenRowids.end(), rowid)) {
            colliding.insert(rowid);
        }
    }
    if (colliding.empty()) {
        return {};
    }
    const TableLayout& table = judged.rebuilt->layout;
    const PageFile& file = damaged.file;
    std::string sql;
    (void)file.ForEachPage([&](long long page, const unsigned char* bytes) {
        btree::Page parsed;
        if (damaged.ownership.OwnerOf(page) != judged.tree ||
            !btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), page == 1 ? 100 : 0, parsed) ||
            parsed.type != btree::PageType::TableLeaf) {
            return true;
        }
        for (const btree::Cell& cell : parsed.cells) {
            std::vector<RecordField> fields;
            if (colliding.count(cell.rowid) == 0 || cell.overflow != 0 ||
                !DecodeRecord(std::string(reinterpret_cast<const char*>(bytes) + cell.payloadOffset,
                                          cell.localSize),
                              cell.localSize, fields)) {
                continue;
            }
            std::string names = "rowid";
            std::string values = std::to_string(cell.rowid);
            std::size_t field = 0;
            for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
                const ColumnLayout& layout = table.columns[column];
                if (!layout.inRecord) {
                    continue;
                }
                if (column != table.rowidColumn && !layout.generated && field < fields.size()) {
                    names += ", " + QuotedName(layout.name);
                    values += ", " + SqlLiteral(ComparableValue(fields[field].value, file.Encoding()));
                }
                ++field;
            }
            sql += "INSERT OR REPLACE INTO " + QuotedName(table.name) + " (" + names + ") VALUES (" +
                   values + ");\n";
        }
        return true;
    });
    return sql;
}

}  // namespace

std::map<std::string, long long> JudgeRowsOfBrokenPages(const Shell& shell,
                                                      const DamagedPages& damaged,
                                                      const std::wstring& rebuiltPath,
                                                      const std::vector<RebuiltTable>& rebuilt) {
    std::vector<JudgedTable> tables;
    for (const RebuiltTable& table : rebuilt) {
        const SchemaTree* damagedTable = FindTable(damaged.schema, table.layout.name);
        if (table.layout.withoutRowid || damagedTable == nullptr) {
            continue;
        }
        tables.push_back({&table, static_cast<int>(damagedTable - damaged.schema.data()) + 1, {}, {}});
    }
    CollectProvenRowids(damaged, tables);
    std::map<std::string, long long> dropped;
    std::string sql;
    for (const JudgedTable& table : tables) {
        const std::vector<long long> unproven = UnprovenRowids(table);
        if (unproven.empty()) {
            continue;
        }
        const std::vector<long long> contradicted =
            Contradicted(shell, damaged, rebuiltPath, table, unproven);
        for (std::size_t first = 0; first < contradicted.size(); first += kRowidsPerQuery) {
            sql += "DELETE FROM " + QuotedName(table.rebuilt->layout.name) + " WHERE rowid IN (";
            for (std::size_t i = first; i < contradicted.size() && i < first + kRowidsPerQuery; ++i) {
                sql += (i == first ? "" : ", ") + std::to_string(contradicted[i]);
            }
            sql += ");\n";
        }
        if (!contradicted.empty()) {
            dropped[table.rebuilt->layout.name] = static_cast<long long>(contradicted.size());
        }
    }
    for (const JudgedTable& table : tables) {
        sql += ProvenRecordsSql(damaged, table);
    }
    if (sql.empty() ||
        !Query(shell, rebuiltPath, "BEGIN;\n" + sql + "COMMIT;\n", Access::Writable,
               L"-cmd \".dbconfig enable_trigger off\" ")
             .Succeeded()) {
        return {};
    }
    return dropped;
}
