// Partial rows for every kind of collection the catalogue or a user could leave: text in
// UTF-16, a key that is not the rowid, a table without rowids, a generated column. Each kind
// gets its rows and its lines where the file proves them, and never costs another table its
// own; every repaired row is held against the intact original.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/EvidenceFixture.h"
#include "support/PageEdit.h"

using namespace testing_support;

namespace {

const char* const kCategories = kCategoriesDefinition;
const char* const kRecords = kRecordsDefinition;

// A collection of the given shape: setup runs first (a PRAGMA, say), then the three tables and
// the catalogue's indexes, 3000 records (IDs going down where they descend) and 400
// categories, and then more (indexes, a trigger).
struct Shape {
    const char* name;
    std::string setup;
    std::string records;     // the records table's text
    std::string categories;  // the categories table's text
    std::string more;
    bool idsDescend = false;
};

void CreateShapedCollection(const std::filesystem::path& file, const Shape& shape) {
    Database db(file);
    db.Exec(shape.setup + shape.categories + ";" + shape.records + ";" + kAttachmentsDefinition + ";");
    AddCatalogueIndexes(file);
    db.Exec("BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400)"
            " INSERT INTO KORVANEL_CATEGORIES (ID, NAME, PARENTID) SELECT i, 'Category ' || i ||"
            " ' Gr\xC3\xBC\xC3\x9F""e', i / 10 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
            " INSERT INTO KORVANEL_RECORDS (ID, SUBID, TITLE, NOTES, STATUS, TAG, UPC, EAN, ISBN,"
            " RATING, STATUSTARGET, STATUSBEGINDATE, STATUSENDDATE, CATEGORYID) SELECT " +
            std::string(shape.idsDescend ? "100000 - 7 * i" : "i") +
            ", i % 7, 'Title ' || i, 'notes ' || i, i % 3, 'tag \xE2\x82\xAC' || (i % 5),"
            " printf('%012d', i), printf('%013d', i), printf('978%010d', i), i % 6, 'target',"
            " '2024-01-01', '2024-12-31', 1 + i % 400 FROM n;"
            "INSERT INTO KORVANEL_ATTACHMENTS VALUES (1, 5, 0, 'cover.jpg', x'FFD8FF00');"
            "COMMIT;");
    db.Exec(shape.more);
}

class TableKinds : public EvidenceFixture {};

TEST_F(TableKinds, EachKindGetsItsPartialRowsAndLinesAndCostsNoOtherTableItsOwn) {
    const Shape shapes[] = {
        {"UTF-16 text", "PRAGMA encoding = 'UTF-16le';", kRecords, kCategories,
         ""},
        {"UTF-16 big-endian text", "PRAGMA encoding = 'UTF-16be';", kRecords,
         kCategories, ""},
        {"a key that is no rowid", "",
         std::string(kRecords).replace(std::string(kRecords).find("PRIMARY KEY"), 11,
                                       "PRIMARY KEY DESC"),
         kCategories, "", true},
        {"categories without rowids", "", kRecords,
         std::string(kCategories) + " WITHOUT ROWID",
         "CREATE INDEX CATEGORYNAMES ON KORVANEL_CATEGORIES (NAME);"},
        {"an index on a generated column", "",
         RecordsDefinitionWith(", TAGKEY TEXT GENERATED ALWAYS AS (upper(TAG)) VIRTUAL"),
         kCategories, "CREATE INDEX RECORDSTAGKEY ON KORVANEL_RECORDS (TAGKEY);"},
        {"an index on an expression", "", kRecords, kCategories,
         "CREATE INDEX RECORDSTITLES ON KORVANEL_RECORDS (upper(TITLE), SUBID);"},
        {"an indexed column whose name holds a double quote", "",
         RecordsDefinitionWith(", \"SHELF \"\"A\"\" ROW\" TEXT DEFAULT 'a'"), kCategories,
         "UPDATE KORVANEL_RECORDS SET \"SHELF \"\"A\"\" ROW\" = 'row ' || (ID % 9);"
         "CREATE INDEX RECORDSSHELVES ON KORVANEL_RECORDS (\"SHELF \"\"A\"\" ROW\");"},
        // The collection's own trigger must not fire on the rows the repair puts back.
        {"a trigger on the records", "", kRecords, kCategories,
         "CREATE TRIGGER RECORDADDED AFTER INSERT ON KORVANEL_RECORDS BEGIN"
         " UPDATE KORVANEL_CATEGORIES SET NAME = 'touched by ' || NEW.ID; END;"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Reset();
        CreateShapedCollection(input_, shape);
        KeepOriginal();
        const bool withoutRowid = shape.categories.find("WITHOUT") != std::string::npos;
        const std::vector<long long> recordLeaves = RecordLeaves({10, 11, 40});
        const long long categoryLeaf = LeavesOf("KORVANEL_CATEGORIES", {1}).front();
        long long lostRecords = 0;
        for (long long leaf : recordLeaves) {
            lostRecords += static_cast<long long>(RowidsOnTablePage(input_, leaf).size());
        }
        const long long lostCategories =
            static_cast<long long>(withoutRowid ? EntriesOn(input_, categoryLeaf).size()
                                                : RowidsOnTablePage(input_, categoryLeaf).size());
        ZeroPages(recordLeaves);
        ZeroPages({categoryLeaf});

        const std::wstring box = Repair();
        ExpectTruthfulRecords(box);
        EXPECT_EQ(Records().partial, lostRecords) << "every lost record came back in part";
        const std::string key = withoutRowid ? "ID" : "rowid";
        ExpectTruthful(box, "KORVANEL_CATEGORIES", L"categories", key);
        EXPECT_EQ(Compare("KORVANEL_CATEGORIES", key).partial, lostCategories)
            << "every lost category came back in part";
        if (shape.idsDescend) {
            EXPECT_EQ(Records().whole + Records().partial,
                      Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE"
                                              " ID = 100000 - 7 * rowid"))
                << "every record keeps its own ID";
        }
    }
}

}  // namespace
