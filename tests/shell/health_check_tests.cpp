// How healthy the shell finds a copy: the full check where the route from the pages may follow,
// the quick one otherwise, and a fault in a tree's pages judged from the full check alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "repair/shell/ShellQuery.h"
#include "support/Database.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

struct HealthCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    bool wholeCheckFirst;
    Health expected;
};

void NoDamage(const std::filesystem::path&) {}

// The index's stored definition names another column than its entries hold: only the full
// check compares them.
void MisstateAnIndex(const std::filesystem::path& file) {
    Database(file).Exec(
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([PARENTID])'"
        " WHERE name = 'CATEGORYINDEX1';"
        "PRAGMA writable_schema = RESET;");
}

void ZeroARecordsLeaf(const std::filesystem::path& file) {
    ZeroPage(file, FirstPageOf(file, "KORVANEL_RECORDS", "leaf"));
}

const HealthCase kHealthCases[] = {
    {"whole, the full check asked", NoDamage, true, Health::Whole},
    {"whole, the quick check alone", NoDamage, false, Health::Healthy},
    {"an index whose entries are not its table's", MisstateAnIndex, true, Health::Healthy},
    {"the same, the quick check alone", MisstateAnIndex, false, Health::Healthy},
    {"a leaf of the records zeroed", ZeroARecordsLeaf, true, Health::Damaged},
    {"the same, the quick check alone", ZeroARecordsLeaf, false, Health::Damaged},
};

TEST(HealthCheck, TellsWholeFromHealthyFromDamaged) {
    for (const HealthCase& health : kHealthCases) {
        SCOPED_TRACE(health.name);
        TestShell tool;
        const std::filesystem::path copy = tool.Folder() / L"collection.kvx";
        CreateCollection(copy, 2000, 30, 20, Indexes::Catalogue);
        health.damage(copy);
        for (bool inConversation : {false, true}) {
            std::optional<Shell::Conversation> talk;
            if (inConversation) {
                talk.emplace(tool.shell());
            }
            Health found = Health::Whole;
            ASSERT_TRUE(CheckHealth(tool.shell(), L"collection.kvx", health.wholeCheckFirst, found));
            EXPECT_EQ(found, health.expected) << (inConversation ? "in a conversation" : "alone");
        }
    }
}

// The full check stops at its first finding, and a finding in a tree's pages decides: the copy
// is asked no second check.
TEST(HealthCheck, AFaultInATreesPagesNeedsNoQuickCheck) {
    TestShell tool;
    const std::filesystem::path copy = tool.Folder() / L"collection.kvx";
    CreateCollection(copy, 2000, 30, 20, Indexes::Catalogue);
    ZeroARecordsLeaf(copy);
    const unsigned before = tool.shell().job().Starts();
    Health found = Health::Whole;
    ASSERT_TRUE(CheckHealth(tool.shell(), L"collection.kvx", true, found));
    EXPECT_EQ(found, Health::Damaged);
    EXPECT_EQ(tool.shell().job().Starts() - before, 1u);
}

}  // namespace
