// Free pages given back without SQLite: pages in use move into the free ones before the new
// end, every pointer to them is mended, and the file holds exactly what it held before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repair/rebuild/FreePageRemoval.h"
#include "support/Database.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// Everything a file holds, in one text: its schema and every row of every table.
std::string Contents(const std::filesystem::path& file) {
    Database db(file);
    std::string all;
    for (const std::string& entry :
         db.Column("SELECT type || ':' || name || ':' || ifnull(sql, '') FROM sqlite_schema ORDER BY name")) {
        all += entry + "\n";
    }
    for (const std::string& table :
         db.Column("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
        for (const std::string& row :
             db.Column("SELECT quote(t.rowid) || quote(hex(t.B)) || quote(t.A) FROM \"" + table +
                       "\" AS t ORDER BY t.rowid")) {
            all += row + "\n";
        }
    }
    return all;
}

// Tables made one after another, so that later ones have their roots far out in the file;
// long values that go on over overflow pages; indexes; and then most rows of the first tables
// deleted, which leaves free pages all through the file.
void MakeFileWithFreePages(const std::filesystem::path& file, int pageSize) {
    Database db(file);
    db.Exec("PRAGMA page_size = " + std::to_string(pageSize) + ";");
    for (int table = 0; table < 4; ++table) {
        const std::string name = "T" + std::to_string(table);
        db.Exec("CREATE TABLE " + name + " (A TEXT, B BLOB);"
                "CREATE INDEX " + name + "A ON " + name + " (A);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500)"
                " INSERT INTO " + name + " SELECT printf('%.*c', 20 + i % 50, 'a') || i,"
                " randomblob(CASE WHEN i % 37 = 0 THEN 3 * " + std::to_string(pageSize) +
                " ELSE 40 END) FROM n;");
    }
    db.Exec("DELETE FROM T0 WHERE rowid % 5 <> 0; DELETE FROM T1; DELETE FROM T2 WHERE rowid > 300;");
}

TEST(FreePageRemoval, GivesBackEveryFreePageAndKeepsEverything) {
    for (int pageSize : {512, 1024, 4096, 8192, 65536}) {
        SCOPED_TRACE(pageSize);
        TempFolder folder;
        const std::filesystem::path file = folder.Path() / L"rebuilt.kvx";
        MakeFileWithFreePages(file, pageSize);
        const std::string before = Contents(file);
        const long long pagesBefore = Database(file).Scalar("PRAGMA page_count");
        const long long freeBefore = Database(file).Scalar("PRAGMA freelist_count");
        ASSERT_GT(freeBefore, pagesBefore / 4);

        ASSERT_TRUE(RemoveFreePages(file.wstring()));
        Database db(file);
        EXPECT_EQ(db.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(db.Scalar("PRAGMA freelist_count"), 0);
        EXPECT_EQ(db.Scalar("PRAGMA page_count"), pagesBefore - freeBefore);
        EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(file)),
                  (pagesBefore - freeBefore) * pageSize);
        EXPECT_EQ(Contents(file), before);
    }
}

// Files that are not the repair's plain results are left byte for byte as they are.
TEST(FreePageRemoval, LeavesAFileItCannotAccountForAsItIs) {
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"one that keeps a page map", "PRAGMA auto_vacuum = INCREMENTAL;"},
        // A page the schema reaches twice: two entries name one root.
        {"one whose pages are not each reached once",
         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = (SELECT rootpage"
         " FROM sqlite_schema WHERE name = 'T3') WHERE name = 'T1';"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempFolder folder;
        const std::filesystem::path file = folder.Path() / L"rebuilt.kvx";
        if (std::string(testCase.name) == "one that keeps a page map") {
            Database(file).Exec(testCase.sql);
            MakeFileWithFreePages(file, 4096);
        } else {
            MakeFileWithFreePages(file, 4096);
            Database(file).Exec(testCase.sql);
        }
        const std::string bytes = ReadFileBytes(file);
        EXPECT_TRUE(RemoveFreePages(file.wstring()));
        EXPECT_EQ(ReadFileBytes(file), bytes);
    }
}

}  // namespace
