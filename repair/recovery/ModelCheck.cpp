/*
 * Judges whether tables made from a model's definitions suit the rows recovery would place in
 * them. PlacedRowsSql writes queries that list these rows and their indexed values; they must run
 * while temp.kvx_move exists and lost_and_found still holds the rows. ReadPlacedRows gathers the
 * answers per table, and CheckModelTables compares them with index entries read from the damaged
 * file, rowid by rowid. All three need the same definitions in the same order, since tables are
 * known by position. Values meet as digests, so both sides must first bring them into the same
 * comparable form.
 */
#include "ModelCheck.h"

#include <algorithm>
#include <optional>

#include "IndexEvidence.h"
#include "repair/pages/ProvenEntries.h"
#include "RebuiltLayout.h"
#include "TypedValues.h"
#include "repair/base/CollectionSchema.h"
#include "repair/rebuild/RebuildScript.h"

namespace {

// More than this share of rows against the model (in percent) refuses it: a wrong column order
// puts nearly every value in the wrong place, while a right one may still meet a row that the
// damage garbled.
constexpr long long kTolerancePercent = 1;

// PlacedRowsSql writes values and ReadPlacedRows takes them apart in the order this gives, so both
// must walk the same list.
std::vector<const CatalogueIndex*> IndexesOn(const std::string& table) {
    std::vector<const CatalogueIndex*> indexes;
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        if (index.table == table) {
            indexes.push_back(&index);
        }
    }
    return indexes;
}

bool HasColumns(const ModelDefinition& definition, const CatalogueIndex& index) {
    for (const std::string& column : index.columns) {
        if (definition.columns.count(column) == 0) {
            return false;
        }
    }
    return true;
}

// The index counts itself, so 1 means that no other has as many columns.
bool WidthIsUnique(const CatalogueIndex& index) {
    int same = 0;
    for (const CatalogueIndex& other : kCatalogueIndexes) {
        same += other.columns.size() == index.columns.size() ? 1 : 0;
    }
    return same == 1;
}

// A value a column of the affinity would have turned into something else before storing it:
// so it was never stored in such a column.
std::string UnfitCondition(const std::string& value, Affinity affinity) {
    // A text column turns numbers into text, so a number was never stored in one. For the numeric
    // affinities, text that survives the round trip through a number would have become that
    // number: '12' comes back as '12' and is unfit, while 'abc' becomes 0 and is left alone. NULL
    // fits everywhere.
    switch (affinity) {
        case Affinity::Blob:
            return {};
        case Affinity::Text:
            return "typeof(" + value + ") IN ('integer', 'real')";
        default:
            return "(typeof(" + value + ") = 'text' AND trim(" + value +
                   ") <> '' AND CAST(CAST(trim(" + value + ") AS NUMERIC) AS TEXT) = trim(" +
                   value + "))";
    }
}

// Multiplied out so that no division rounds: at 99 percent, 99 of 100 passes, while 98 of 99 fails
// (9800 against 9801). Zero of zero passes, so callers rule out an empty whole first.
bool IsPercentOf(long long part, long long whole, long long percent) {
    return part * 100 >= whole * percent;
}

// The entries of one index tree of the damaged file, as rowids and digests of their values.
struct TreeEntries {
    bool rootProven = false;
    bool whole = false;
    std::vector<std::pair<long long, std::uint64_t>> entries;
};

// Reads each tree once per width, since several indexes may try the same orphan tree. The
// references it hands out stay good while later trees are read, because a std::map does not move
// its elements.
class TreeReader {
public:
    explicit TreeReader(const DamagedPages& damaged) : damaged_(damaged) {}

    const TreeEntries& Read(int tree, long long root, std::size_t width) {
        auto [at, isNew] = read_.try_emplace({tree, width});
        if (!isNew) {
            return at->second;
        }
        IndexTree index;
        index.tree = tree;
        index.root = root;
        index.fields.resize(width);
        index.fields.back().affinity = Affinity::Integer;
        const TextEncoding encoding = damaged_.file.Encoding();
        TreeEntries& entries = at->second;
        TreeReading reading = ReadProvenEntries(
            damaged_.file, damaged_.ownership, index, [&](std::vector<RecordField>& entry) {
                std::vector<StoredValue> values;
                // Stops before the last field, the rowid, which pairs the entry with a placed row
                // and is no part of the digest.
                for (std::size_t i = 0; i + 1 < entry.size(); ++i) {
                    values.push_back(ComparableValue(entry[i].value, encoding));
                }
                entries.entries.emplace_back(entry.back().value.integer, ValuesDigest(values));
            });
        entries.rootProven = reading.rootProven;
        entries.whole = reading.whole;
        return entries;
    }

private:
    const DamagedPages& damaged_;
    std::map<std::pair<int, std::size_t>, TreeEntries> read_;
};

struct Candidate {
    int tree = 0;
    long long root = 0;
};

// The trees of the damaged file that may be the index: the one its schema names with the
// catalogue's own text; without a schema, every index tree found without one.
std::vector<Candidate> CandidatesFor(const DamagedPages& damaged, const CatalogueIndex& index) {
    std::vector<Candidate> candidates;
    if (!damaged.schema.empty()) {
        // The text must match to the letter; an index defined otherwise yields no candidate and so
        // counts neither for nor against the model.
        const std::string text = TrailerIndexStatement(index.name);
        for (std::size_t i = 0; i < damaged.schema.size(); ++i) {
            const SchemaTree& entry = damaged.schema[i];
            if (entry.index && UpperAscii(entry.name) == index.name &&
                UpperAscii(entry.tableName) == index.table && entry.definition == text) {
                candidates.push_back({static_cast<int>(i) + 1, entry.rootPage});
            }
        }
        return candidates;
    }
    const std::vector<TreeRoot>& orphans = damaged.ownership.OrphanTrees();
    for (std::size_t i = 0; i < orphans.size(); ++i) {
        if (orphans[i].indexTree) {
            candidates.push_back({damaged.ownership.SchemaTreeCount() + static_cast<int>(i),
                                  orphans[i].page});
        }
    }
    return candidates;
}

// One contradicting index settles the matter at once; otherwise a single index that agrees with
// the placed rows and covers them is enough to vouch. Where no index offers evidence, the table
// stays Unchecked.
ModelVerdict Judge(const DamagedPages& damaged, TreeReader& reader,
                   const ModelDefinition& definition, const PlacedTable& placed) {
    bool vouched = false;
    for (const CatalogueIndex* index : IndexesOn(placed.table)) {
        const std::size_t width = index->columns.size() + 1;
        const std::vector<Candidate> candidates = CandidatesFor(damaged, *index);
        if (!HasColumns(definition, *index)) {
            // The damaged file indexes columns the model's table does not have.
            if (damaged.schema.empty() && !WidthIsUnique(*index)) {
                continue;
            }
            for (const Candidate& candidate : candidates) {
                const TreeEntries& entries = reader.Read(candidate.tree, candidate.root, width);
                if (entries.rootProven && !entries.entries.empty()) {
                    return ModelVerdict::Contradicted;
                }
            }
            continue;
        }
        auto values = placed.indexedValues.find(index->name);
        if (values == placed.indexedValues.end()) {
            continue;
        }
        // Gathered over all candidates, since without a schema several orphan trees are tried and
        // one that fits is enough.
        bool overlapping = false;
        bool agreeing = false;
        bool covering = false;
        for (const Candidate& candidate : candidates) {
            const TreeEntries& entries = reader.Read(candidate.tree, candidate.root, width);
            long long overlap = 0;
            long long agree = 0;
            for (const auto& [rowid, digest] : entries.entries) {
                auto row = values->second.find(rowid);
                if (row != values->second.end()) {
                    ++overlap;
                    agree += row->second == digest ? 1 : 0;
                }
            }
            // A tree that shares no rowid with the placed rows says nothing, and 0 of 0 would pass
            // as full agreement below.
            if (!entries.rootProven || overlap == 0) {
                continue;
            }
            overlapping = true;
            if (IsPercentOf(agree, overlap, 100 - kTolerancePercent)) {
                agreeing = true;
                // A whole index has an entry for every row of its table.
                covering = covering || !entries.whole ||
                           IsPercentOf(overlap, placed.rows, 100 - kTolerancePercent);
            }
        }
        if (overlapping && !(agreeing && covering)) {
            return ModelVerdict::Contradicted;
        }
        vouched = vouched || covering;
    }
    return vouched ? ModelVerdict::Vouched : ModelVerdict::Unchecked;
}

}  // namespace

std::uint64_t ValuesDigest(const std::vector<StoredValue>& comparableValues) {
    std::uint64_t digest = 1469598103934665603ULL;
    // Taken as unsigned char, because a negative char would flip the upper bits of the digest. The
    // multiplication may overflow: unsigned arithmetic wraps.
    for (unsigned char c : ValuesKey(comparableValues)) {
        digest = (digest ^ c) * 1099511628211ULL;
    }
    return digest;
}

std::string PlacedRowsSql(const std::vector<ModelDefinition>& made, int lostColumns) {
    // A row's field at a position, as lost_and_found holds it; a row never has more fields.
    auto field = [lostColumns](int position) {
        // With lostColumns 3, position 2 gives l.c2 and position 3 gives NULL; naming a column
        // that does not exist would fail the statement.
        return position < lostColumns ? "l.c" + std::to_string(position) : std::string("NULL");
    };
    std::string sql;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const ModelDefinition& definition = made[i];
        const std::string at = std::to_string(i);
        const std::string moved = " FROM temp.kvx_move AS m WHERE m.target = '" + definition.table + "'";
        sql += "SELECT 'moved', " + at + ", m.lf" + moved + ";\n";
        // The values as recovery found them, before the model's columns converted them.
        std::string unfit;
        for (std::size_t column = 0; column < definition.columnOrder.size(); ++column) {
            auto type = definition.declaredTypes.find(definition.columnOrder[column]);
            const std::string condition =
                type == definition.declaredTypes.end()
                    ? std::string()
                    : UnfitCondition(field(static_cast<int>(column)), AffinityOfType(type->second));
            if (!condition.empty()) {
                // Joined by OR, so a row with several unfit values counts once and the count can
                // be compared with the number of moved rows.
                unfit += (unfit.empty() ? "" : " OR ") + condition;
            }
        }
        if (!unfit.empty()) {
            sql += "SELECT 'unfit', " + at + ", count(*) FROM temp.kvx_move AS m JOIN lost_and_found"
                   " AS l ON l.rowid = m.lf WHERE m.target = '" + definition.table + "' AND (" +
                   unfit + ");\n";
        }
        // Each row's values as it would be placed: by position, its key from its id.
        std::string values;
        // A column that two indexes share is written once for each, so that the reader can take
        // each index's values as one run.
        for (const CatalogueIndex* index : IndexesOn(definition.table)) {
            if (!HasColumns(definition, *index)) {
                continue;
            }
            for (const std::string& column : index->columns) {
                const auto at = std::find(definition.columnOrder.begin(),
                                          definition.columnOrder.end(), column);
                const int position = static_cast<int>(at - definition.columnOrder.begin());
                // SQLite stores NULL in the record for an INTEGER PRIMARY KEY, so the field itself
                // would not give the key's value.
                values += ", " + TypedValueSql(position == definition.rowidColumn ? std::string("l.id")
                                                                                  : field(position));
            }
        }
        if (!values.empty()) {
            sql += "SELECT 'placed', " + at + ", l.id" + values + " FROM temp.kvx_move AS m JOIN"
                   " lost_and_found AS l ON l.rowid = m.lf WHERE m.target = '" + definition.table +
                   "';\n";
        }
    }
    return sql;
}

// Gives one element per definition, at the same position, even where nothing was moved. Lines with
// an unknown table position or too few fields are dropped.
std::vector<PlacedTable> ReadPlacedRows(const QueryResult& report,
                                        const std::vector<ModelDefinition>& made) {
    std::vector<PlacedTable> placed(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        placed[i].table = made[i].table;
    }
    auto tableAt = [&made](const std::vector<std::string>& row) {
        const long long at = row.empty() ? -1 : ParseNumber(row[0]);
        return at >= 0 && at < static_cast<long long>(made.size()) ? at : -1;
    };
    for (const std::vector<std::string>& row : TaggedRows(report, "moved")) {
        if (const long long at = tableAt(row); at >= 0 && row.size() == 2 && ParseNumber(row[1]) > 0) {
            placed[at].movedRows.push_back(ParseNumber(row[1]));
            ++placed[at].rows;
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(report, "unfit")) {
        if (const long long at = tableAt(row); at >= 0 && row.size() == 2) {
            placed[at].unfitRows = ParseNumber(row[1]);
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(report, "placed")) {
        const long long at = tableAt(row);
        // The id is reported without a type mark, so an i is put in front to have it read as an
        // integer.
        std::optional<StoredValue> rowid = at >= 0 && row.size() > 2 ? ParseTypedValue("i" + row[1])
                                                                      : std::nullopt;
        if (!rowid) {
            continue;
        }
        // Skips the table's position and the rowid. With indexes of one and two columns, the first
        // takes row[2], the second row[3] and row[4].
        std::size_t token = 2;
        for (const CatalogueIndex* index : IndexesOn(made[at].table)) {
            if (!HasColumns(made[at], *index)) {
                continue;
            }
            std::vector<StoredValue> values;
            // token moves on even where a value cannot be read, so the next index still starts at
            // its own values; the list then comes out short, and this index is not recorded for
            // the row.
            for (std::size_t k = 0; k < index->columns.size() && token < row.size(); ++k, ++token) {
                if (std::optional<StoredValue> value = ParseTypedValue(row[token])) {
                    values.push_back(*value);
                }
            }
            if (values.size() == index->columns.size()) {
                placed[at].indexedValues[index->name][rowid->integer] = ValuesDigest(values);
            }
        }
    }
    return placed;
}

// Without a damaged file only unfit values can speak against a table, and no table can be vouched
// for.
std::map<std::string, ModelVerdict> CheckModelTables(const DamagedPages* damaged,
                                                     const std::vector<ModelDefinition>& made,
                                                     const std::vector<PlacedTable>& placed) {
    std::map<std::string, ModelVerdict> verdicts;
    std::optional<TreeReader> reader;
    if (damaged != nullptr) {
        reader.emplace(*damaged);
    }
    for (std::size_t i = 0; i < made.size() && i < placed.size(); ++i) {
        const PlacedTable& table = placed[i];
        ModelVerdict verdict = ModelVerdict::Unchecked;
        // Comes first because it needs no tree to be read. Of 200 rows, 2 unfit ones pass (200
        // against 200) and 3 do not.
        if (table.unfitRows * 100 > table.rows * kTolerancePercent) {
            verdict = ModelVerdict::Contradicted;
        } else if (reader && table.rows > 0) {
            verdict = Judge(*damaged, *reader, made[i], table);
        }
        verdicts[table.table] = verdict;
    }
    return verdicts;
}
