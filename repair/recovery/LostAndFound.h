#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repair/shell/Shell.h"

// Recovery puts the rows of pages it cannot tie to a table into lost_and_found (columns
// rootpgno, pgno, nfield, id, c0, c1, ...). We know the collection's tables better than the shell
// does, so rows that fit exactly one of them go back there.

// What is known of one collection table for placing rows.
struct TableShape {
    std::string name;         // one of our own table names, never a name read from a file
    int columnCount = 0;
    int integerKeyColumn = -1;  // the INTEGER PRIMARY KEY's position, or -1
    long long rootPage = 0;     // the table's root page in the damaged file, or 0 if unknown
    // The fewest fields a row of the table can have: a row written before columns were added
    // lacks them, and reads as if it had their defaults, or NULL. 0 means every column.
    int fewestFields = 0;
    // The columns' names as SQL identifiers (in double quotes, any double quote doubled);
    // needed only to place rows with fewer fields than columns.
    std::vector<std::string> quotedColumns;
    // For a table whose rowid no column stands for, the name that reaches the rowid: its lost
    // rows keep their rowids, which its indexes name them by. Empty: they take new ones.
    std::string rowidName;
};

// The SQL that moves every lost row that fits exactly one table into it: it has an id (rows of
// index pages have none), its field count equals the table's column count, and its root page
// agrees, that is, it is not the root page that the damaged file's schema gives another table.
// (Rows of orphaned pages carry the page number of the top of their orphaned subtree, not the
// table's root, so equality alone would reject all.) A row that fits no table so, with fewer
// fields than a table whose missing columns all have a default or accept NULL, moves into it
// when it is the only such table; the missing columns take their defaults, as SQLite reads
// such a row. An INTEGER PRIMARY KEY
// takes its value from id; a row whose key is taken stays where it is. lostColumns is the
// number of c0, c1, ... columns of lost_and_found; schemaRoots are the root pages of every table
// in the damaged file's schema.
// With model rules, placing changes in two ways. Rows that recovery found in one b-tree (one
// rootpgno) are rows of one table: a tree whose rows all fit exactly one table, by width or as
// short rows, goes there whole, before any row is placed on its own. And rows on pages known to
// be free are never placed.
struct ModelRules {
    std::vector<long long> freedPages;
    // Lost rows (their rowids in lost_and_found) that stay where they are.
    std::vector<long long> keptRows;
    // Makes the placement a trial: this SQL runs once temp.kvx_move lists each row that would
    // move (lf, its rowid in lost_and_found) and its table (target), before any moves, and then
    // everything is taken back.
    std::string trialReport;
};
std::string RehomeSql(const std::vector<TableShape>& tables, int lostColumns,
                      const std::vector<long long>& schemaRoots,
                      const ModelRules* modelRules = nullptr);

// Whether rows may be placed at all: only when recovery could tell freed pages from orphaned ones,
// or rows of deleted records would come back.
enum class Placement { Allowed, Withheld };

// The number of c0, c1, ... columns of lost_and_found; 0 where there is no such table, nothing
// where the shell could not say.
std::optional<int> LostColumns(const Shell& shell, const std::wstring& resultPath);

// The SQL that places the lost rows that fit one table, in one transaction, as settling does
// where placing is allowed; empty when there is nothing to place, nothing when the shell could
// not answer. lostColumns: as LostColumns gives it.
std::optional<std::string> PlacementSql(const Shell& shell, const std::wstring& resultPath,
                                        const std::vector<std::string>& tableNames,
                                        const std::map<std::string, long long>& rootPages,
                                        int lostColumns, const ModelRules* modelRules = nullptr);

// Settles lost_and_found of the rebuilt file: moves the rows that fit one table (if allowed),
// removes index entries that repeat rows already home, and drops the table when nothing is left.
// Each step is one transaction; settling stops at the first that fails, and the rows it would
// have moved stay where they are. modelRules: where the tables were made from another
// collection's definitions. resultTables: the file's tables as ListTables gives them, which
// lose lost_and_found where it is dropped.
enum class Settlement { Done, Failed };
[[nodiscard]] Settlement SettleLostRows(const Shell& shell, const std::wstring& resultPath,
                                        std::set<std::string>& resultTables,
                                        const std::vector<std::string>& tableNames,
                                        const std::map<std::string, long long>& rootPages,
                                        Placement placement,
                                        const ModelRules* modelRules = nullptr);
