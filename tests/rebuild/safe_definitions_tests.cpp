// Whether the copy's definitions can be exported as they stand is asked of the shell. A schema
// the shell could not read is no schema found safe: the plan must not go on to a dump of texts
// nobody looked at.
#include <gtest/gtest.h>

#include <tuple>

#include "repair/rebuild/ExportPlan.h"
#include "repair/rebuild/SafeDefinitions.h"
#include "repair/rebuild/StoredSchema.h"
#include "repair/shell/ShellQuery.h"
#include "support/Database.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

class SafeDefinitions : public ::testing::Test {
protected:
    SafeDefinitions() {
        Database db(tool_.Folder() / L"collection.kvx");
        db.Exec("CREATE TABLE a(x); INSERT INTO a VALUES (1); CREATE TABLE b(y);"
                "PRAGMA writable_schema=ON;"
                "UPDATE sqlite_schema SET sql = sql || '; DROP TABLE b' WHERE name = 'a';");
    }

    // A conversation whose shell for writing the copy died after its first answer.
    void CrashTheCopysShell() {
        ASSERT_TRUE(Execute(tool_.shell(), L"collection.kvx", "SELECT 1;"));
        ASSERT_GT(CrashTheShellsOf(tool_.shell().job()), 0);
    }

    TestShell tool_;
};

TEST_F(SafeDefinitions, ADefinitionWithAStatementOfItsOwnIsCutBack) {
    StoredSchema schema;
    ASSERT_TRUE(ReadStoredSchema(tool_.shell(), L"collection.kvx", schema));
    std::vector<UnsafeDefinition> changed;
    ASSERT_TRUE(MakeDefinitionsSafe(tool_.shell(), L"collection.kvx", schema, changed));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].name, "a");
    EXPECT_EQ(Database(tool_.Folder() / L"collection.kvx")
                  .Column("SELECT sql FROM sqlite_schema WHERE name = 'a'"),
              std::vector<std::string>{"CREATE TABLE a(x)"});
}

// The later stages take the copy's schema from the plan's reading, not from the copy: what the
// plan changed in the copy must stand in its reading the same way, in every encoding.
TEST(SafeDefinitionsAsRead, TheSchemaAsReadIsTheCopysAfterItsDefinitionsAreMadeSafe) {
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        TestShell tool;
        {
            Database db(tool.Folder() / L"collection.kvx");
            db.Exec(std::string("PRAGMA encoding = '") + encoding + "';" +
                    "CREATE TABLE \"Bücher 日本\"(x); CREATE INDEX i ON \"Bücher 日本\"(x);"
                    "CREATE TABLE b(y); CREATE VIEW v AS SELECT 1; CREATE TABLE c(z UNIQUE);"
                    "PRAGMA writable_schema=ON;"
                    "UPDATE sqlite_schema SET sql = sql || '; DROP TABLE b' WHERE name = 'i';"
                    "UPDATE sqlite_schema SET sql = sql || '; DELETE FROM b' WHERE name = 'v';"
                    "UPDATE sqlite_schema SET sql = sql || ' ; DROP TABLE c' WHERE name = 'b';");
        }
        StoredSchema schema;
        ASSERT_TRUE(ReadStoredSchema(tool.shell(), L"collection.kvx", schema));
        std::vector<UnsafeDefinition> changed;
        ASSERT_TRUE(MakeDefinitionsSafe(tool.shell(), L"collection.kvx", schema, changed));
        EXPECT_EQ(changed.size(), 3u);
        StoredSchema again;
        ASSERT_TRUE(ReadStoredSchema(tool.shell(), L"collection.kvx", again));
        ASSERT_TRUE(again.whole);
        ASSERT_EQ(schema.entries.size(), again.entries.size());
        for (std::size_t i = 0; i < again.entries.size(); ++i) {
            const StoredEntry& held = schema.entries[i];
            const StoredEntry& read = again.entries[i];
            EXPECT_EQ(std::tie(held.rowid, held.type, held.name, held.tableName, held.rootPage,
                               held.rootPageIsInteger, held.sql),
                      std::tie(read.rowid, read.type, read.name, read.tableName, read.rootPage,
                               read.rootPageIsInteger, read.sql))
                << read.name;
            EXPECT_EQ(read.rootPage > 0 && read.rootPageIsInteger, read.type != "view")
                << read.name << " has the root page " << read.rootPage;
        }
    }
}

TEST_F(SafeDefinitions, ASchemaTheShellCouldNotReadIsNotCalledSafe) {
    Shell::Conversation talk(tool_.shell());
    CrashTheCopysShell();
    StoredSchema schema;
    ASSERT_TRUE(ReadStoredSchema(tool_.shell(), L"collection.kvx", schema));
    std::vector<UnsafeDefinition> changed;
    const Outcome made = MakeDefinitionsSafe(tool_.shell(), L"collection.kvx", schema, changed);
    EXPECT_EQ(made.failure(), Failure::ExportFailed);
    EXPECT_EQ(made.detail(), L"the SQLite tool crashed (exception code 0xC0000005)");
    EXPECT_TRUE(changed.empty());
}

// The plan of a file that is healthy but whose definitions went unread is a failure, never a
// dump.
TEST_F(SafeDefinitions, APlanWhoseDefinitionsWentUnreadStops) {
    Shell::Conversation talk(tool_.shell());
    CrashTheCopysShell();
    ExportPlan plan;
    const Outcome planned = PlanExport(tool_.shell(), L"collection.kvx", true, plan);
    EXPECT_EQ(planned.failure(), Failure::ExportFailed);
    EXPECT_EQ(Database(tool_.Folder() / L"collection.kvx")
                  .Column("SELECT sql FROM sqlite_schema WHERE name = 'a'"),
              std::vector<std::string>{"CREATE TABLE a(x); DROP TABLE b"})
        << "the copy is as it was";
}

}  // namespace
