// Following the freelist: the rule that judges a chain, and the shell query on real files whose
// freelist is whole, empty, or damaged in the ways that break the chain.
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/recovery/FreelistChain.h"
#include "support/Database.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using testing_support::Database;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

// A step reads as page, next trunk and count. On page 1 the count is the header's total, on a
// trunk the number of pages it lists. The total takes in the trunks themselves, so the two-trunk
// case adds up as 1 + 1022 + 1 + 6 = 1030.
struct ChainCase {
    const char* what;
    std::vector<FreelistStep> chain;
    bool whole;
};

// Usable size 4096: a trunk page lists at most 1022 free pages.
const ChainCase kChains[] = {
    {"no free pages", {{1, 0, 0}}, true},
    {"one trunk, three listed", {{1, 7, 4}, {7, 0, 3}}, true},
    {"two trunks", {{1, 7, 1030}, {7, 9, 1022}, {9, 0, 6}}, true},
    {"header counts free pages but names no trunk", {{1, 0, 4}}, false},
    {"trunk could not be read", {{1, 7, 4}}, false},
    {"zeroed trunk lists nothing", {{1, 7, 4}, {7, 0, 0}}, false},
    {"trunk lists more than the header counts", {{1, 7, 4}, {7, 0, 9}}, false},
    {"chain goes on after the count is used up", {{1, 7, 4}, {7, 8, 3}}, false},
    {"trunk listed twice", {{1, 7, 4}, {7, 7, 1}, {7, 0, 1}}, false},
    {"step does not follow the previous pointer", {{1, 7, 4}, {8, 0, 3}}, false},
    {"more listed than a page holds", {{1, 7, 1024}, {7, 0, 1023}}, false},
    {"negative count from an unreadable column", {{1, 7, 0}, {7, 0, -1}}, false},
    {"no header step", {}, false},
    {"header step is not page 1", {{2, 0, 0}}, false},
};

TEST(FreelistIsWhole, JudgesChains) {
    for (const ChainCase& c : kChains) {
        EXPECT_EQ(FreelistIsWhole(c.chain, 4096), c.whole) << c.what;
    }
}

TEST(FreelistIsWhole, ReservedBytesShrinkWhatATrunkHolds) {
    // The 1023 is the trunk itself and its 1022 listed pages. Two 4-byte fields precede the list,
    // so 4096 / 4 - 2 = 1022 just fits; with 32 bytes reserved, 4064 / 4 - 2 = 1014 is too few.
    std::vector<FreelistStep> chain = {{1, 7, 1023}, {7, 0, 1022}};
    EXPECT_TRUE(FreelistIsWhole(chain, 4096));
    EXPECT_FALSE(FreelistIsWhole(chain, 4096 - 32));
    EXPECT_FALSE(FreelistIsWhole({{1, 0, 0}}, 0)) << "no usable size read";
}

long long BigEndian32At(const std::string& bytes, std::size_t offset) {
    long long value = 0;
    for (std::size_t i = offset; i < offset + 4; ++i) {
        // Through unsigned char, since a plain char may be signed and a byte of 0x80 or more would
        // then subtract. Bytes 00 00 01 02 give 1 * 256 + 2 = 258.
        value = value * 256 + static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

void PutBigEndian32(std::string& bytes, std::size_t offset, long long value) {
    // Goes from the last byte to the first because the lowest eight bits come off value first: 258
    // leaves 02 at offset + 3 and 01 at offset + 2.
    for (int i = 3; i >= 0; --i) {
        bytes[offset + i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

class FreelistOnFile : public ::testing::Test {
protected:
    // A database whose freelist spans two trunk pages: well over 1022 pages are freed.
    std::filesystem::path WithFreePages() {
        std::filesystem::path file = shell_.Folder() / L"free.db";
        Database db(file);
        // page_size has to be set before the first table is made. A 3000-byte blob leaves no room
        // for a second on a 4096-byte page, so dropping big frees some 1500 pages, more than the
        // 1023 that one trunk can account for.
        db.Exec("PRAGMA page_size=4096; CREATE TABLE t(x); CREATE TABLE big(b);"
                "INSERT INTO t VALUES (1);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500)"
                " INSERT INTO big SELECT randomblob(3000) FROM n;"
                "DROP TABLE big;");
        return file;
    }

    bool CanBeFollowed(const std::filesystem::path& file) {
        return FreelistCanBeFollowed(shell_.shell(), file.wstring());
    }

    testing_support::TestShell shell_;
};

TEST_F(FreelistOnFile, WholeFreelistsCanBeFollowed) {
    std::filesystem::path file = WithFreePages();
    std::string bytes = ReadFileBytes(file);
    // The database header keeps the number of the first trunk page at byte 32 and the count of
    // free pages at byte 36.
    long long firstTrunk = BigEndian32At(bytes, 32);
    ASSERT_GT(firstTrunk, 0);
    // A trunk page begins with the number of the next trunk, 0 on the last one. Pages count from
    // 1, hence the minus one.
    ASSERT_GT(BigEndian32At(bytes, (firstTrunk - 1) * 4096), 0) << "a second trunk page";
    EXPECT_TRUE(CanBeFollowed(file));

    std::filesystem::path empty = shell_.Folder() / L"empty.db";
    Database(empty).Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    EXPECT_TRUE(CanBeFollowed(empty));
}

TEST_F(FreelistOnFile, BrokenChainsCannotBeFollowed) {
    std::filesystem::path file = WithFreePages();
    const std::string intact = ReadFileBytes(file);
    const long long firstTrunk = BigEndian32At(intact, 32);
    const long long pages = static_cast<long long>(intact.size() / 4096);
    const std::size_t trunkOffset = static_cast<std::size_t>(firstTrunk - 1) * 4096;

    struct Damage {
        const char* what;
        void (*apply)(std::string& bytes, std::size_t trunkOffset, long long pages);
    };
    const Damage damages[] = {
        {"first trunk page zeroed",
         [](std::string& b, std::size_t t, long long) { std::fill_n(b.begin() + t, 4096, '\0'); }},
        {"header names a trunk past the end",
         [](std::string& b, std::size_t, long long n) { PutBigEndian32(b, 32, n + 5); }},
        {"header count one too many",
         [](std::string& b, std::size_t, long long) {
             PutBigEndian32(b, 36, BigEndian32At(b, 36) + 1);
         }},
        {"trunk points to itself",
         [](std::string& b, std::size_t t, long long) {
             // Byte 32 holds the number of this very trunk, so writing it as the next pointer
             // closes a loop of one page.
             PutBigEndian32(b, t, BigEndian32At(b, 32));
         }},
        {"not a database any more", [](std::string& b, std::size_t, long long) {
             std::fill_n(b.begin(), 100, '\0');
         }}};
    for (const Damage& damage : damages) {
        // Starts from the intact bytes each time, so that a case shows one damage alone and not
        // the earlier ones too.
        std::string bytes = intact;
        damage.apply(bytes, trunkOffset, pages);
        WriteFileBytes(file, bytes);
        EXPECT_FALSE(CanBeFollowed(file)) << damage.what;
    }
}

}  // namespace
