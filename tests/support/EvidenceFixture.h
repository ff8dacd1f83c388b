#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Database.h"
#include "RecordingOwner.h"
#include "RowComparison.h"
#include "ScopedTempDirectory.h"
#include "TempFolder.h"
#include "repair/RepairCollectionFile.h"
#include "repair/pages/RecordFormat.h"

namespace testing_support {

// The entries of an index page of a 4096-byte-page file that lie whole on the page.
std::vector<std::vector<RecordField>> EntriesOn(const std::filesystem::path& file, long long page);
// The rowids of a table leaf of such a file.
std::vector<long long> RowidsOnTablePage(const std::filesystem::path& file, long long page);
// The number a line of a box gives, or 0 when the box has no such line.
long long BoxCount(const std::wstring& box, const std::wstring& line);

// A collection damaged on purpose, its intact original kept apart, and the repair's result held
// against that original row by row.
class EvidenceFixture : public ::testing::Test {
protected:
    EvidenceFixture() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    void MakeCollection(int records = 3000) {
        CreateCollection(input_, records, 10, 10, Indexes::Catalogue);
    }

    // Starts a case of a table of cases afresh.
    void Reset() {
        for (const std::filesystem::path& file : {input_, original_, fixed_}) {
            std::filesystem::remove(file);
        }
    }

    // The collection as it is now is the truth the repair is held against.
    void KeepOriginal() { std::filesystem::copy_file(input_, original_); }

    std::wstring Repair() {
        RecordingOwner owner(input_.wstring());
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.boxes.size(), 1u);
        if (owner.boxes.empty()) {
            return L"";
        }
        EXPECT_EQ(owner.boxes.back().caption, L"Result") << owner.boxes.back().text;
        return owner.boxes.back().text;
    }

    RowComparison Compare(const std::string& table, const std::string& key = "rowid") {
        return CompareWithOriginal(fixed_, original_, table, ColumnsOf(original_, table), key);
    }
    RowComparison Records() { return Compare("KORVANEL_RECORDS"); }

    // Nothing made up or misplaced in the table, and the box's counts (word: the table's word
    // in the box) are what the result holds. Lost rows that no index knew are counted nowhere.
    void ExpectTruthful(const std::wstring& box, const std::string& table, const std::wstring& word,
                        const std::string& key = "rowid", long long unknownToEveryIndex = 0) {
        SCOPED_TRACE(table);
        RowComparison rows = Compare(table, key);
        EXPECT_EQ(rows.invented, 0) << "rows the original does not hold";
        EXPECT_EQ(rows.differing, 0) << rows.differingValues << " values differ";
        EXPECT_EQ(BoxCount(box, word + L" were recovered only in part"), rows.partial) << box;
        EXPECT_EQ(BoxCount(box, word + L" could not be recovered"), rows.missing - unknownToEveryIndex)
            << box;
    }
    void ExpectTruthfulRecords(const std::wstring& box) {
        ExpectTruthful(box, "KORVANEL_RECORDS", L"records");
    }

    std::vector<long long> LeavesOf(const std::string& table, const std::vector<std::size_t>& positions);
    std::vector<long long> RecordLeaves(const std::vector<std::size_t>& positions) {
        return LeavesOf("KORVANEL_RECORDS", positions);
    }
    void ZeroPages(const std::vector<long long>& pages) {
        for (long long page : pages) {
            ZeroPage(input_, page);
        }
    }

    TempFolder userFolder_{L"kvx evidence"};
    TempFolder tempFolder_{L"kvx evidence temp"};
    TempFolder originals_{L"kvx evidence originals"};
    ScopedTempDirectory temp_;
    std::filesystem::path input_ = userFolder_.Path() / L"coll.kvx";
    std::filesystem::path fixed_ = userFolder_.Path() / L"coll_fixed.kvx";
    std::filesystem::path original_ = originals_.Path() / L"original.kvx";
};

}  // namespace testing_support
