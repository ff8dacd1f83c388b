/*
 * Judges from the raw bytes of page 1 which tables a database has and whether two images can
 * belong together. TablesOnPageOne turns the schema rows into a set of names, and
 * DefinesAnotherSchema looks for a name common to two such sets.
 */
#include "PageOneSchema.h"

#include <vector>

#include "BtreeFormat.h"
#include "RecordFormat.h"
#include "repair/base/CollectionSchema.h"
#include "repair/base/SqlText.h"

std::set<std::string> TablesOnPageOne(const std::string& page) {
    std::set<std::string> names;
    btree::Page parsed;
    // The b-tree header of page 1 starts at byte 100, behind the file header. An interior page
    // holds no schema rows, so it gives the empty set.
    if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                          page.size(), 100, parsed) ||
        parsed.type != btree::PageType::TableLeaf) {
        return names;
    }
    for (const btree::Cell& cell : parsed.cells) {
        std::vector<RecordField> fields;
        if (DecodeRecord(page.substr(cell.payloadOffset, cell.localSize), cell.localSize, fields) &&
            fields.size() == 5 && fields[0].value.bytes == "table" &&
            fields[1].value.type == StoredValue::Type::Text) {
            names.insert(UpperAscii(fields[1].value.bytes));
        }
    }
    return names;
}

bool IsPageOne(const std::string& page) {
    constexpr char kHeaderMagic[] = "SQLite format 3";  // with its closing zero: 16 bytes
    btree::Page parsed;
    return page.size() >= 512 && page.compare(0, sizeof kHeaderMagic, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
           btree::ParsePage(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                            page.size(), 100, parsed) &&
           !btree::IsIndexPage(parsed.type);
}

bool DefinesAnotherSchema(const std::string& ourPageOne, const std::string& theirPageOne) {
    const std::set<std::string> theirTables = TablesOnPageOne(theirPageOne);
    // Without names there is no evidence of a foreign schema, so the answer is no.
    if (theirTables.empty()) {
        return false;
    }
    std::set<std::string> ourTables = TablesOnPageOne(ourPageOne);
    if (ourTables.empty()) {
        ourTables.insert(kCollectionTables.begin(), kCollectionTables.end());
    }
    for (const std::string& table : theirTables) {
        if (ourTables.count(table) > 0) {
            return false;
        }
    }
    return true;
}
