#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SqlText.h"

// The tables of a Korvanel collection, and the indexes the catalogue keeps on them (the ones
// the rebuild's trailer creates).
inline const std::vector<std::string> kCollectionTables = {
    "KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"};

struct CatalogueIndex {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    // The statement that makes it, without its semicolon, as the catalogue writes it: the text
    // a file stores, byte for byte.
    std::string statement;
};

inline const std::vector<CatalogueIndex> kCatalogueIndexes = {
    {"RECORDSINDEX1", "KORVANEL_RECORDS", {"SUBID"},
     "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID])"},
    {"RECORDSINDEX2", "KORVANEL_RECORDS",
     {"STATUS", "TAG", "UPC", "EAN", "ISBN", "RATING", "STATUSTARGET", "STATUSBEGINDATE",
      "STATUSENDDATE"},
     "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] "
     "([STATUS],[TAG],UPC,EAN,ISBN,RATING,STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE)"},
    {"CATEGORYINDEX1", "KORVANEL_CATEGORIES", {"ID"},
     "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID])"},
    {"ATTACHMENTINDEX1", "KORVANEL_ATTACHMENTS", {"RECORDID"},
     "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID])"},
    {"ATTACHMENTINDEX2", "KORVANEL_ATTACHMENTS", {"ID", "TYPE"},
     "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE])"},
};

// A question that lists every column of a file's catalogue tables, each as a line of the given
// leading columns (SQL literals), the table and the column, both names as HexOf their
// upper-case form: what CanHoldIndex compares.
inline std::string CatalogueColumnsSql(const std::string& leadingColumns) {
    return "SELECT " + leadingColumns + ", hex(upper(m.name)), hex(upper(c.name))"
           " FROM sqlite_schema AS m, pragma_table_info(m.name) AS c"
           " WHERE m.type = 'table' AND upper(m.name) LIKE 'KORVANEL!_%' ESCAPE '!';\n";
}

// Whether a file can hold the index: it has the index's table with every one of its columns.
// tables: names of the file's tables; columns: (table, column) pairs; all as HexOf their
// upper-case form. (A table of an old collection that lacks a column cannot have the index.)
inline bool CanHoldIndex(const CatalogueIndex& index, const std::set<std::string>& tables,
                         const std::set<std::pair<std::string, std::string>>& columns) {
    if (tables.count(HexOf(index.table)) == 0) {
        return false;
    }
    for (const std::string& column : index.columns) {
        if (columns.count({HexOf(index.table), HexOf(column)}) == 0) {
            return false;
        }
    }
    return true;
}

// Where recovery puts rows whose table it could not tell.
inline constexpr char kLostAndFound[] = "lost_and_found";
