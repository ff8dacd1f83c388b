// What the damaged file's index entries prove of the rows a rebuilt table lacks, read straight
// from a damaged file and a rebuilt one: the rebuilt file is the intact one without the rows of a
// destroyed leaf. Edits keep every page well formed, so that only the rules of evidence decide:
// entries that disagree give no value, a value or key read only from overflow pages proves
// nothing alone, and an index that leaves rows out by definition vetoes none.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "repair/pages/BtreeFormat.h"
#include "repair/recovery/DamagedPages.h"
#include "repair/recovery/IndexEvidence.h"
#include "repair/recovery/RebuiltLayout.h"
#include "repair/pages/RecordFormat.h"
#include "repair/rebuild/SchemaEntries.h"
#include "support/Database.h"
#include "support/PageEdit.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

constexpr std::size_t kPageSize = 4096;

std::string Text(const std::string& text) {
    StoredValue value;
    value.type = StoredValue::Type::Text;
    value.bytes = text;
    return SqlLiteral(value);
}

class IndexEvidence : public ::testing::Test {
protected:
    // T's names are spaced two apart, so that one can change by one and keep its place. Every
    // L is long enough to go on over overflow pages in its index; U is indexed by L alone.
    void MakeFiles(const std::string& moreIndexes = "") {
        Database db(intact_);
        db.Exec("CREATE TABLE T (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c INTEGER, L TEXT);"
                "CREATE INDEX ByA ON T (a); CREATE INDEX ByAAndB ON T (a, b);"
                "CREATE INDEX ByL ON T (L);" + moreIndexes +
                "CREATE TABLE U (id INTEGER PRIMARY KEY, L TEXT); CREATE INDEX UByL ON U (L);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
                " INSERT INTO T SELECT i, printf('a%05d', 2 * i), 'b' || i, i % 20,"
                " printf('%.1100c', 'L') || i FROM n;"
                "INSERT INTO U SELECT id, L FROM T;");
    }

    // The damaged file loses a leaf of each table; the rebuilt one lacks those rows.
    void DestroyALeaf() {
        std::filesystem::copy_file(intact_, damaged_, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(intact_, rebuilt_, std::filesystem::copy_options::overwrite_existing);
        for (const char* table : {"T", "U"}) {
            const long long leaf = PagesOf(intact_, table, "leaf").at(3);
            lost_[table] = RowidsOnLeaf(leaf);
            ZeroPage(damaged_, leaf);
            std::string list;
            for (long long rowid : lost_[table]) {
                list += (list.empty() ? "" : ",") + std::to_string(rowid);
            }
            Database(rebuilt_).Exec(std::string("DELETE FROM ") + table + " WHERE rowid IN (" + list + ");");
        }
    }

    std::vector<long long> RowidsOnLeaf(long long leaf) {
        const std::string bytes = ReadFileBytes(intact_);
        btree::Page parsed;
        EXPECT_TRUE(btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()) +
                                         static_cast<std::size_t>(leaf - 1) * kPageSize,
                                     kPageSize, kPageSize, 0, parsed));
        std::vector<long long> rowids;
        for (const btree::Cell& cell : parsed.cells) {
            rowids.push_back(cell.rowid);
        }
        return rowids;
    }

    // Changes the last character of the first field of an index's entry of a row, in the
    // damaged file.
    void EditEntry(const std::string& index, long long rowid) {
        std::string bytes = ReadFileBytes(damaged_);
        for (long long page : PagesOf(damaged_, index, "leaf")) {
            const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
            btree::Page parsed;
            ASSERT_TRUE(btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()) + start,
                                         kPageSize, kPageSize, 0, parsed));
            for (const btree::Cell& cell : parsed.cells) {
                const std::string payload = bytes.substr(start + cell.payloadOffset, cell.localSize);
                std::vector<RecordField> entry;
                if (cell.overflow != 0 || !DecodeRecord(payload, cell.localSize, entry) ||
                    entry.back().value.integer != rowid) {
                    continue;
                }
                std::size_t offset = 0;
                std::size_t size = 0;
                std::uint64_t serialType = 0;
                ASSERT_TRUE(FieldSpan(payload, 0, offset, size, serialType));
                bytes[start + cell.payloadOffset + offset + size - 1] += 1;
                WriteFileBytes(damaged_, bytes);
                return;
            }
        }
        FAIL() << "no entry of row " << rowid << " in " << index;
    }

    std::map<std::string, TableEvidence> Evidence() {
        std::optional<DamagedPages> damaged =
            ReadDamagedPages(damaged_.wstring(), ReadSchemaTrees(shell_.shell(), damaged_.wstring()));
        EXPECT_TRUE(damaged.has_value());
        std::optional<std::vector<RebuiltTable>> rebuilt =
            ReadRebuiltTables(shell_.shell(), rebuilt_.wstring(), {"T", "U"});
        EXPECT_TRUE(rebuilt.has_value());
        if (!damaged || !rebuilt) {
            return {};
        }
        return CollectIndexEvidence(*damaged, *rebuilt);
    }

    static std::map<long long, std::map<std::string, std::string>> ByRowid(const TableEvidence& evidence) {
        std::map<long long, std::map<std::string, std::string>> rows;
        for (const PartialRow& row : evidence.missingRows) {
            rows[std::stoll(row.key.at(0).second)] = row.values;
        }
        return rows;
    }

    TestShell shell_;
    TempFolder folder_{L"kvx index evidence"};
    std::filesystem::path intact_ = folder_.Path() / L"intact.db";
    std::filesystem::path damaged_ = folder_.Path() / L"damaged.db";
    std::filesystem::path rebuilt_ = folder_.Path() / L"rebuilt.db";
    std::map<std::string, std::vector<long long>> lost_;
};

TEST_F(IndexEvidence, EntriesThatDisagreeGiveNoValueAndOverflowPagesAloneProveNothing) {
    MakeFiles();
    DestroyALeaf();
    const long long edited = lost_["T"].at(1);
    EditEntry("ByAAndB", edited);

    std::map<std::string, TableEvidence> evidence = Evidence();
    const auto rows = ByRowid(evidence["T"]);
    ASSERT_EQ(rows.size(), lost_["T"].size()) << "each lost row of T is shown by an entry on a page";
    for (long long rowid : lost_["T"]) {
        SCOPED_TRACE(rowid);
        const std::map<std::string, std::string>& values = rows.at(rowid);
        EXPECT_EQ(values.count("L"), 0u) << "a value read only from overflow pages";
        EXPECT_EQ(values.at("b"), Text("b" + std::to_string(rowid)));
        if (rowid == edited) {
            EXPECT_EQ(values.count("a"), 0u) << "two entries of the row disagree on a";
        } else {
            char a[16];
            std::snprintf(a, sizeof a, "a%05lld", 2 * rowid);
            EXPECT_EQ(values.at("a"), Text(a));
        }
    }
    EXPECT_TRUE(evidence["U"].missingRows.empty())
        << "U's rows are shown only by keys on overflow pages: nothing proves them";
}

TEST_F(IndexEvidence, AnIndexThatLeavesRowsOutByDefinitionVetoesNone) {
    MakeFiles("CREATE INDEX HighC ON T (c) WHERE c > 10;");
    DestroyALeaf();
    const auto rows = ByRowid(Evidence()["T"]);
    EXPECT_EQ(rows.size(), lost_["T"].size())
        << "rows with c of 10 or less are not in HighC, which was read whole";
}

}  // namespace
