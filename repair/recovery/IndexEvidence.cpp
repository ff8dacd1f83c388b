#include "IndexEvidence.h"

#include <algorithm>
#include <optional>
#include <set>

#include "repair/pages/BtreeFormat.h"
#include "IndexAges.h"
#include "repair/pages/ProvenEntries.h"
#include "UsableIndexes.h"
#include "repair/shell/ShellQuery.h"

namespace {

// What one entry says of a row the rebuilt file lacks.
struct Source {
    std::size_t index = 0;
    bool keyOnOverflow = false;
    std::vector<std::pair<int, RecordField>> columns;  // comparable values by column
};

struct Candidate {
    std::vector<StoredValue> key;
    std::vector<Source> sources;
};

// Every key an index holds, for telling which rows it lacks.
struct IndexKeys {
    std::vector<long long> rowids;
    std::vector<std::string> keys;

    void Sort() {
        std::sort(rowids.begin(), rowids.end());
        std::sort(keys.begin(), keys.end());
    }
    bool Holds(const std::vector<StoredValue>& key, bool byRowid) const {
        return byRowid ? std::binary_search(rowids.begin(), rowids.end(), key.front().integer)
                       : std::binary_search(keys.begin(), keys.end(), ValuesKey(key));
    }
};

// The value every source agrees on for a column; one read from an overflow page needs a second.
std::optional<StoredValue> AgreedValue(const Candidate& candidate, int column) {
    std::optional<StoredValue> agreed;
    int sources = 0;
    bool onPage = false;
    for (const Source& source : candidate.sources) {
        for (const auto& [at, field] : source.columns) {
            if (at != column) {
                continue;
            }
            if (agreed && !SameValue(*agreed, field.value)) {
                return std::nullopt;
            }
            agreed = field.value;
            ++sources;
            onPage = onPage || !field.onOverflow;
        }
    }
    return agreed && (onPage || sources >= 2) ? agreed : std::nullopt;
}

// The rows that older copies of a table's pages hold, of the given rowids: for each, the newest
// copy that holds the row decides, even where it cannot serve (a row going on over overflow
// pages, whose older chain nothing proves).
std::map<long long, std::vector<RecordField>> OlderRows(const DamagedPages& damaged, int tree,
                                                        const std::set<long long>& wanted) {
    std::map<long long, std::vector<RecordField>> rows;
    std::set<long long> seen;
    std::string image;
    btree::Page parsed;
    for (const OlderPages::Copy& copy : damaged.older.Copies()) {
        if (damaged.ownership.TreePointingTo(copy.page) != tree ||
            !damaged.older.ReadImage(copy, image) ||
            !btree::ParsePage(reinterpret_cast<const unsigned char*>(image.data()),
                              damaged.file.PageSize(), damaged.file.UsableSize(),
                              copy.page == 1 ? 100 : 0, parsed) ||
            parsed.type != btree::PageType::TableLeaf) {
            continue;
        }
        for (const btree::Cell& cell : parsed.cells) {
            std::vector<RecordField> fields;
            if (seen.insert(cell.rowid).second && wanted.count(cell.rowid) > 0 && cell.overflow == 0 &&
                DecodeRecord(image.substr(cell.payloadOffset, cell.localSize), cell.localSize, fields)) {
                rows[cell.rowid] = std::move(fields);
            }
        }
    }
    return rows;
}

// Whether an older copy's record of a row gives every value its entries hold, and if so the
// literals of all its columns, and the names of those no live entry vouches for: the copy is
// older than the file, and what only it holds may have changed since.
bool Vouched(const Candidate& candidate, const std::vector<RecordField>& record,
             const TableLayout& table, TextEncoding encoding,
             std::map<std::string, std::string>& values, std::vector<std::string>& unvouched) {
    std::map<int, StoredValue> byColumn;
    std::size_t field = 0;
    for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
        if (!table.columns[column].inRecord) {
            continue;
        }
        if (field < record.size()) {
            byColumn[column] = column == table.rowidColumn ? candidate.key.front()
                                                           : ComparableValue(record[field].value, encoding);
        }
        ++field;
    }
    if (record.size() > field) {
        return false;
    }
    std::set<int> vouched;
    for (const Source& source : candidate.sources) {
        for (const auto& [column, entry] : source.columns) {
            auto value = byColumn.find(column);
            if (value == byColumn.end() || !SameValue(value->second, entry.value)) {
                return false;
            }
            vouched.insert(column);
        }
    }
    for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
        const ColumnLayout& layout = table.columns[column];
        if (column == table.rowidColumn || layout.generated) {
            continue;
        }
        auto value = byColumn.find(column);
        if (value != byColumn.end()) {
            values[layout.name] = SqlLiteral(value->second);
        }
        if (vouched.count(column) == 0 && layout.inRecord) {
            unvouched.push_back(layout.name);
        }
    }
    return true;
}

bool InKey(const TableLayout& table, int column) {
    return column == table.rowidColumn ||
           std::find(table.primaryKey.begin(), table.primaryKey.end(), column) != table.primaryKey.end();
}

// A column whose value an index entry can give a lost row: beyond its key, which the entry gives
// as the row's identity, and stored rather than computed.
bool GivesAValue(const TableLayout& table, int column) {
    return !InKey(table, column) && !table.columns[column].generated;
}

// The fingerprint of an entry of a row the rebuilt table holds, to tell the index's age by. A
// value from overflow pages counts too: where it is wrong, it can only make the index look of
// another age.
void Fingerprint(const std::vector<RecordField>& entry, const IndexLayout& index,
                 TextEncoding encoding, long long rowid, EntryFingerprints& fingerprints) {
    std::vector<StoredValue> values;
    for (std::size_t field = 0; field < entry.size() && field < index.fields.size(); ++field) {
        if (index.fields[field].column >= 0) {
            values.push_back(ComparableValue(entry[field].value, encoding));
        }
    }
    fingerprints.Add(rowid, values);
}

// The indexes whose entries give a row values beyond its key.
std::set<std::size_t> IndexesGivingValues(const Candidate& candidate, const TableLayout& table) {
    std::set<std::size_t> giving;
    for (const Source& source : candidate.sources) {
        for (const auto& [column, field] : source.columns) {
            if (GivesAValue(table, column)) {
                giving.insert(source.index);
            }
        }
    }
    return giving;
}

// Whether two sources hold a column beyond the key with the same value on their pages: they
// show one version of the row.
bool TiedByAValue(const Source& a, const Source& b, const TableLayout& table) {
    for (const auto& [column, field] : a.columns) {
        for (const auto& [other, otherField] : b.columns) {
            if (column == other && !InKey(table, column) && !field.onOverflow &&
                !otherField.onOverflow && SameValue(field.value, otherField.value)) {
                return true;
            }
        }
    }
    return false;
}

// The sources a row may take values from together: indexes of the table's age go together, and
// so do two tied by a value. Of several such groups, the one that gives most columns (then one
// of the table's age, then the first index) decides alone: values of two indexes of different
// ages never meet in one row.
Candidate SourcesOfOneAge(const Candidate& candidate, const TableLayout& table,
                          const std::vector<bool>& ofTheTablesAge) {
    const std::size_t count = candidate.sources.size();
    std::vector<std::size_t> group(count);
    for (std::size_t i = 0; i < count; ++i) {
        group[i] = i;
    }
    auto root = [&group](std::size_t i) {
        while (group[i] != i) {
            i = group[i] = group[group[i]];
        }
        return i;
    };
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            const Source& a = candidate.sources[i];
            const Source& b = candidate.sources[j];
            if (a.index == b.index || (ofTheTablesAge[a.index] && ofTheTablesAge[b.index]) ||
                TiedByAValue(a, b, table)) {
                group[root(j)] = root(i);
            }
        }
    }
    std::map<std::size_t, std::set<int>> columnsOfGroup;
    std::map<std::size_t, bool> groupOfTheTablesAge;
    for (std::size_t i = 0; i < count; ++i) {
        const Source& source = candidate.sources[i];
        std::set<int>& columns = columnsOfGroup[root(i)];
        for (const auto& [column, field] : source.columns) {
            if (GivesAValue(table, column)) {
                columns.insert(column);
            }
        }
        groupOfTheTablesAge[root(i)] = groupOfTheTablesAge[root(i)] || ofTheTablesAge[source.index];
    }
    std::size_t chosen = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t g = root(i);
        if (chosen == count ||
            std::make_pair(columnsOfGroup[g].size(), groupOfTheTablesAge[g]) >
                std::make_pair(columnsOfGroup[chosen].size(), groupOfTheTablesAge[chosen])) {
            chosen = g;
        }
    }
    Candidate ofOneAge{candidate.key, {}};
    for (std::size_t i = 0; i < count; ++i) {
        if (root(i) == chosen) {
            ofOneAge.sources.push_back(candidate.sources[i]);
        }
    }
    return ofOneAge;
}

// What the table's usable indexes hold: a candidate for every row the rebuilt table lacks, and
// for each index the keys it holds, whether it lists every row, and the fingerprints of the
// entries of rows the table holds.
struct IndexReading {
    std::map<std::string, Candidate> candidates;
    std::vector<IndexKeys> held;
    std::vector<bool> vetoes;
    std::vector<EntryFingerprints> fingerprints;
    bool readable = false;
};

IndexReading ReadIndexes(const DamagedPages& damaged, const RebuiltTable& rebuilt,
                         const std::vector<UsableIndex>& indexes) {
    const TextEncoding encoding = damaged.file.Encoding();
    const bool byRowid = !rebuilt.layout.withoutRowid;
    IndexReading reading;
    reading.held.resize(indexes.size());
    reading.vetoes.resize(indexes.size(), false);
    reading.fingerprints.resize(indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const UsableIndex& index = indexes[i];
        IndexKeys& held = reading.held[i];
        TreeReading tree = ReadProvenEntries(damaged.file, damaged.ownership, index.tree,
                                             [&](std::vector<RecordField>& entry) {
            std::vector<StoredValue> key;
            bool keyOnOverflow = false;
            if (byRowid) {
                key.push_back(entry.back().value);
                keyOnOverflow = entry.back().onOverflow;
                held.rowids.push_back(key.front().integer);
            } else {
                for (std::size_t field : index.keyFields) {
                    key.push_back(ComparableValue(entry[field].value, encoding));
                    keyOnOverflow = keyOnOverflow || entry[field].onOverflow;
                }
                held.keys.push_back(ValuesKey(key));
            }
            if (byRowid ? rebuilt.present.HoldsRowid(key.front().integer)
                        : rebuilt.present.keys.count(ValuesKey(key)) > 0) {
                if (byRowid) {
                    Fingerprint(entry, *index.layout, encoding, key.front().integer,
                                reading.fingerprints[i]);
                }
                return;
            }
            Candidate& candidate = reading.candidates[ValuesKey(key)];
            candidate.key = key;
            Source source{i, keyOnOverflow, {}};
            for (std::size_t field = 0; field < entry.size(); ++field) {
                const int column = index.layout->fields[field].column;
                if (column >= 0) {
                    RecordField value = entry[field];
                    value.value = ComparableValue(value.value, encoding);
                    source.columns.emplace_back(column, std::move(value));
                }
            }
            candidate.sources.push_back(std::move(source));
        });
        reading.readable = reading.readable || tree.rootProven;
        // A full index read whole lists every row: a row it lacks did not exist.
        reading.vetoes[i] = tree.whole && !index.layout->partial;
        held.Sort();
    }
    return reading;
}

// The candidates that were rows: shown on an index page itself or by two indexes, and lacking
// from no index that lists every row.
std::vector<const Candidate*> ProvenCandidates(const IndexReading& reading, bool byRowid) {
    std::vector<const Candidate*> proven;
    for (const auto& [identity, candidate] : reading.candidates) {
        std::set<std::size_t> showing;
        bool onPage = false;
        for (const Source& source : candidate.sources) {
            showing.insert(source.index);
            onPage = onPage || !source.keyOnOverflow;
        }
        bool isRow = onPage || showing.size() >= 2;
        for (std::size_t i = 0; i < reading.vetoes.size() && isRow; ++i) {
            isRow = !reading.vetoes[i] || reading.held[i].Holds(candidate.key, byRowid);
        }
        if (isRow) {
            proven.push_back(&candidate);
        }
    }
    return proven;
}

// The columns that name a proven row in the rebuilt table, with its key's values.
std::vector<std::pair<std::string, std::string>> RowKey(const TableLayout& table,
                                                        const Candidate& candidate) {
    std::vector<std::pair<std::string, std::string>> key;
    if (!table.withoutRowid) {
        const std::string name = table.rowidColumn >= 0 ? table.columns[table.rowidColumn].name
                                                        : table.rowidName;
        if (!name.empty()) {
            key.emplace_back(name, SqlLiteral(candidate.key.front()));
        }
        return key;
    }
    for (std::size_t k = 0; k < table.primaryKey.size(); ++k) {
        key.emplace_back(table.columns[table.primaryKey[k]].name, SqlLiteral(candidate.key[k]));
    }
    return key;
}

TableEvidence EvidenceOf(const DamagedPages& damaged, const RebuiltTable& rebuilt) {
    const std::vector<SchemaTree>& schema = damaged.schema;
    const TableLayout& table = rebuilt.layout;
    const TextEncoding encoding = damaged.file.Encoding();
    const bool byRowid = !table.withoutRowid;
    std::vector<UsableIndex> indexes;
    const SchemaTree* damagedTable = FindTable(schema, table.name);
    for (const IndexLayout& layout : table.indexes) {
        if (std::optional<UsableIndex> usable = MatchIndex(schema, table, layout, damagedTable)) {
            indexes.push_back(*usable);
        }
    }
    std::vector<std::vector<int>> indexColumns;
    for (const UsableIndex& index : indexes) {
        indexColumns.push_back(IndexedColumns(*index.layout));
    }
    IndexReading reading = ReadIndexes(damaged, rebuilt, indexes);
    TableEvidence evidence;
    evidence.readable = reading.readable;

    const std::vector<const Candidate*> proven = ProvenCandidates(reading, byRowid);
    std::set<long long> provenRowids;
    for (const Candidate* candidate : proven) {
        if (byRowid) {
            provenRowids.insert(candidate->key.front().integer);
        }
    }
    const int tableTree =
        damagedTable == nullptr ? PageOwnership::kNoTree
                                : static_cast<int>(damagedTable - schema.data()) + 1;
    const std::map<long long, std::vector<RecordField>> olderRows =
        byRowid && !provenRowids.empty() ? OlderRows(damaged, tableTree, provenRowids)
                                         : std::map<long long, std::vector<RecordField>>{};
    std::optional<std::vector<bool>> ofTheTablesAge;  // read once, where a row needs it
    for (const Candidate* candidate : proven) {
        PartialRow row;
        row.key = RowKey(table, *candidate);
        auto older = byRowid ? olderRows.find(candidate->key.front().integer) : olderRows.end();
        if (older != olderRows.end() &&
            Vouched(*candidate, older->second, table, encoding, row.values, row.unvouched)) {
            row.fromOlderCopy = true;
            evidence.missingRows.push_back(std::move(row));
            continue;
        }
        row.values.clear();
        row.unvouched.clear();
        if (!ofTheTablesAge && IndexesGivingValues(*candidate, table).size() > 1) {
            ofTheTablesAge = byRowid ? IndexesOfTheTablesAge(damaged, tableTree, table,
                                                             indexColumns, reading.fingerprints)
                                     : std::vector<bool>(indexes.size(), false);
        }
        const Candidate ofOneAge =
            ofTheTablesAge ? SourcesOfOneAge(*candidate, table, *ofTheTablesAge) : *candidate;
        for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
            if (!GivesAValue(table, column)) {
                continue;
            }
            if (std::optional<StoredValue> value = AgreedValue(ofOneAge, column)) {
                row.values[table.columns[column].name] = SqlLiteral(*value);
            }
        }
        evidence.missingRows.push_back(std::move(row));
    }
    return evidence;
}

}  // namespace

std::vector<TreeRoot> SchemaTreeRoots(const std::vector<SchemaTree>& schema) {
    std::vector<TreeRoot> roots{TreeRoot{1, false}};
    for (const SchemaTree& tree : schema) {
        roots.push_back(TreeRoot{
            tree.rootPage,
            tree.index || (tree.definition && DefinesTableWithoutRowid(*tree.definition))});
    }
    return roots;
}

std::map<std::string, TableEvidence> CollectIndexEvidence(const DamagedPages& damaged,
                                                          const std::vector<RebuiltTable>& tables) {
    std::map<std::string, TableEvidence> evidence;
    for (const RebuiltTable& table : tables) {
        evidence[table.layout.name] = EvidenceOf(damaged, table);
    }
    return evidence;
}
