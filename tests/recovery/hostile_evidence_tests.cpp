// Index entries as evidence under hostile damage: stale and foreign pages, garbled bytes,
// overflow pages that nothing vouches for. Every case compares the repaired rows with the
// intact original by rowid: no value the original does not hold, no row it does not hold, no
// deleted record back, and the box's counts equal to what the result holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/EvidenceFixture.h"
#include "support/PageEdit.h"

using namespace testing_support;

namespace {

constexpr std::size_t kPageSize = 4096;

std::string SqlList(const std::vector<long long>& rowids) {
    std::string list;
    for (long long rowid : rowids) {
        list += (list.empty() ? "(" : ",") + std::to_string(rowid);
    }
    return list + ")";
}

class HostileEvidence : public EvidenceFixture {
protected:
    // Records deleted as SQLite ships (secure_delete off): a run of RECORDSINDEX2's key order,
    // whose leaves go to the freelist with their entries still on them. Returns those leaves.
    std::vector<long long> DeleteARunOfRecords() {
        const std::vector<long long> before = PagesOf(input_, "RECORDSINDEX2", "leaf");
        Database(input_).Exec("DELETE FROM KORVANEL_RECORDS WHERE STATUS = 0 AND TAG = 'tag1';");
        const std::vector<long long> freePages = FreePages(input_);
        std::vector<long long> freed;
        for (long long page : before) {
            if (std::find(freePages.begin(), freePages.end(), page) != freePages.end() &&
                !EntriesOn(input_, page).empty()) {
                freed.push_back(page);
            }
        }
        return freed;
    }
};

// A stale child pointer or root leads into freed leaves of the same index, whose entries are
// of deleted records and lie in the index's order where they were. Only the freelist tells
// them apart; the other index is damaged too, so that its entries cannot veto them.
TEST_F(HostileEvidence, FreedLeavesReachedThroughAStalePointerBringNoDeletedRecordBack) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, long long freedLeaf)> point;
    };
    const Case cases[] = {
        {"a child pointer of the index's interior page",
         [](const std::filesystem::path& file, long long freedLeaf) {
             const long long root = PagesOf(file, "RECORDSINDEX2", "internal").front();
             // The child whose key range the deleted run lay in: its keys are as near as can be.
             const std::vector<std::uint32_t> children = ChildPages(file, root);
             std::size_t position = 0;
             for (std::size_t i = 0; i < children.size(); ++i) {
                 const auto entries = EntriesOn(file, children[i]);
                 if (!entries.empty() && entries.front()[0].value.integer == 0 &&
                     entries.front()[1].value.bytes <= "tag1") {
                     position = i;
                 }
             }
             SetChildPage(file, root, position, static_cast<std::uint32_t>(freedLeaf));
         }},
        {"the index's root page in the schema",
         [](const std::filesystem::path& file, long long freedLeaf) {
             SetRootPage(file, "RECORDSINDEX2", freedLeaf);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Reset();
        MakeCollection();
        const std::vector<long long> freed = DeleteARunOfRecords();
        ASSERT_FALSE(freed.empty()) << "the case needs freed leaves of the index";
        KeepOriginal();
        const std::vector<long long> lost = RecordLeaves({20, 21});
        const std::vector<long long> subIdLeaf = {PagesOf(input_, "RECORDSINDEX1", "leaf").at(1)};
        testCase.point(input_, freed.front());
        ZeroPages(lost);
        ZeroPages(subIdLeaf);

        const std::wstring box = Repair();
        RowComparison records = Records();
        EXPECT_EQ(records.invented, 0) << "deleted records came back";
        EXPECT_EQ(records.differing, 0);
        EXPECT_EQ(BoxCount(box, L"records were recovered only in part"), records.partial) << box;
        EXPECT_LE(BoxCount(box, L"records could not be recovered"), records.missing) << box;
        EXPECT_GT(records.partial, 0) << "the other lost records came back in part";
    }
}

// An index whose root in the schema is another index's root (of the same width): both claim
// its pages, so neither is read, and no entry of the other index's table becomes a record.
TEST_F(HostileEvidence, AnIndexWhoseRootIsAnothersProvesNothing) {
    MakeCollection();
    DeleteARunOfRecords();
    KeepOriginal();
    const std::vector<long long> lost = RecordLeaves({20, 21});
    SetRootPage(input_, "RECORDSINDEX1",
                Database(input_).Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'ATTACHMENTINDEX1'"));
    ZeroPages(lost);

    const std::wstring box = Repair();
    ExpectTruthfulRecords(box);
    EXPECT_GT(Records().partial, 0) << "the wide index still proves the lost records";
}

// A child pointer that leads back into its own tree, and a definition that is no longer the one
// the result holds: neither walk ends in a loop or reads entries as another index's.
TEST_F(HostileEvidence, ACycleOrAnIndexOfAnotherDefinitionProvesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case cases[] = {
        {"a child pointer back to the root",
         [](const std::filesystem::path& file) {
             const long long root = PagesOf(file, "RECORDSINDEX2", "internal").front();
             SetChildPage(file, root, 0, static_cast<std::uint32_t>(root));
         }},
        // RECORDSINDEX1 was made on RATING, and its text garbled: the result gets the
        // catalogue's RECORDSINDEX1 on SUBID, while the damaged tree holds RATING values.
        {"an index whose text the rebuild cannot use",
         [](const std::filesystem::path& file) {
             Database(file).Exec(
                 "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET"
                 " sql = 'CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([RATING]'"
                 " WHERE name = 'RECORDSINDEX1';");
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Reset();
        MakeCollection();
        Database(input_).Exec("DROP INDEX RECORDSINDEX1;"
                              " CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([RATING]);");
        KeepOriginal();
        const std::vector<long long> lost = RecordLeaves({20, 21});
        testCase.damage(input_);
        ZeroPages(lost);

        const std::wstring box = Repair();
        RowComparison records = Records();
        EXPECT_EQ(records.invented, 0) << box;
        EXPECT_EQ(records.differing, 0) << records.differingValues << " values differ";
        EXPECT_GT(records.partial, 0) << box;
        EXPECT_EQ(BoxCount(box, L"records were recovered only in part"), records.partial) << box;
    }
}

// Random bytes in every leaf of an index, with no table page touched: nothing may come back
// that was not there, whatever the garbled entries say.
TEST_F(HostileEvidence, GarbledIndexLeavesAddNoRecord) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Reset();
        MakeCollection();
        KeepOriginal();
        unsigned next = seed * 1000;
        for (long long page : PagesOf(input_, "RECORDSINDEX2", "leaf")) {
            GarbleBytes(input_, page, 200 + next % 3500, 12, next);
            ++next;
        }

        const std::wstring box = Repair();
        ExpectTruthfulRecords(box);
    }
}

// Two records leaves full of random bytes, in files with and without bytes reserved at the end
// of every page. Garbled bytes pass for cells now and then: a row that never existed, or a real
// rowid with garbage in its columns. Where the indexes contradict such a row it goes, and its
// entries bring back what they hold. The page readers must not take the reserved bytes for
// cells, nor lose a row for them.
TEST_F(HostileEvidence, GarbledLeavesAddNoRecordWhetherPagesReserveBytesOrNot) {
    for (int reserved : {0, 32}) {
        for (unsigned seed : {11u, 21u, 31u}) {
            SCOPED_TRACE(std::to_string(reserved) + " reserved bytes, seed " + std::to_string(seed));
            Reset();
            {
                Database db(input_);
                db.ReserveBytes(reserved);
                db.Exec("CREATE TABLE SEED (X); DROP TABLE SEED;");
            }
            MakeCollection();
            ASSERT_EQ(static_cast<unsigned char>(ReadFileBytes(input_)[20]), reserved);
            KeepOriginal();
            unsigned next = seed;
            for (long long page : RecordLeaves({7, 30})) {
                GarbleBytes(input_, page, 300, 1500, next++);
            }

            const std::wstring box = Repair();
            ExpectTruthfulRecords(box);
            const RowComparison records = Records();
            EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"),
                      records.whole + records.partial);
            // As fully as without reserved bytes: every record back, whole or in part from its
            // index entries, and the pages its moved rows left behind given back.
            EXPECT_EQ(records.missing, 0);
            EXPECT_EQ(Database(fixed_).Scalar("PRAGMA freelist_count"), 0);
        }
    }
}

// Long TAG values make their RECORDSINDEX2 entries go on over overflow pages. What lies on
// such a page has nothing around it to check it against: a value there counts only where a
// second entry agrees, and an entry whose chain is not whole counts not at all.
class OverflowEvidence : public HostileEvidence {
protected:
    void MakeCollectionWithLongTags() {
        MakeCollection();
        Database(input_).Exec("UPDATE KORVANEL_RECORDS SET TAG = printf('%.1500c', 'x') || ID"
                              " WHERE ID % 75 = 0;");
        ASSERT_EQ(Database(input_).Scalar("SELECT count(*) FROM dbstat WHERE name = 'RECORDSINDEX2'"
                                          " AND pagetype = 'overflow'"),
                  40);
    }

    // Leaves of the records table that hold records with long tags.
    std::vector<long long> LeavesOfLongTags(std::size_t count) {
        std::vector<long long> leaves;
        for (long long page : PagesOf(input_, "KORVANEL_RECORDS", "leaf")) {
            for (long long rowid : RowidsOnTablePage(input_, page)) {
                if (rowid % 75 == 0 && leaves.size() < count) {
                    leaves.push_back(page);
                    break;
                }
            }
        }
        return leaves;
    }
};

TEST_F(OverflowEvidence, GarbledOrZeroedOverflowPagesGiveNoValueAndNoRecord) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, long long page, unsigned seed)> damage;
    };
    const Case cases[] = {
        {"garbled", [](const std::filesystem::path& file, long long page, unsigned seed) {
             GarbleBytes(file, page, 4 + seed % 3000, 12, seed);
         }},
        {"zeroed", [](const std::filesystem::path& file, long long page, unsigned) {
             ZeroPage(file, page);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Reset();
        MakeCollectionWithLongTags();
        KeepOriginal();
        // Some records with long tags lose their table pages too, so that only their entries
        // can tell of them.
        const std::vector<long long> lost = LeavesOfLongTags(5);
        unsigned seed = 7;
        for (long long page : PagesOf(input_, "RECORDSINDEX2", "overflow")) {
            testCase.damage(input_, page, seed++);
        }
        ZeroPages(lost);

        const std::wstring box = Repair();
        ExpectTruthfulRecords(box);
        EXPECT_GT(Records().partial, 0) << box;
        EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID % 75 = 0"
                                          " AND TAG IS NOT NULL AND TITLE IS NULL"),
                  0)
            << "a tag read from overflow pages alone";
    }
}

// Attachments larger than a page go on over overflow pages. Where a chain is broken (a page of
// it zeroed, or overwritten with a page of another attachment's chain), the value did not come
// back: it is NULL, never empty or another attachment's bytes, and the box counts the row as
// recovered in part.
TEST_F(HostileEvidence, AValueOnABrokenOverflowChainComesBackAsNull) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, long long page, long long other)> damage;
    };
    const Case cases[] = {
        {"a page of the chain zeroed",
         [](const std::filesystem::path& file, long long page, long long) { ZeroPage(file, page); }},
        {"a page of the chain holding another attachment's",
         [](const std::filesystem::path& file, long long page, long long other) {
             std::string bytes = ReadFileBytes(file);
             std::copy_n(bytes.begin() + (other - 1) * static_cast<long long>(kPageSize), kPageSize,
                         bytes.begin() + (page - 1) * static_cast<long long>(kPageSize));
             WriteFileBytes(file, bytes);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Reset();
        MakeCollection(300);
        Database(input_).Exec("UPDATE KORVANEL_ATTACHMENTS SET DATA = randomblob(3 * 4096 + ID);");
        KeepOriginal();
        const std::vector<long long> overflow = PagesOf(input_, "KORVANEL_ATTACHMENTS", "overflow");
        ASSERT_GE(overflow.size(), 20u);
        testCase.damage(input_, overflow[4], overflow[15]);

        const std::wstring box = Repair();
        ExpectTruthful(box, "KORVANEL_ATTACHMENTS", L"attachments");
        EXPECT_GE(Compare("KORVANEL_ATTACHMENTS").partial, 1) << box;
        EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_ATTACHMENTS WHERE"
                                          " length(DATA) < 3 * 4096"),
                  0)
            << "no value cut short or empty";
        EXPECT_NE(box.find(L"values that went on over damaged pages are missing"), std::wstring::npos)
            << box;
    }
}

// A run of eight zeroed pages (32 KB, as a bad sector run leaves it) wherever it falls, also
// over overflow pages of index entries.
TEST_F(OverflowEvidence, ARunOfZeroedPagesAnywhereAddsNoRecord) {
    MakeCollectionWithLongTags();
    KeepOriginal();
    const std::string intact = ReadFileBytes(input_);
    const long long pages = static_cast<long long>(intact.size() / kPageSize);
    const std::vector<long long> overflow = PagesOf(input_, "RECORDSINDEX2", "overflow");
    for (long long first : {overflow[3] - 3, overflow[20] - 1, overflow[35] - 6, pages / 3, pages / 2}) {
        SCOPED_TRACE(first);
        WriteFileBytes(input_, intact);
        std::filesystem::remove(fixed_);
        for (long long page = first; page < first + 8 && page <= pages; ++page) {
            ZeroPage(input_, page);
        }
        const std::wstring box = Repair();
        RowComparison records = Records();
        EXPECT_EQ(records.invented, 0) << box;
        EXPECT_EQ(records.differing, 0) << box;
        EXPECT_EQ(BoxCount(box, L"records were recovered only in part"), records.partial) << box;
    }
}

// Random bytes inside index entries on leaf pages whose records are lost: almost every such
// garbling breaks the page's order, its cells or its text, and the page proves nothing. Only
// an entry that stays well-formed and in order keeps a wrong value, and that cannot be told.
TEST_F(HostileEvidence, GarbledEntriesOfLostRecordsGiveAlmostNoWrongValue) {
    long long wrongValues = 0;
    long long partialRecords = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Reset();
        MakeCollection();
        KeepOriginal();
        const std::vector<long long> lost = RecordLeaves({5, 6, 40, 41});
        unsigned next = seed * 7919;
        for (const char* index : {"RECORDSINDEX1", "RECORDSINDEX2"}) {
            for (long long page : PagesOf(input_, index, "leaf")) {
                GarbleBytes(input_, page, 400 + next % 3600, 12, next);
                next += 13;
            }
        }
        ZeroPages(lost);

        const std::wstring box = Repair();
        RowComparison records = Records();
        EXPECT_EQ(records.invented, 0) << box;
        EXPECT_EQ(BoxCount(box, L"records were recovered only in part"), records.partial) << box;
        wrongValues += records.differingValues;
        partialRecords += records.partial;
    }
    std::printf("garbled entries: %lld wrong values in %lld partial records\n", wrongValues,
                partialRecords);
    EXPECT_LE(wrongValues, 3);
}

}  // namespace

// A transaction cut short with its journal lost: the records' table leaf was being written,
// RECORDSINDEX1 holds the new SUBIDs and RECORDSINDEX2 still the old STATUSENDDATEs. Each index
// is true to one committed state; a record built from both would hold values that no state
// ever held together. Where the other leaves show the indexes of different ages, or where no
// leaf is left to tell, a record takes the values of one index only.
TEST_F(HostileEvidence, IndexesOfDifferentAgesNeverMeetInOneRecord) {
    struct Case {
        const char* name;
        int records;
        std::size_t tornLeaf;              // by position among the table's leaves
        std::optional<std::size_t> alsoEdited;  // another leaf the transaction wrote
    };
    const Case cases[] = {
        {"a batch edit over two leaves", 3000, 20, 40},
        {"ten records on one leaf", 10, 0, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Reset();
        const std::filesystem::path before = originals_.Path() / L"before.kvx";
        std::filesystem::remove(before);
        CreateCollection(input_, test.records, 10, 10, Indexes::Catalogue);
        const long long torn = RecordLeaves({test.tornLeaf}).at(0);
        const std::vector<long long> tornRows = RowidsOnTablePage(input_, torn);
        std::vector<long long> edited = tornRows;
        if (test.alsoEdited) {
            for (long long rowid : RowidsOnTablePage(input_, RecordLeaves({*test.alsoEdited}).at(0))) {
                edited.push_back(rowid);
            }
        }
        std::filesystem::copy_file(input_, before);
        // The same length, so that RECORDSINDEX2's entries keep their pages.
        Database(input_).Exec(
            "UPDATE KORVANEL_RECORDS SET SUBID = SUBID + 1000, STATUSENDDATE = '2025-06-30' WHERE ID IN " +
            SqlList(edited) + ";");
        KeepOriginal();
        std::vector<long long> index2 = PagesOf(input_, "RECORDSINDEX2", "leaf");
        for (long long page : PagesOf(input_, "RECORDSINDEX2", "internal")) {
            index2.push_back(page);
        }
        std::vector<long long> index2Before = PagesOf(before, "RECORDSINDEX2", "leaf");
        for (long long page : PagesOf(before, "RECORDSINDEX2", "internal")) {
            index2Before.push_back(page);
        }
        ASSERT_EQ(index2, index2Before);
        std::string bytes = ReadFileBytes(input_);
        const std::string old = ReadFileBytes(before);
        for (long long page : index2) {
            const std::size_t at = static_cast<std::size_t>(page - 1) * kPageSize;
            bytes.replace(at, kPageSize, old, at, kPageSize);
        }
        WriteFileBytes(input_, bytes);
        ZeroPage(input_, torn);

        const std::wstring box = Repair();
        Database fixed(fixed_);
        fixed.Exec("ATTACH '" + before.u8string() + "' AS b; ATTACH '" + original_.u8string() +
                   "' AS a;");
        const std::string rowids = SqlList(tornRows);
        auto asIn = [](const std::string& state) {
            std::string same;
            for (const char* column : {"SUBID", "TITLE", "NOTES", "STATUS", "TAG", "UPC", "EAN", "ISBN",
                                       "RATING", "STATUSTARGET", "STATUSBEGINDATE", "STATUSENDDATE",
                                       "CATEGORYID"}) {
                same += std::string(same.empty() ? "" : " AND ") + "(f." + column + " IS NULL OR f." +
                        column + " IS " + state + "." + column + ")";
            }
            return same;
        };
        const std::string join = " FROM main.KORVANEL_RECORDS f JOIN b.KORVANEL_RECORDS b USING (ID)"
                                 " JOIN a.KORVANEL_RECORDS a USING (ID) WHERE f.ID IN " + rowids;
        EXPECT_EQ(fixed.Scalar("SELECT count(*)" + join), static_cast<long long>(tornRows.size()))
            << "every record of the torn leaf comes back in part: " << box;
        EXPECT_EQ(fixed.Scalar("SELECT count(*)" + join + " AND NOT (" + asIn("b") + ") AND NOT (" +
                               asIn("a") + ")"),
                  0)
            << "no record holds values of both states";
        EXPECT_EQ(fixed.Scalar("SELECT count(*)" + join + " AND f.STATUSENDDATE IS NOT NULL"),
                  static_cast<long long>(tornRows.size()))
            << "the index that gives most values decides";
        EXPECT_EQ(BoxCount(box, L"records were recovered only in part"),
                  static_cast<long long>(tornRows.size()));
        EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM main.KORVANEL_RECORDS f JOIN a.KORVANEL_RECORDS a"
                               " USING (ID) WHERE f.ID NOT IN " + rowids + " AND NOT (" + asIn("a") +
                               ")"),
                  0)
            << "the records of the other leaves are untouched";
    }
}
