// Which tree a page belongs to, and whether an overflow chain is wholly its payload's: a page a
// tree reaches twice (a child pointer back up the tree) belongs to nothing, and a chain that runs
// past its length, or loops, is not proven.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/PageFile.h"
#include "repair/pages/PageOwnership.h"
#include "support/Database.h"
#include "support/PageEdit.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// The tests write a small SQLite file, change page links straight in its bytes and ask a newly
// built PageOwnership what it makes of them. The fixture makes one table whose root has many
// leaves below it and whose last row spills onto overflow pages. Each helper reads the file from
// disk again, so an edit counts from the next call on, and a verdict always comes from the bytes
// as they then stand. Page n starts at byte (n - 1) * kPageSize.
constexpr std::size_t kPageSize = 4096;

class PageOwnershipOf : public ::testing::Test {
protected:
    void SetUp() override {
        Database db(file_);
        // 400 blobs of 300 bytes cannot fit one 4096-byte page, so the root becomes an interior
        // page with leaves below it. The 16000-byte blob is larger than a page too, which gives
        // row 1000 its overflow chain.
        db.Exec("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                " INSERT INTO T SELECT i, randomblob(300) FROM n;"
                "INSERT INTO T VALUES (1000, randomblob(16000));");
        root_ = db.Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'T'");
    }

    // A tree is named by its place in this list: page 1, the schema's root, is tree 0 and T is
    // tree 1, which is the 1 the tests expect from OwnerOf.
    std::optional<PageOwnership> Build() {
        std::optional<PageFile> pages = PageFile::Open(file_.wstring());
        EXPECT_TRUE(pages.has_value());
        return pages ? PageOwnership::Build(*pages, {{1, false}, {root_, false}}) : std::nullopt;
    }

    // The first overflow page of row 1000 and the number of pages its chain should have.
    std::pair<std::uint32_t, std::uint64_t> Chain() {
        const std::string bytes = ReadFileBytes(file_);
        for (long long page : PagesOf(file_, "T", "leaf")) {
            btree::Page parsed;
            EXPECT_TRUE(btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()) +
                                             static_cast<std::size_t>(page - 1) * kPageSize,
                                         kPageSize, kPageSize, 0, parsed));
            for (const btree::Cell& cell : parsed.cells) {
                if (cell.rowid == 1000) {
                    return {cell.overflow,
                            btree::OverflowPageCount(cell.payloadSize, cell.localSize, kPageSize)};
                }
            }
        }
        ADD_FAILURE() << "no row 1000";
        return {0, 0};
    }

    // An overflow page begins with the big-endian number of the page after it, and 0 ends the
    // chain. For page 3 the four bytes written lie at offset 8192.
    void SetNext(std::uint32_t page, std::uint32_t next) {
        std::string bytes = ReadFileBytes(file_);
        SetBig32At(bytes, static_cast<std::size_t>(page - 1) * kPageSize, next);
        WriteFileBytes(file_, bytes);
    }

    std::uint32_t NextOf(std::uint32_t page) {
        return Big32At(ReadFileBytes(file_), static_cast<std::size_t>(page - 1) * kPageSize);
    }

    TempFolder folder_{L"kvx page ownership"};
    std::filesystem::path file_ = folder_.Path() / L"t.db";
    long long root_ = 0;
};

TEST_F(PageOwnershipOf, AChainIsProvenOnlyWhereItEndsWhereItsLengthSays) {
    const auto [first, pages] = Chain();
    ASSERT_GE(pages, 3u);
    const std::uint32_t second = NextOf(first);
    std::uint32_t last = second;
    // Two pages are already known, so the walk takes pages - 2 steps: with a chain of three, one
    // step leads from the second page to the last.
    for (std::uint64_t i = 2; i < pages; ++i) {
        last = NextOf(last);
    }
    EXPECT_TRUE(Build()->ChainIsProven(first, pages));

    // The new target is a real page of T, so only the chain's going on after its expected end can
    // tell the two apart.
    SetNext(last, static_cast<std::uint32_t>(PagesOf(file_, "T", "leaf").at(0)));
    EXPECT_FALSE(Build()->ChainIsProven(first, pages)) << "the last page points on";

    SetNext(last, second);
    EXPECT_FALSE(Build()->ChainIsProven(first, pages)) << "the chain loops back";
    // Putting the end mark back restores the first state, so the next failure is due to the
    // shorter length alone.
    SetNext(last, 0);
    EXPECT_TRUE(Build()->ChainIsProven(first, pages));
    EXPECT_FALSE(Build()->ChainIsProven(first, pages - 1)) << "a chain longer than its length says";
}

TEST_F(PageOwnershipOf, APageATreeReachesTwiceBelongsToNothing) {
    const std::vector<long long> interior = PagesOf(file_, "T", "internal");
    // With the root as the only interior page, each of its children is a leaf, which the choice of
    // leaf below relies on.
    ASSERT_EQ(interior, std::vector<long long>{root_});
    const long long leaf = static_cast<long long>(ChildPages(file_, root_).at(0));
    EXPECT_EQ(Build()->OwnerOf(leaf), 1);
    EXPECT_EQ(Build()->OwnerOf(root_), 1);

    // The root's first child pointer points back at the root.
    SetChildPage(file_, root_, 0, static_cast<std::uint32_t>(root_));
    std::optional<PageOwnership> ownership = Build();
    // The root is now reached as the tree's start and again as its own first child, so tree 1
    // loses it.
    EXPECT_EQ(ownership->OwnerOf(root_), PageOwnership::kNoTree);
    EXPECT_EQ(ownership->TreePointingTo(root_), PageOwnership::kNoTree);
    EXPECT_EQ(ownership->OwnerOf(static_cast<long long>(ChildPages(file_, root_).at(1))), 1)
        << "the other children are the tree's still";
}

}  // namespace
