// Older copies of pages that the files beside a collection hold: frames of its -wal that a newer
// frame superseded or a restart left behind, and the images a journal kept. A row of such a copy
// comes back whole only where the damaged file's proven index entries vouch for it; every case
// is held against the collection as it was, and the user's files stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "repair/pages/WalBelonging.h"
#include "repair/pages/WalFrames.h"
#include "support/EvidenceFixture.h"
#include "support/PageEdit.h"

using namespace testing_support;

namespace {

constexpr std::size_t kPageSize = 4096;

// Zeroes the newest committed frame of a page in a -wal and writes the checksums anew from it
// on, as a write that went wrong before it reached the log would leave it: SQLite reads it.
void ZeroNewestFrameOf(const std::filesystem::path& wal, std::uint32_t page) {
    const WalContents contents = ReadWalFrames(wal.wstring());
    long long target = -1;
    for (const WalFrame& frame : contents.frames) {
        if (frame.current && frame.page == page) {
            target = frame.offset;
            break;
        }
    }
    ASSERT_GE(target, 0) << "no frame of page " << page;
    std::string bytes = ReadFileBytes(wal);
    std::fill(bytes.begin() + target, bytes.begin() + target + static_cast<long long>(kPageSize), '\0');
    const bool bigEndian = (Big32At(bytes, 0) & 1) != 0;
    std::uint32_t first = Big32At(bytes, 24);
    std::uint32_t second = Big32At(bytes, 28);
    for (std::size_t at = 32; at + 24 + kPageSize <= bytes.size(); at += 24 + kPageSize) {
        if (Big32At(bytes, at + 8) != Big32At(bytes, 16) || Big32At(bytes, at + 12) != Big32At(bytes, 20)) {
            break;
        }
        const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        WalChecksum(frame, 8, bigEndian, first, second);
        WalChecksum(frame + 24, kPageSize, bigEndian, first, second);
        SetBig32At(bytes, at + 16, first);
        SetBig32At(bytes, at + 20, second);
    }
    WriteFileBytes(wal, bytes);
}

class OlderCopies : public EvidenceFixture {
protected:
    // The collection, built in a staging file, with transactions run on it while it is open;
    // its files are taken as they are then, as a crash or a copy would find them.
    void MakeCollectionWith(const std::function<void(Database&)>& transactions,
                            Indexes indexes = Indexes::Catalogue) {
        Reset();
        const std::filesystem::path staging = originals_.Path() / L"staging.kvx";
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(staging.string() + suffix);
            std::filesystem::remove(input_.string() + suffix);
        }
        CreateCollection(staging, 3000, 10, 10, indexes);
        leaf_ = PagesOf(staging, "KORVANEL_RECORDS", "leaf").at(20);
        rowsOnLeaf_ = RowidsOnTablePage(staging, leaf_);
        {
            Database db(staging);
            transactions(db);
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                const std::filesystem::path file = staging.string() + suffix;
                if (std::filesystem::exists(file)) {
                    std::filesystem::copy_file(file, input_.string() + suffix);
                }
            }
        }
        // Closed, the staging file holds what the collection held: the truth.
        std::filesystem::copy_file(staging, original_);
    }

    // Transactions that write the leaf (SQLite does not write a row that stays the same).
    std::string Retitle(long long rowid) {
        return "UPDATE KORVANEL_RECORDS SET TITLE = 'retitled ' || ID WHERE ID = " +
               std::to_string(rowid) + ";";
    }
    std::string Delete(long long rowid) {
        return "DELETE FROM KORVANEL_RECORDS WHERE ID = " + std::to_string(rowid) + ";";
    }
    long long LeafRows() const { return static_cast<long long>(rowsOnLeaf_.size()); }

    // The user's files, to see that a repair leaves them as they were.
    std::vector<std::string> UserFiles() {
        std::vector<std::string> files;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::filesystem::path file = input_.string() + suffix;
            files.push_back(std::filesystem::exists(file) ? ReadFileBytes(file) : "(none)");
        }
        return files;
    }

    // Records of an older copy: the live indexes vouch for their indexed values only, so they
    // come back as records of an earlier state, never as whole.
    long long FromEarlierState(const std::wstring& box) {
        EXPECT_EQ(box.find(L"came back whole"), std::wstring::npos) << box;
        return BoxCount(box, L"records came back from an earlier state of the file");
    }

    long long leaf_ = 0;
    std::vector<long long> rowsOnLeaf_;
};

// Of several older copies, the newest that holds a row decides: here the row was retitled
// twice, and the older of the two frames holds its first title.
TEST_F(OlderCopies, TheNewestOlderCopyOfARowDecides) {
    MakeCollectionWith([this](Database& db) {
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        db.Exec("UPDATE KORVANEL_RECORDS SET TITLE = 'first' WHERE ID = " +
                std::to_string(rowsOnLeaf_.front()) + ";");
        db.Exec("UPDATE KORVANEL_RECORDS SET TITLE = 'second' WHERE ID = " +
                std::to_string(rowsOnLeaf_.front()) + ";");
        db.Exec(Delete(rowsOnLeaf_.back()));
    });
    ZeroNewestFrameOf(input_.string() + "-wal", static_cast<std::uint32_t>(leaf_));

    const std::wstring box = Repair();
    ExpectTruthfulRecords(box);
    EXPECT_EQ(Database(fixed_).Column("SELECT TITLE FROM KORVANEL_RECORDS WHERE ID = " +
                                      std::to_string(rowsOnLeaf_.front())),
              std::vector<std::string>{"second"});
}

// The leaf was written twice: a row retitled, then another deleted. The newer frame is
// destroyed; the older one holds every row still there, and the deleted one, which no index
// holds any more.
TEST_F(OlderCopies, ASupersededFrameOfTheLogBringsADamagedLeafBackWhole) {
    MakeCollectionWith([this](Database& db) {
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        db.Exec(Retitle(rowsOnLeaf_.front()));
        db.Exec(Delete(rowsOnLeaf_.back()));
    });
    ZeroNewestFrameOf(input_.string() + "-wal", static_cast<std::uint32_t>(leaf_));
    const std::vector<std::string> before = UserFiles();

    const std::wstring box = Repair();
    ExpectTruthfulRecords(box);
    EXPECT_EQ(Records().whole, 2999) << box;
    EXPECT_EQ(FromEarlierState(box), LeafRows() - 1) << box;
    EXPECT_EQ(UserFiles(), before);
}

TEST_F(OlderCopies, AFrameOfAnEarlierGenerationOfTheLogServesToo) {
    MakeCollectionWith([this](Database& db) {
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        for (int i = 0; i < 3; ++i) {
            db.Exec("UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed' WHERE ID = " +
                    std::to_string(i + 1) + ";");
        }
        db.Exec(Retitle(rowsOnLeaf_.front()));
        db.Exec("PRAGMA wal_checkpoint(PASSIVE);");
        // Everything is in the file now: the next write starts the log over.
        db.Exec("UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed' WHERE ID = 9;");
    });
    const WalContents wal = ReadWalFrames(input_.wstring() + L"-wal");
    bool olderGeneration = false;
    for (const WalFrame& frame : wal.frames) {
        olderGeneration = olderGeneration || (frame.page == leaf_ && !frame.current);
    }
    ASSERT_TRUE(olderGeneration) << "the case needs the leaf in a frame of the earlier generation";
    ZeroPage(input_, leaf_);
    const std::vector<std::string> before = UserFiles();

    const std::wstring box = Repair();
    ExpectTruthfulRecords(box);
    EXPECT_EQ(Records().whole, 3000) << box;
    EXPECT_EQ(FromEarlierState(box), LeafRows()) << box;
    EXPECT_EQ(UserFiles(), before);
}

// The last transaction deleted a row of the leaf; the journal kept the leaf as it was before.
TEST_F(OlderCopies, APersistentJournalsImageOfALeafBringsItBackWhole) {
    MakeCollectionWith([this](Database& db) {
        db.Exec("PRAGMA journal_mode = PERSIST;");
        db.Exec(Delete(rowsOnLeaf_.back()));
    });
    ASSERT_TRUE(std::filesystem::exists(input_.string() + "-journal"));
    ZeroPage(input_, leaf_);
    const std::vector<std::string> before = UserFiles();

    const std::wstring box = Repair();
    ExpectTruthfulRecords(box);
    EXPECT_EQ(Records().whole, 2999) << box;
    EXPECT_EQ(FromEarlierState(box), LeafRows() - 1) << box;
    EXPECT_EQ(UserFiles(), before);
}

// What an older copy holds that the live indexes do not vouch for stays out: rows deleted
// since never come back, and a row whose indexed values changed since comes back in part
// with its new values; without a readable index nothing comes from an older copy at all.
TEST_F(OlderCopies, OnlyWhatTheLiveIndexesVouchForComesBack) {
    struct Case {
        const char* name;
        std::function<std::string(const std::vector<long long>& rows)> change;
        Indexes indexes;
    };
    const Case cases[] = {
        {"rows deleted since",
         [](const std::vector<long long>& rows) {
             return "DELETE FROM KORVANEL_RECORDS WHERE ID IN (" + std::to_string(rows[1]) + ", " +
                    std::to_string(rows[2]) + ", " + std::to_string(rows[3]) + ");";
         },
         Indexes::Catalogue},
        {"a row whose indexed values changed since",
         [](const std::vector<long long>& rows) {
             return "UPDATE KORVANEL_RECORDS SET STATUS = STATUS + 10, UPC = 'changed' WHERE ID = " +
                    std::to_string(rows[1]) + ";";
         },
         Indexes::Catalogue},
        {"no index to vouch",
         [](const std::vector<long long>& rows) {
             return "DELETE FROM KORVANEL_RECORDS WHERE ID = " + std::to_string(rows[1]) + ";";
         },
         Indexes::None},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MakeCollectionWith(
            [&](Database& db) {
                db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
                db.Exec(Retitle(rowsOnLeaf_.front()));
                db.Exec(testCase.change(rowsOnLeaf_));
            },
            testCase.indexes);
        ZeroNewestFrameOf(input_.string() + "-wal", static_cast<std::uint32_t>(leaf_));

        const std::wstring box = Repair();
        RowComparison records = Records();
        EXPECT_EQ(records.invented, 0) << "a deleted record came back";
        EXPECT_EQ(records.differing, 0) << records.differingValues << " values from an older copy";
        if (testCase.indexes == Indexes::None) {
            EXPECT_EQ(FromEarlierState(box), 0) << box;
            EXPECT_EQ(records.missing, LeafRows() - 1);
        } else {
            EXPECT_EQ(records.missing, 0) << box;
            EXPECT_EQ(FromEarlierState(box), records.whole - (3000 - LeafRows())) << box;
        }
        if (std::string(testCase.name) == "a row whose indexed values changed since") {
            EXPECT_EQ(records.partial, 1) << box;
            EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE UPC ="
                                              " 'changed' AND TITLE IS NULL"),
                      1);
        }
    }
}

// An older copy holds the values a record had then. Where the user changed what no index holds
// (NOTES), or deleted a record and wrote another with the same rowid and indexed values, or an
// index that held the changed values is lost, the live entries cannot tell: the records come back
// with the older copy's values, named as records of an earlier state, with the columns that may
// be out of date, and none is counted whole.
TEST_F(OlderCopies, AnOlderCopysUnvouchedValuesAreNamedAsOlder) {
    struct Case {
        const char* name;
        const char* journalMode;
        std::function<std::string(const std::vector<long long>& rows)> change;
        bool dropIndex2;  // RECORDSINDEX2, which holds STATUS and TAG, is lost with the leaf
    };
    const Case cases[] = {
        {"notes changed, persistent journal", "PERSIST",
         [](const std::vector<long long>& rows) {
             return "UPDATE KORVANEL_RECORDS SET NOTES = 'new notes' WHERE ID BETWEEN " +
                    std::to_string(rows.front()) + " AND " + std::to_string(rows.back()) + ";";
         },
         false},
        {"notes changed, log of an earlier generation", "WAL",
         [](const std::vector<long long>& rows) {
             const std::string leaf = " WHERE ID BETWEEN " + std::to_string(rows.front()) +
                                      " AND " + std::to_string(rows.back()) + ";";
             // Frames of other pages first, so that the next generation, which starts the log
             // over, does not overwrite the leaf's frame.
             return "UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed' WHERE ID = 1;"
                    " UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed' WHERE ID = 2;"
                    " UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed' WHERE ID = 3;"
                    " UPDATE KORVANEL_RECORDS SET NOTES = 'older notes'" + leaf +
                    " PRAGMA wal_checkpoint(PASSIVE);"
                    " UPDATE KORVANEL_RECORDS SET NOTES = 'new notes'" + leaf;
         },
         false},
        {"deleted and written again", "PERSIST",
         [](const std::vector<long long>& rows) {
             const std::string id = std::to_string(rows[1]);
             // One transaction: the journal keeps the leaf as it was before it.
             return "BEGIN; CREATE TEMP TABLE KEEP AS SELECT * FROM KORVANEL_RECORDS WHERE ID = " +
                    id + "; DELETE FROM KORVANEL_RECORDS WHERE ID = " + id +
                    "; UPDATE KEEP SET TITLE = 'another record', CATEGORYID = CATEGORYID + 1;"
                    " INSERT INTO KORVANEL_RECORDS SELECT * FROM KEEP; COMMIT;";
         },
         false},
        {"status changed, its index lost", "PERSIST",
         [](const std::vector<long long>& rows) {
             return "UPDATE KORVANEL_RECORDS SET STATUS = STATUS + 10, NOTES = 'new notes' WHERE "
                    "ID BETWEEN " + std::to_string(rows.front()) + " AND " +
                    std::to_string(rows.back()) + ";";
         },
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MakeCollectionWith([&](Database& db) {
            db.Exec(std::string("PRAGMA journal_mode = ") + testCase.journalMode +
                    "; PRAGMA wal_autocheckpoint = 0;");
            db.Exec(testCase.change(rowsOnLeaf_));
        });
        if (testCase.dropIndex2) {
            for (long long page : PagesOf(input_, "RECORDSINDEX2", "leaf")) {
                ZeroPage(input_, page);
            }
            for (long long page : PagesOf(input_, "RECORDSINDEX2", "internal")) {
                ZeroPage(input_, page);
            }
        }
        if (std::string(testCase.journalMode) == "WAL") {
            ZeroNewestFrameOf(input_.string() + "-wal", static_cast<std::uint32_t>(leaf_));
        } else {
            ZeroPage(input_, leaf_);
        }
        const std::vector<std::string> before = UserFiles();

        const std::wstring box = Repair();
        const RowComparison records = Records();
        EXPECT_EQ(records.invented, 0);
        EXPECT_EQ(records.missing + records.partial + FromEarlierState(box), LeafRows()) << box;
        EXPECT_GT(FromEarlierState(box), 0) << box;
        EXPECT_NE(box.find(L"may be out of date"), std::wstring::npos) << box;
        EXPECT_NE(box.find(L"NOTES"), std::wstring::npos) << box;
        if (testCase.dropIndex2) {
            EXPECT_NE(box.find(L"STATUS"), std::wstring::npos) << box;
        }
        EXPECT_EQ(UserFiles(), before);
    }
}

// What a log's frames hold tells whose log it is: a page 1 that defines none of the
// collection's tables (here the collection's own tables, all renamed since) is another
// database's; frames of the collection's own changes are its own.
TEST_F(OlderCopies, ALogIsTheCollectionsOnlyWhereItsFramesFitItsPages) {
    struct Case {
        const char* name;
        const char* change;
        bool foreign;
    };
    const Case cases[] = {
        {"rows changed", "UPDATE KORVANEL_RECORDS SET TITLE = 'changed' WHERE ID < 100;", false},
        {"every table renamed",
         "ALTER TABLE KORVANEL_RECORDS RENAME TO R; ALTER TABLE KORVANEL_CATEGORIES RENAME TO C;"
         " ALTER TABLE KORVANEL_ATTACHMENTS RENAME TO A;",
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::filesystem::path collection = originals_.Path() / L"own.kvx";
        const std::filesystem::path changed = originals_.Path() / L"changed.kvx";
        for (const std::filesystem::path& file : {collection, changed}) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(file.string() + suffix);
            }
        }
        CreateCollection(collection, 500, 10, 10, Indexes::Catalogue);
        std::filesystem::copy_file(collection, changed);
        {
            Database db(changed);
            db.Exec(std::string("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;") +
                    testCase.change);
            std::filesystem::copy_file(changed.string() + "-wal", collection.string() + "-wal");
        }
        EXPECT_EQ(JudgeWalByItsPages(collection.wstring()) == WalVerdict::Foreign, testCase.foreign);
    }
}

// A collection of the largest page size (its header writes 65536 as 1) with rows that only its
// own -wal holds: the log is its own, and every row comes back.
TEST_F(OlderCopies, ALogOfTheLargestPageSizeIsTheCollectionsOwn) {
    Reset();
    const std::filesystem::path staging = originals_.Path() / L"large.kvx";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(staging.string() + suffix);
        std::filesystem::remove(input_.string() + suffix);
    }
    // The page size holds once a first table is made in the same connection.
    Database(staging).Exec("PRAGMA page_size = 65536; CREATE TABLE SEED (X); DROP TABLE SEED;");
    CreateCollection(staging, 300, 10, 10, Indexes::Catalogue);
    ASSERT_EQ(Database(staging).Scalar("PRAGMA page_size"), 65536);
    {
        Database db(staging);
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                "UPDATE KORVANEL_RECORDS SET TITLE = 'only in the log' WHERE ID <= 100;");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::copy_file(staging.string() + suffix, input_.string() + suffix);
        }
    }
    std::filesystem::copy_file(staging, original_);

    const std::wstring box = Repair();
    EXPECT_EQ(box.find(L"log of another database"), std::wstring::npos) << box;
    EXPECT_EQ(Records().whole, 300);
    EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE TITLE ="
                                      " 'only in the log'"),
              100);
}

// Another database's log beside a healthy collection, of another page size or of the same one:
// it is set aside, and the collection comes back whole.
TEST_F(OlderCopies, ALogOfAnotherDatabaseIsSetAside) {
    for (int pageSize : {8192, 4096}) {
        SCOPED_TRACE(pageSize);
        Reset();
        std::filesystem::remove(input_.string() + "-wal");
        CreateCollection(input_, 3000, 10, 10, Indexes::Catalogue);
        KeepOriginal();
        const std::filesystem::path other = originals_.Path() / L"other.db";
        std::filesystem::remove(other);
        std::string otherWal;
        {
            Database db(other);
            db.Exec("PRAGMA page_size = " + std::to_string(pageSize) +
                    "; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                    "CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, WHO TEXT);"
                    "CREATE INDEX LOANWHO ON LOANS (WHO);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                    " INSERT INTO LOANS SELECT i, hex(randomblob(30)) FROM n;");
            otherWal = ReadFileBytes(other.string() + "-wal");
        }
        WriteFileBytes(input_.string() + "-wal", otherWal);
        const std::vector<std::string> before = UserFiles();

        const std::wstring box = Repair();
        EXPECT_NE(box.find(L"The file " + input_.wstring() +
                           L"-wal is the log of another database; it was set aside, and the "
                           L"collection file was repaired without it."),
                  std::wstring::npos)
            << box;
        EXPECT_EQ(Records().whole, 3000);
        EXPECT_EQ(Compare("KORVANEL_CATEGORIES").whole, 10);
        EXPECT_EQ(UserFiles(), before);
    }
}

}  // namespace
