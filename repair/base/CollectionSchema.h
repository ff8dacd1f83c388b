#pragma once

#include <string>
#include <vector>

// The tables of a Korvanel collection, and the indexes the catalogue keeps on them (the ones
// the rebuild's trailer creates).
inline const std::vector<std::string> kCollectionTables = {
    "KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"};

struct CatalogueIndex {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
};

inline const std::vector<CatalogueIndex> kCatalogueIndexes = {
    {"RECORDSINDEX1", "KORVANEL_RECORDS", {"SUBID"}},
    {"RECORDSINDEX2", "KORVANEL_RECORDS",
     {"STATUS", "TAG", "UPC", "EAN", "ISBN", "RATING", "STATUSTARGET", "STATUSBEGINDATE",
      "STATUSENDDATE"}},
    {"CATEGORYINDEX1", "KORVANEL_CATEGORIES", {"ID"}},
    {"ATTACHMENTINDEX1", "KORVANEL_ATTACHMENTS", {"RECORDID"}},
    {"ATTACHMENTINDEX2", "KORVANEL_ATTACHMENTS", {"ID", "TYPE"}},
};

// Where recovery puts rows whose table it could not tell.
inline constexpr char kLostAndFound[] = "lost_and_found";
