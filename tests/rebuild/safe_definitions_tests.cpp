// Whether the copy's definitions can be exported as they stand is asked of the shell. A schema
// the shell could not read is no schema found safe: the plan must not go on to a dump of texts
// nobody looked at.
#include <gtest/gtest.h>

#include "repair/rebuild/ExportPlan.h"
#include "repair/rebuild/SafeDefinitions.h"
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
    std::vector<UnsafeDefinition> changed;
    ASSERT_TRUE(MakeDefinitionsSafe(tool_.shell(), L"collection.kvx", changed));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].name, "a");
    EXPECT_EQ(Database(tool_.Folder() / L"collection.kvx")
                  .Column("SELECT sql FROM sqlite_schema WHERE name = 'a'"),
              std::vector<std::string>{"CREATE TABLE a(x)"});
}

TEST_F(SafeDefinitions, ASchemaTheShellCouldNotReadIsNotCalledSafe) {
    Shell::Conversation talk(tool_.shell());
    CrashTheCopysShell();
    std::vector<UnsafeDefinition> changed;
    const Outcome made = MakeDefinitionsSafe(tool_.shell(), L"collection.kvx", changed);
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
