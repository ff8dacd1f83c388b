#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "DamagedPages.h"
#include "ModelDefinitions.h"
#include "repair/pages/RecordFormat.h"
#include "repair/shell/ShellQuery.h"

// A model collection is another file: its column order is a claim, not a fact. Before any row
// is placed with its definitions, a trial placement shows what each table made from it would
// receive, and the damaged file's own evidence judges that:
// - the catalogue's indexes: where the damaged file still has one of a table's indexes, its
//   entries must hold, for each rowid, the values the placed row has in those columns, and a
//   whole index must know the placed rows; where the model's table lacks the columns of an
//   index the damaged file has, the model is not that table's;
// - the columns' affinities: a TEXT column never stored a number, and a numeric column never
//   stored text that reads as one.
// Without the schema (page 1 lost), the index trees are told by their width and their entries.

enum class ModelVerdict {
    Vouched,       // the file's indexes agree with the model's columns
    Contradicted,  // the file's evidence says the model's table is not this collection's
    Unchecked,     // nothing in the file can tell
};

// What a trial placement put into one table made from a model.
struct PlacedTable {
    std::string table;  // one of our own table names
    long long rows = 0;
    std::vector<long long> movedRows;  // their rowids in lost_and_found
    long long unfitRows = 0;  // rows with a value one of its columns could never have stored
    // Per catalogue index whose columns the model's table has: a digest of each placed row's
    // values in those columns, by rowid.
    std::map<std::string, std::unordered_map<long long, std::uint64_t>> indexedValues;
};

// The SQL that reports, during a trial placement (ModelRules::trialReport), what each of the
// tables made from the model received, and from which rows of lost_and_found.
// lostColumns: how many c0, c1, ... columns lost_and_found has.
std::string PlacedRowsSql(const std::vector<ModelDefinition>& made, int lostColumns);
std::vector<PlacedTable> ReadPlacedRows(const QueryResult& report,
                                        const std::vector<ModelDefinition>& made);

// A digest of values as the rebuilt file compares them.
std::uint64_t ValuesDigest(const std::vector<StoredValue>& comparableValues);

// Judges each placed table. damaged: none where the damaged copy's pages could not be read.
std::map<std::string, ModelVerdict> CheckModelTables(const DamagedPages* damaged,
                                                     const std::vector<ModelDefinition>& made,
                                                     const std::vector<PlacedTable>& placed);
