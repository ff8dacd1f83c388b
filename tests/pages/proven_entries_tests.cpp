// Index pages edited so that they stay well formed but lie: an equal neighbour, a key above the
// bound its parent set, an INTEGER PRIMARY KEY that is not the entry's rowid. Random damage
// almost always breaks a page outright; these edits pass every check of the page's format, and
// only the order and the meaning of the entries give them away. A page that lies proves none of
// its entries; an intact page proves all of its, values on overflow pages included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/PageFile.h"
#include "repair/pages/PageOwnership.h"
#include "repair/pages/ProvenEntries.h"
#include "repair/pages/RecordFormat.h"
#include "support/Database.h"
#include "support/PageEdit.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr long long kRows = 2000;

// T's rowids are even, so that an entry's rowid column can change and keep its place.
void MakeFile(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    Database db(file);
    db.Exec("CREATE TABLE T (a INTEGER PRIMARY KEY, b TEXT, c TEXT);"
            "CREATE INDEX ByIdAndName ON T (a, b); CREATE INDEX ByName ON T (b);"
            "CREATE INDEX ByLongText ON T (c);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) +
            ") INSERT INTO T SELECT 2 * i, printf('k%05d', i),"
            " CASE WHEN i % 40 = 0 THEN printf('%.3000c', 'x') || i ELSE 'short ' || i END FROM n;");
}

struct Cell {
    long long page = 0;
    std::size_t payload = 0;  // where its payload starts in the file
    std::size_t size = 0;     // of the payload on the page
};

std::vector<Cell> CellsOn(const std::string& bytes, long long page) {
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data()) +
                        static_cast<std::size_t>(page - 1) * kPageSize;
    btree::Page parsed;
    EXPECT_TRUE(btree::ParsePage(start, kPageSize, kPageSize, 0, parsed));
    std::vector<Cell> cells;
    for (const btree::Cell& cell : parsed.cells) {
        cells.push_back({page, static_cast<std::size_t>(page - 1) * kPageSize + cell.payloadOffset,
                         cell.localSize});
    }
    return cells;
}

// Where a field of a cell's record lies in the file.
std::size_t FieldAt(const std::string& bytes, const Cell& cell, std::size_t field, std::size_t& size) {
    const std::string payload = bytes.substr(cell.payload, cell.size);
    std::size_t offset = 0;
    std::uint64_t serialType = 0;
    EXPECT_TRUE(FieldSpan(payload, field, offset, size, serialType));
    return cell.payload + offset;
}

struct Reading {
    TreeReading tree;
    long long entries = 0;
    std::vector<std::string> longTexts;  // the values of 3,000 bytes or more
};

Reading ReadIndex(const std::filesystem::path& file, const std::string& name) {
    std::vector<TreeRoot> roots{{1, false}};
    IndexTree index;
    {
        Database db(file);
        roots.push_back({db.Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'T'"), false});
        for (const char* each : {"ByIdAndName", "ByName", "ByLongText"}) {
            roots.push_back({db.Scalar(std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") +
                                       each + "'"),
                             true});
            if (name == each) {
                index.tree = static_cast<int>(roots.size()) - 1;
                index.root = roots.back().page;
            }
        }
    }
    const EntryField rowid{Collation::Binary, false, Affinity::Integer, false};
    const EntryField text{Collation::Binary, false, Affinity::Text, false};
    index.fields = name == "ByIdAndName"
                       ? std::vector<EntryField>{{Collation::Binary, false, Affinity::Integer, true}, text, rowid}
                       : std::vector<EntryField>{text, rowid};
    std::optional<PageFile> pages = PageFile::Open(file.wstring());
    EXPECT_TRUE(pages.has_value());
    std::optional<PageOwnership> ownership = PageOwnership::Build(*pages, roots);
    EXPECT_TRUE(ownership.has_value());
    Reading reading;
    reading.tree = ReadProvenEntries(*pages, *ownership, index, [&](std::vector<RecordField>& entry) {
        ++reading.entries;
        if (entry.front().value.bytes.size() >= 3000) {
            reading.longTexts.push_back(entry.front().value.bytes);
        }
    });
    return reading;
}

TEST(ProvenEntries, AnIntactIndexIsReadWholeWithItsValuesOnOverflowPages) {
    TempFolder folder(L"kvx proven entries");
    const std::filesystem::path file = folder.Path() / L"t.db";
    MakeFile(file);
    for (const char* index : {"ByIdAndName", "ByName", "ByLongText"}) {
        SCOPED_TRACE(index);
        const Reading reading = ReadIndex(file, index);
        EXPECT_TRUE(reading.tree.whole);
        EXPECT_EQ(reading.entries, kRows);
    }
    const std::vector<std::string> stored =
        Database(file).Column("SELECT c FROM T WHERE length(c) >= 3000");
    std::vector<std::string> read = ReadIndex(file, "ByLongText").longTexts;
    ASSERT_EQ(read.size(), stored.size());
    EXPECT_TRUE(std::is_permutation(read.begin(), read.end(), stored.begin()))
        << "a value that goes on over overflow pages reads back as SQLite stored it";
}

TEST(ProvenEntries, APageThatLiesInItsOrderOrMeaningProvesNoneOfItsEntries) {
    struct Case {
        const char* name;
        const char* index;
        // Edits the file's bytes; returns the leaf whose entries no longer count.
        std::function<long long(const std::filesystem::path&, std::string&)> edit;
    };
    const Case cases[] = {
        {"two equal neighbours", "ByName",
         [](const std::filesystem::path& file, std::string& bytes) {
             const long long leaf = PagesOf(file, "ByName", "leaf").at(2);
             const std::vector<Cell> cells = CellsOn(bytes, leaf);
             bytes.replace(cells[5].payload, cells[5].size, bytes, cells[4].payload, cells[4].size);
             return leaf;
         }},
        {"a leaf's last key above its parent's bound", "ByName",
         [](const std::filesystem::path& file, std::string& bytes) {
             const long long root = PagesOf(file, "ByName", "internal").at(0);
             const Cell separator = CellsOn(bytes, root).at(0);
             std::size_t size = 0;
             const std::size_t name = FieldAt(bytes, separator, 0, size);
             // 'k00123' becomes 'k00023': still above nothing to its left on the root, but
             // below the last keys of the leaf left of it.
             bytes[name + 3] = '0';
             return PagesOf(file, "ByName", "leaf").at(0);
         }},
        {"an INTEGER PRIMARY KEY that is not the entry's rowid", "ByIdAndName",
         [](const std::filesystem::path& file, std::string& bytes) {
             const long long leaf = PagesOf(file, "ByIdAndName", "leaf").at(3);
             const Cell cell = CellsOn(bytes, leaf).at(7);
             std::size_t size = 0;
             const std::size_t id = FieldAt(bytes, cell, 0, size);
             // Rowids are even: one more keeps the entry in its place.
             bytes[id + size - 1] = static_cast<char>(bytes[id + size - 1] + 1);
             return leaf;
         }},
    };
    TempFolder folder(L"kvx proven entries");
    const std::filesystem::path file = folder.Path() / L"t.db";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MakeFile(file);
        std::string bytes = ReadFileBytes(file);
        const long long leaf = test.edit(file, bytes);
        const long long onLeaf = static_cast<long long>(CellsOn(bytes, leaf).size());
        WriteFileBytes(file, bytes);
        const Reading reading = ReadIndex(file, test.index);
        EXPECT_FALSE(reading.tree.whole);
        EXPECT_TRUE(reading.tree.rootProven);
        EXPECT_EQ(reading.entries, kRows - onLeaf);
    }
}

}  // namespace
