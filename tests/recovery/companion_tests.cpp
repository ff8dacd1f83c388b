// The -wal and -journal beside a collection are judged by what they do to it: a log or journal
// of the collection's own gives every committed row, however its pages were reused, and one of
// another database is set aside with a sentence in the box. Every case is held against the
// collection's committed state, and the user's files stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repair/pages/WalFrames.h"
#include "support/EvidenceFixture.h"
#include "support/PageEdit.h"

using namespace testing_support;

namespace {

const char* const kSuffixes[] = {"", "-wal", "-shm", "-journal"};

class Companions : public EvidenceFixture {
protected:
    void RemoveAll(const std::filesystem::path& file) {
        for (const char* suffix : kSuffixes) {
            std::filesystem::remove(file.string() + suffix);
        }
    }

    // The collection with transactions run on it, its files taken while it is still open (as a
    // crash leaves them); closed, it holds the committed state the repair is held against.
    void MakeCollectionWith(const std::function<void(Database&)>& transactions) {
        Reset();
        const std::filesystem::path staging = originals_.Path() / L"staging.kvx";
        RemoveAll(staging);
        RemoveAll(input_);
        CreateCollection(staging, 3000, 10, 600, Indexes::Catalogue);
        {
            Database db(staging);
            transactions(db);
            for (const char* suffix : kSuffixes) {
                const std::filesystem::path file = staging.string() + suffix;
                if (std::filesystem::exists(file)) {
                    std::filesystem::copy_file(file, input_.string() + suffix);
                }
            }
        }
        std::filesystem::copy_file(staging, original_);
    }

    std::vector<std::string> UserFiles() {
        std::vector<std::string> files;
        for (const char* suffix : kSuffixes) {
            const std::filesystem::path file = input_.string() + suffix;
            files.push_back(std::filesystem::exists(file) ? ReadFileBytes(file) : "(none)");
        }
        return files;
    }

    // Every row of every collection table as the committed state holds it.
    void ExpectEveryCommittedRow(const std::wstring& box) {
        for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"}) {
            SCOPED_TRACE(table);
            const RowComparison rows = Compare(table);
            EXPECT_EQ(rows.missing, 0) << box;
            EXPECT_EQ(rows.partial, 0) << box;
            EXPECT_EQ(rows.invented, 0) << box;
            EXPECT_EQ(rows.differing, 0) << rows.differingValues << " values differ\n" << box;
        }
    }

    // Another database of the same page size, with a transaction left open on it.
    std::filesystem::path OtherDatabase() {
        const std::filesystem::path other = originals_.Path() / L"other.db";
        RemoveAll(other);
        Database(other).Exec(
            "PRAGMA page_size = 4096; CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, WHO TEXT);"
            "CREATE INDEX LOANWHO ON LOANS (WHO);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
            " INSERT INTO LOANS SELECT i, hex(randomblob(30)) FROM n;");
        return other;
    }
};

// Ordinary writing frees index pages and reuses them for tables, and the other way round; a
// header damaged in the main file is read through the log's page 1, as SQLite does. None of that
// makes the log another database's.
TEST_F(Companions, ACollectionsOwnLogGivesEveryCommittedRow) {
    struct Case {
        const char* name;
        const char* transactions;
        bool damageHeaderPageSize;
    };
    const Case cases[] = {
        {"every record deleted and imported again in one transaction",
         "BEGIN; DELETE FROM KORVANEL_RECORDS;"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
         " INSERT INTO KORVANEL_RECORDS (ID, SUBID, TITLE, NOTES, STATUS, TAG, UPC, RATING)"
         " SELECT i, i * 7, 'imported ' || i, hex(randomblob(60)), i % 5, 'tag' || (i % 11),"
         " hex(randomblob(6)), i % 10 FROM n; COMMIT;",
         false},
        {"an index dropped, then attachments added",
         "DROP INDEX ATTACHMENTINDEX1;"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<800)"
         " INSERT INTO KORVANEL_ATTACHMENTS (ID, RECORDID, TYPE, NAME, DATA)"
         " SELECT 100000 + i, i, 1, 'late ' || i, randomblob(300) FROM n;",
         false},
        {"records added, then the file's page size damaged",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
         " INSERT INTO KORVANEL_RECORDS (ID, TITLE, NOTES) SELECT 100000 + i, 'late ' || i,"
         " hex(randomblob(100)) FROM n;",
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MakeCollectionWith([&](Database& db) {
            db.Exec(std::string("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;") +
                    testCase.transactions);
        });
        if (testCase.damageHeaderPageSize) {
            std::string bytes = ReadFileBytes(input_);
            bytes[16] = 0x20;  // 8192 where the file's pages are 4096
            bytes[17] = 0x00;
            WriteFileBytes(input_, bytes);
        }
        const std::vector<std::string> before = UserFiles();

        const std::wstring box = Repair();
        EXPECT_EQ(box.find(L"another database"), std::wstring::npos) << box;
        ExpectEveryCommittedRow(box);
        EXPECT_EQ(UserFiles(), before);
    }
}

// Another database's log whose frames hold no page 1, of another page size: its pages alone
// cannot tell (the file's own header may be what is wrong), and what SQLite reads decides. With
// it, the collection fails its check; without it, it passes.
TEST_F(Companions, AForeignLogWithoutItsPageOneIsSetAsideByWhatItDoes) {
    Reset();
    RemoveAll(input_);
    CreateCollection(input_, 3000, 10, 10, Indexes::Catalogue);
    KeepOriginal();
    const std::filesystem::path other = originals_.Path() / L"other.db";
    RemoveAll(other);
    std::string otherWal;
    {
        Database db(other);
        db.Exec("PRAGMA page_size = 8192; PRAGMA journal_mode = WAL;"
                "CREATE TABLE LOANS (ID INTEGER PRIMARY KEY, WHO TEXT, NOTE TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                " INSERT INTO LOANS SELECT i, hex(randomblob(30)), hex(randomblob(20)) FROM n;"
                "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;"
                // Values of the same length: no page is added, so page 1 stays as it was.
                "UPDATE LOANS SET NOTE = hex(randomblob(20)) WHERE ID % 2 = 0;");
        otherWal = ReadFileBytes(other.string() + "-wal");
    }
    WriteFileBytes(input_.string() + "-wal", otherWal);
    const WalContents frames = ReadWalFrames(input_.wstring() + L"-wal");
    ASSERT_FALSE(frames.frames.empty());
    for (const WalFrame& frame : frames.frames) {
        ASSERT_NE(frame.page, 1u) << "the case needs a log without page 1";
    }
    const std::vector<std::string> before = UserFiles();

    const std::wstring box = Repair();
    EXPECT_NE(box.find(L"-wal is the log of another database; it was set aside"), std::wstring::npos)
        << box;
    EXPECT_EQ(Records().whole, 3000) << box;
    EXPECT_EQ(UserFiles(), before);
}

// SQLite rolls any hot journal beside a file back into it. Another database's would overwrite
// the collection's trees; it is set aside, and the intact collection comes back whole. The
// collection's own hot journal is rolled back, as SQLite does.
TEST_F(Companions, AHotJournalIsRolledBackOnlyWhereItIsTheCollectionsOwn) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "its own journal" : "another database's journal");
        Reset();
        RemoveAll(input_);
        CreateCollection(input_, 3000, 10, 10, Indexes::Catalogue);
        KeepOriginal();
        const std::filesystem::path writer = own ? originals_.Path() / L"half.kvx" : OtherDatabase();
        if (own) {
            RemoveAll(writer);
            std::filesystem::copy_file(input_, writer);
        }
        {
            Database db(writer);
            // A small cache spills changed pages into the file before the commit, as a large
            // transaction does: the journal is hot, and needed.
            db.Exec(std::string("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 5; BEGIN;") +
                    (own ? "UPDATE KORVANEL_RECORDS SET TITLE = 'half written', NOTES = zeroblob(300);"
                         : "UPDATE LOANS SET WHO = zeroblob(200);"));
            ASSERT_TRUE(std::filesystem::exists(writer.string() + "-journal"));
            if (own) {
                std::filesystem::remove(input_);
                std::filesystem::copy_file(writer, input_);
            }
            std::filesystem::copy_file(writer.string() + "-journal", input_.string() + "-journal");
            db.Exec("ROLLBACK;");
        }
        const std::vector<std::string> before = UserFiles();

        const std::wstring box = Repair();
        const std::wstring sentence = L"The file " + input_.wstring() +
                                      L"-journal is the journal of another database; it was set "
                                      L"aside, and the collection file was repaired without it.";
        EXPECT_EQ(box.find(sentence) != std::wstring::npos, !own) << box;
        ExpectEveryCommittedRow(box);
        EXPECT_EQ(UserFiles(), before);
    }
}

// A crash in the transaction that made the collection's tables, after the file was written but
// before its journal was done with: the journal holds a page 1 with no table at all, which is no
// other database's. Rolled back as SQLite does, nothing of the transaction comes back: no row it
// never committed.
TEST_F(Companions, TheJournalOfTheTransactionThatMadeTheTablesIsRolledBack) {
    Reset();
    RemoveAll(input_);
    const std::filesystem::path writer = originals_.Path() / L"new.kvx";
    RemoveAll(writer);
    Database(writer).Exec("PRAGMA user_version = 7;");
    {
        Database db(writer);
        // A small cache spills the changed pages before the commit, and the journal is synced
        // with its header for that.
        db.Exec(std::string("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 5; BEGIN;") +
                kCategoriesDefinition + ";" + kRecordsDefinition + ";" + kAttachmentsDefinition +
                ";WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                " INSERT INTO KORVANEL_RECORDS (ID, TITLE, NOTES) SELECT i, 'never committed',"
                " hex(randomblob(200)) FROM n;");
        ASSERT_TRUE(std::filesystem::exists(writer.string() + "-journal"));
        std::filesystem::copy_file(writer.string() + "-journal", input_.string() + "-journal");
        db.Exec("COMMIT;");
    }
    // The file as the transaction left it, whole; its journal still there.
    std::filesystem::copy_file(writer, input_);
    ASSERT_EQ(Database(writer).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 2000);
    const std::vector<std::string> before = UserFiles();

    RecordingOwner owner(input_.wstring());
    RepairCollectionFile(owner);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Error") << owner.boxes[0].text;
    EXPECT_EQ(owner.boxes[0].text.find(L"another database"), std::wstring::npos) << owner.boxes[0].text;
    EXPECT_FALSE(std::filesystem::exists(fixed_));
    EXPECT_FALSE(std::filesystem::exists(userFolder_.Path() / L"coll_rescued.kvx"));
    EXPECT_EQ(UserFiles(), before);
}

}  // namespace
