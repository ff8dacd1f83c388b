// Definitions lost with page 1 or garbled on it: the repair asks for another collection of the
// same catalogue version and rebuilds the tables with its definitions. Every case compares the
// result row by row with the collection as it was before the damage.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "repair/RepairCollection.h"
#include "repair/RepairCollectionFile.h"
#include "repair/pages/FreedPageScan.h"
#include "repair/recovery/ModelDefinitions.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using testing_support::AddCatalogueIndexes;
using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::GarbleDefinition;
using testing_support::Indexes;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;
using testing_support::ZeroPage;

namespace {

// Compared whole with the text the repair shows, so a change of even one character in the repair's
// wording has to be made here as well.
const wchar_t kQuestion[] =
    L"The table definitions in this collection file are damaged, so some rows cannot be put back "
    L"in their tables.\r\n\r\nIf you have another collection file from the same version of "
    L"Korvanel (a new, empty one will do), the repair can use its definitions. Choose such a file "
    L"now?";

// Only the opening of the statement: it is handed to GarbleDefinition to single out the records
// table, so that the other definitions and the file header stay readable.
const char kRecordsDefinitionStart[] =
    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER,";

const std::vector<std::string> kTables = {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES",
                                          "KORVANEL_ATTACHMENTS"};

// The catalogue's numbers in the header, which a model of the same version shares.
void SetCatalogueHeader(const std::filesystem::path& path) {
    // Both numbers are stored in the database header on page 1. Zeroing that page therefore loses
    // them together with the table definitions, while garbling one definition leaves them in
    // place.
    Database(path).Exec("PRAGMA user_version = 7; PRAGMA application_id = 1263950897;");
}

// Page 1 holds the 100-byte file header and the root of sqlite_schema, so this single step takes
// away page size, freelist start, catalogue numbers and definitions. The one-argument form lets it
// stand as a Damage::apply.
void ZeroFirstPage(const std::filesystem::path& path) { ZeroPage(path, 1); }

// One way to damage a copy of a collection, for a table of cases.
struct Damage {
    const char* name;
    // Receives the path of the file to damage. It has to run after MakeCollection, which writes
    // the input afresh from the original.
    std::function<void(const std::wstring&)> apply;
};

// Keeps the user's folder, the model, the original and the temporary files in four separate
// folders. A listing of one folder can then be compared exactly, and any stray file the repair
// leaves there makes the test fail.
class ModelRecovery : public ::testing::Test {
protected:
    // temp_ is built from tempFolder_, which works only because tempFolder_ is declared before it:
    // members are initialised in the order of declaration. The path constants depend on their
    // folders in the same way.
    ModelRecovery() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    // The collection as it was, kept apart, and the copy beside it that will be damaged.
    void MakeCollection(const std::function<void(const std::wstring&)>& build) {
        // The order matters: the header numbers go into the original before its bytes are copied,
        // so both files start identical. Damage done to the input afterwards cannot reach the
        // original, which stays the yardstick for the comparisons.
        build(original_);
        SetCatalogueHeader(original_);
        WriteFileBytes(input_, ReadFileBytes(original_));
    }

    // An empty collection of the same catalogue version.
    void MakeModel() {
        // No records, categories or attachments, so a row found in the result cannot have come
        // from the model.
        CreateCollection(model_, 0, 0, 0, Indexes::Catalogue);
        SetCatalogueHeader(model_);
    }

    // Runs the whole repair with an owner that answers the question with chosenModel and records
    // each question and box. An empty string stands for declining. The returned owner is what the
    // tests inspect, while the files are read from the fixture's paths.
    RecordingOwner Repair(const std::wstring& chosenModel) {
        RecordingOwner owner(input_);
        owner.chosenFile = chosenModel;
        RepairCollectionFile(owner);
        return owner;
    }

    // Rows of the original that the result lacks or holds otherwise, and the other way round.
    long long Differences(const std::string& table) { return Differences(fixed_, original_, table); }
    static long long Differences(const std::wstring& file, const std::wstring& other,
                                 const std::string& table) {
        Database result(file);
        result.Exec("ATTACH '" + std::filesystem::path(other).u8string() + "' AS o;");
        // Counts both directions, so a missing or an extra row adds 1 and a changed row adds 2:
        // the original's version is absent from the result and the result's version is absent from
        // the original. EXCEPT treats two NULLs as equal, but it also folds duplicates. Tables
        // without a unique key therefore need their row counts compared as well, which is what
        // Rows is for.
        return result.Scalar("SELECT (SELECT count(*) FROM (SELECT * FROM o." + table +
                             " EXCEPT SELECT * FROM main." + table +
                             ")) + (SELECT count(*) FROM (SELECT * FROM main." + table +
                             " EXCEPT SELECT * FROM o." + table + "))");
    }

    long long Rows(const std::wstring& file, const std::string& table) {
        return Database(file).Scalar("SELECT count(*) FROM " + table);
    }

    // Builds only the beginning of the success text. Callers cut the box text to this length
    // before comparing, so further lines after the model's path are allowed, and a box that is too
    // short simply compares unequal.
    std::wstring SuccessStart(int records, int categories, int attachments) const {
        return L"The collection file has been reconstructed, and saved as:\r\n" + fixed_ +
               L"\r\n\r\nRecovered: " + std::to_wstring(records) + L" records, " +
               std::to_wstring(categories) + L" categories, " + std::to_wstring(attachments) +
               L" attachments.\r\nThe table definitions were taken from:\r\n" + model_;
    }

    TempFolder userFolder_{L"kvx model user"};
    TempFolder modelFolder_{L"kvx model"};
    TempFolder originalFolder_{L"kvx model original"};
    TempFolder tempFolder_{L"kvx model temp"};
    ScopedTempDirectory temp_;
    const std::wstring input_ = userFolder_ / L"coll.kvx";
    const std::wstring fixed_ = userFolder_ / L"coll_fixed.kvx";
    const std::wstring rescued_ = userFolder_ / L"coll_rescued.kvx";
    const std::wstring model_ = modelFolder_ / L"empty.kvx";
    const std::wstring original_ = originalFolder_ / L"coll.kvx";
};

TEST_F(ModelRecovery, PageOneLostTakesTheModelsDefinitionsAndEveryRowGoesHome) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 3000, 10, 20, Indexes::Catalogue);
    });
    ZeroFirstPage(input_);
    // Taken after the damage, because the check at the end is that the repair leaves the damaged
    // file exactly as it found it.
    const std::string inputBytes = ReadFileBytes(input_);
    MakeModel();
    const std::string modelBytes = ReadFileBytes(model_);

    RecordingOwner owner = Repair(model_);
    // ASSERT rather than EXPECT: the lines below index into the vector, and a missing question
    // would otherwise be read out of bounds.
    ASSERT_EQ(owner.questions.size(), 1u);
    EXPECT_EQ(owner.questions[0].caption, L"Repair");
    EXPECT_EQ(owner.questions[0].text, kQuestion);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Result");
    EXPECT_EQ(owner.boxes[0].text.substr(0, SuccessStart(3000, 10, 20).size()),
              SuccessStart(3000, 10, 20))
        << owner.boxes[0].text;
    for (const std::string& table : kTables) {
        EXPECT_EQ(Differences(table), 0) << table;
    }
    Database result(fixed_);
    EXPECT_EQ(result.Scalar("PRAGMA user_version"), 7) << "the header's numbers are the model's";
    EXPECT_EQ(result.Scalar("PRAGMA application_id"), 1263950897);
    // Names starting with sqlite_ belong to indexes SQLite makes by itself for constraints, so
    // they are left out and only the explicitly created ones are counted.
    EXPECT_EQ(result.Scalar("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND"
                            " name NOT LIKE 'sqlite_%'"),
              5)
        << "the catalogue's indexes";
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}))
        << "no rescue file";
    // Every row moved out of lost_and_found left a free page behind: they are given back, and
    // the result is the size of its rows.
    const std::wstring fresh = originalFolder_ / L"fresh.kvx";
    // VACUUM INTO writes a tightly packed copy with 8192-byte pages and leaves the original's own
    // pages as they are. It serves as the measure of how large a file with just these rows should
    // be.
    Database(original_).Exec("PRAGMA page_size = 8192; VACUUM INTO '" +
                             std::filesystem::path(fresh).u8string() + "';");
    EXPECT_EQ(result.Scalar("PRAGMA freelist_count"), 0);
    // Allows 5 percent over the packed copy. Multiplying before dividing keeps the integer
    // arithmetic exact enough: a copy of 1,000,000 bytes permits a result of up to 1,050,000.
    EXPECT_LE(std::filesystem::file_size(fixed_), std::filesystem::file_size(fresh) * 105 / 100);
    EXPECT_EQ(ReadFileBytes(input_), inputBytes);
    EXPECT_EQ(ReadFileBytes(model_), modelBytes) << "the model is only read";
    // An exact listing also shows that no journal or other side file was left next to the model.
    EXPECT_EQ(ListFolder(modelFolder_.Path()), std::vector<std::wstring>{L"empty.kvx"});
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

TEST_F(ModelRecovery, AGarbledRecordsDefinitionIsTakenFromTheModel) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 2000, 10, 20, Indexes::Catalogue);
    });
    // Here the header survives and only one definition is unreadable, so the categories and
    // attachments can still be read through the file's own schema.
    GarbleDefinition(input_, kRecordsDefinitionStart);
    MakeModel();

    RecordingOwner owner = Repair(model_);
    EXPECT_EQ(owner.questions.size(), 1u);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text.substr(0, SuccessStart(2000, 10, 20).size()),
              SuccessStart(2000, 10, 20))
        << owner.boxes[0].text;
    for (const std::string& table : kTables) {
        EXPECT_EQ(Differences(table), 0) << table;
    }
    // Compares the stored CREATE TABLE text, not just the columns, which proves that the result's
    // records table was made from the model's statement.
    EXPECT_EQ(Database(fixed_).Column("SELECT sql FROM sqlite_schema WHERE name = 'KORVANEL_RECORDS'"),
              Database(model_).Column("SELECT sql FROM sqlite_schema WHERE name = 'KORVANEL_RECORDS'"));
    EXPECT_EQ(owner.boxes[0].text.find(L"KORVANEL_RECORDS kept only its definition"),
              std::wstring::npos)
        << "the box names no definition the result does not use";
}

TEST_F(ModelRecovery, RowsWrittenBeforeTwoColumnsWereAddedComeBackAsShortRows) {
    // ALTER TABLE ADD COLUMN changes the definition but does not rewrite stored rows. Records 1 to
    // 800 therefore hold 12 values on disk and records 801 to 1200 hold 14. With page 1 gone, a
    // row's own length no longer matches the table it belongs to, and the repair has to accept the
    // 12-value rows for the 14-column table of the model.
    MakeCollection([](const std::wstring& path) {
        Database db(path);
        db.Exec(
            "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER);"
            "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT,"
            " NOTES TEXT, STATUS INTEGER, TAG TEXT, UPC TEXT, EAN TEXT, ISBN TEXT, RATING INTEGER,"
            " STATUSTARGET TEXT, STATUSBEGINDATE TEXT);"
            "CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID INTEGER,"
            " TYPE INTEGER, NAME TEXT, DATA BLOB);"
            "INSERT INTO KORVANEL_CATEGORIES VALUES (1, 'Books', 0), (2, 'Films', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<800)"
            " INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'Old ' || i, 'notes', i % 3, 'tag',"
            " 'u', 'e', 'i', i % 6, 'target', '2019-01-01' FROM n;"
            "ALTER TABLE KORVANEL_RECORDS ADD COLUMN STATUSENDDATE TEXT;"
            "ALTER TABLE KORVANEL_RECORDS ADD COLUMN CATEGORYID INTEGER;"
            "WITH RECURSIVE n(i) AS (SELECT 801 UNION ALL SELECT i+1 FROM n WHERE i<1200)"
            " INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'New ' || i, 'notes', i % 3, 'tag',"
            " 'u', 'e', 'i', i % 6, 'target', '2024-01-01', '2024-12-31', 1 + i % 2 FROM n;"
            "INSERT INTO KORVANEL_ATTACHMENTS VALUES (1, 5, 0, 'cover.jpg', x'FFD8FF00');");
        AddCatalogueIndexes(path);
    });
    ZeroFirstPage(input_);
    MakeModel();

    RecordingOwner owner = Repair(model_);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text.substr(0, SuccessStart(1200, 2, 1).size()), SuccessStart(1200, 2, 1))
        << owner.boxes[0].text;
    for (const std::string& table : kTables) {
        EXPECT_EQ(Differences(table), 0) << table;
    }
    // The two columns missing from a short row have to read as NULL, as they did in the original.
    // New rows carry category 1 or 2 (1 + i % 2), so exactly the 800 old ones qualify.
    EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE"
                                      " CATEGORYID IS NULL AND TITLE LIKE 'Old %'"),
              800);
}

// Deleting a row normally leaves its bytes in the file, so a repair that gathers rows from raw
// pages could bring it back. Each damage is tried because losing page 1 also loses the start of
// the freelist, while a garbled definition leaves it readable.
TEST_F(ModelRecovery, DeletedRecordsNeverComeBack) {
    const Damage cases[] = {
        {"page 1 zeroed", ZeroFirstPage},
        {"records definition garbled",
         [](const std::wstring& path) { GarbleDefinition(path, kRecordsDefinitionStart); }},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        // The second pass builds the collection again at the same path, so the first one has to
        // go. On the first pass there is nothing to remove, which remove reports by returning
        // false instead of throwing.
        std::filesystem::remove(original_);
        MakeCollection([](const std::wstring& path) {
            CreateCollection(path, 4000, 10, 20, Indexes::Catalogue);
            // A range whose pages go to the freelist whole, and single rows here and there.
            Database(path).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN 1000 AND 2200"
                                " OR ID % 10 = 3;");
        });
        // Guards the premise: without a good number of free pages the test would pass without
        // trying the first kind of remains. It opens the original, so the input's bytes are not
        // touched.
        ASSERT_GT(Database(original_).Scalar("PRAGMA freelist_count"), 10);
        damage.apply(input_);
        if (!std::filesystem::exists(model_)) {
            MakeModel();
        }

        RecordingOwner owner = Repair(model_);
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_EQ(owner.boxes[0].caption, L"Result") << owner.boxes[0].text;
        Database result(fixed_);
        // Uses the same condition as the DELETE above. The two have to be kept alike, or the count
        // would no longer cover exactly the deleted rows.
        EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID BETWEEN 1000 AND"
                                " 2200 OR ID % 10 = 3"),
                  0);
        EXPECT_EQ(Differences("KORVANEL_RECORDS"), 0);
    }
}

// Only a file whose header is lost takes the model's numbers; one whose header is whole keeps
// its own, whatever the model has.
TEST_F(ModelRecovery, AWholeHeaderKeepsItsOwnNumbers) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 2000, 10, 20, Indexes::Catalogue);
    });
    GarbleDefinition(input_, kRecordsDefinitionStart);
    MakeModel();
    // Set to values unlike the collection's 7 and 1263950897, so the numbers in the result show
    // which file they came from.
    Database(model_).Exec("PRAGMA user_version = 8; PRAGMA application_id = 99;");

    RecordingOwner owner = Repair(model_);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Result") << owner.boxes[0].text;
    Database result(fixed_);
    EXPECT_EQ(result.Scalar("PRAGMA user_version"), 7);
    EXPECT_EQ(result.Scalar("PRAGMA application_id"), 1263950897);
    EXPECT_EQ(Differences("KORVANEL_RECORDS"), 0);
}

// Where no row may be placed (the freelist cannot be followed, so freed pages cannot be told
// from orphaned ones), no table the model made receives one, and the model leaves no trace.
TEST_F(ModelRecovery, TablesThatReceiveNoRowAreDroppedAgain) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 3000, 10, 20, Indexes::Catalogue);
        Database(path).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN 1000 AND 2000;");
    });
    // The header names the first trunk page of the freelist.
    const std::string bytes = ReadFileBytes(input_);
    // The header stores this page number in bytes 32 to 35, highest byte first. Bytes 00 00 01 2C
    // give 256 + 44 = page 300. The casts to unsigned char are needed because a plain char of 0x80
    // or more may be negative and would spoil the other bits when widened.
    const long long trunk = (static_cast<unsigned char>(bytes[32]) << 24) |
                            (static_cast<unsigned char>(bytes[33]) << 16) |
                            (static_cast<unsigned char>(bytes[34]) << 8) |
                            static_cast<unsigned char>(bytes[35]);
    // Zero would mean an empty freelist and leave nothing to break, and page 1 is the header
    // itself, which has to survive in this test.
    ASSERT_GT(trunk, 1);
    // A trunk page lists free leaf pages and links to the next trunk, so zeroing the first one
    // cuts off the whole list although the header still points to it.
    ZeroPage(input_, trunk);
    GarbleDefinition(input_, kRecordsDefinitionStart);
    MakeModel();

    RecordingOwner owner = Repair(model_);
    EXPECT_EQ(owner.questions.size(), 1u);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text.find(L"definitions were taken"), std::wstring::npos)
        << owner.boxes[0].text;
    // The file's own definition is garbled and the model's table got no row, so the result has no
    // records table at all instead of an empty one that would look like a complete recovery.
    EXPECT_FALSE(Database(fixed_).HasTable("KORVANEL_RECORDS"));
    EXPECT_EQ(Database(fixed_).Scalar("PRAGMA user_version"), 7);
}

TEST_F(ModelRecovery, AModelThatCannotServeIsRefusedInOneSentenceAndTheRepairGoesOnWithout) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 1000, 10, 20, Indexes::Catalogue);
    });
    ZeroFirstPage(input_);

    // No: the outcome of a repair that cannot ask.
    RecordingOwner declined = Repair(L"");
    ASSERT_EQ(declined.questions.size(), 1u);
    ASSERT_EQ(declined.boxes.size(), 1u);
    EXPECT_EQ(declined.boxes[0].caption, L"Error");
    EXPECT_NE(declined.boxes[0].text.find(L"they were saved in:\r\n" + rescued_), std::wstring::npos)
        << declined.boxes[0].text;
    // Each repair's result differs in the bytes of names it made up for itself and dropped.
    const std::wstring declinedResult = originalFolder_ / L"declined.kvx";
    // The later repairs write their result to the same rescued path, so the baseline is copied out
    // of the user's folder before it can be replaced.
    WriteFileBytes(declinedResult, ReadFileBytes(rescued_));
    // An automatic index has a NULL sql, and joining NULL with || would turn its whole line into
    // NULL, hence the ifnull. Root page numbers are left out on purpose, and sorting by name makes
    // the comparison independent of the order of creation.
    const std::string schema = "SELECT type || ':' || name || ':' || ifnull(sql, '') FROM"
                               " sqlite_schema ORDER BY name";
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_rescued.kvx"}));

    struct Case {
        const char* model;
        // Creates the unsuitable file and returns the path to choose. It runs inside the loop,
        // after the previous case's model has been deleted, so the cases cannot affect one
        // another.
        std::function<std::wstring()> make;
        const wchar_t* sentence;
    };
    // Each case is refused for a reason of its own, and the sentence tells which check caught it.
    // The last one returns the input's name in capitals: Windows file names ignore case, so it is
    // the same file, although a plain comparison of the two path strings would call them
    // different.
    const Case cases[] = {
        {"whole on its pages, but an index lacks the rows of its table",
         [this] {
             CreateCollection(model_, 50, 10, 20, Indexes::Catalogue);
             // Points the entry of one index at the tree of another. The pages themselves stay
             // well formed, so the damage shows only when the index is checked against its table.
             Database(model_).Exec(
                 "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = (SELECT"
                 " rootpage FROM sqlite_schema WHERE name = 'ATTACHMENTINDEX1')"
                 " WHERE name = 'CATEGORYINDEX1';");
             return model_;
         },
         L"The chosen file is damaged itself, so its definitions cannot be used."},
        {"damaged",
         [this] {
             CreateCollection(model_, 2000, 10, 20, Indexes::Catalogue);
             // The definitions on page 1 are untouched and could still be read. The model is
             // refused all the same, because a file with damage anywhere does not count as a
             // source.
             ZeroPage(model_, testing_support::FirstPageOf(model_, "KORVANEL_RECORDS", "leaf"));
             return model_;
         },
         L"The chosen file is damaged itself, so its definitions cannot be used."},
        {"without collection tables",
         [this] {
             // A sound database, so it passes the damage check and fails only because it has none
             // of the tables sought.
             Database(model_).Exec("CREATE TABLE NOTES (ID INTEGER PRIMARY KEY, BODY TEXT);");
             return model_;
         },
         L"The chosen file does not define the collection tables that are missing, so it cannot "
         L"be used."},
        {"not a database",
         [this] {
             WriteFileBytes(model_, std::string(8192, 'x'));
             return model_;
         },
         L"The chosen file is not a collection file that can be read, so its definitions cannot be "
         L"used."},
        {"the damaged collection itself, spelled otherwise",
         [this] { return userFolder_ / L"COLL.KVX"; },
         L"The chosen file is the damaged collection file itself, so its definitions cannot be "
         L"used."},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.model);
        std::filesystem::remove(model_);
        RecordingOwner owner = Repair(bad.make());
        EXPECT_EQ(owner.questions.size(), 1u);
        // Two boxes in this order: first the reason for refusing the model, then the outcome of
        // the repair that went on without it. The question is not asked a second time.
        ASSERT_EQ(owner.boxes.size(), 2u);
        EXPECT_EQ(owner.boxes[0].caption, L"Error");
        EXPECT_EQ(owner.boxes[0].text, bad.sentence);
        EXPECT_EQ(owner.boxes[1].text, declined.boxes[0].text);
        EXPECT_EQ(Database(rescued_).Column(schema), Database(declinedResult).Column(schema));
        // The count comes in addition to Differences because lost_and_found may hold equal rows,
        // which EXCEPT would fold into one.
        EXPECT_EQ(Rows(rescued_, "lost_and_found"), Rows(declinedResult, "lost_and_found"));
        EXPECT_EQ(Differences(rescued_, declinedResult, "lost_and_found"), 0)
            << "the same rows as without a model";
        EXPECT_EQ(ListFolder(userFolder_.Path()),
                  (std::vector<std::wstring>{L"coll.kvx", L"coll_rescued.kvx"}));
        EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
    }
}

TEST_F(ModelRecovery, ACancelWhileTheQuestionIsOpenCancelsTheRepair) {
    MakeCollection([](const std::wstring& path) {
        CreateCollection(path, 1000, 10, 20, Indexes::Catalogue);
    });
    ZeroFirstPage(input_);
    MakeModel();
    RecordingOwner owner(input_);
    CancelToken cancel;
    owner.chosenFile = model_;  // the dialog's answer comes too late
    // Cancels from inside the question, before the answer is handed back. The repair therefore has
    // to look at the token again after asking, or it would go on with the model it was given.
    owner.whileAsked = [&cancel] { cancel.Cancel(); };
    NoProgress progress;
    // Calls RepairCollection directly instead of going through Repair, since the test has to
    // supply its own cancel token and reads the outcome from the returned report. That is also why
    // no box is expected.
    RepairReport report = RepairCollection(tempFolder_.Path().wstring() + L"\\", input_, owner,
                                           progress, cancel);
    EXPECT_EQ(owner.questions.size(), 1u);
    EXPECT_EQ(report.text, L"The repair was cancelled. Nothing was changed.");
    EXPECT_TRUE(owner.boxes.empty());
    EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{L"coll.kvx"});
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

TEST_F(ModelRecovery, NoQuestionWhereTheFilesOwnDefinitionsServe) {
    // In these cases page 1 stays whole. Lost leaf or interior pages cost rows or the paths to
    // them, but not definitions, so a model would add nothing.
    const Damage cases[] = {
        {"none", [](const std::wstring&) {}},
        {"a records leaf zeroed",
         [](const std::wstring& path) {
             ZeroPage(path, testing_support::FirstPageOf(path, "KORVANEL_RECORDS", "leaf"));
         }},
        {"a records interior page zeroed",
         [](const std::wstring& path) {
             ZeroPage(path, testing_support::FirstPageOf(path, "KORVANEL_RECORDS", "internal"));
         }},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        std::filesystem::remove(original_);
        MakeCollection([](const std::wstring& path) {
            CreateCollection(path, 3000, 10, 20, Indexes::Catalogue);
        });
        damage.apply(input_);
        // No model is created in this test, so model_ names a file that does not exist. That does
        // no harm as long as the question is never asked.
        RecordingOwner owner = Repair(model_);
        EXPECT_TRUE(owner.questions.empty());
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_EQ(owner.boxes[0].caption, L"Result");
        EXPECT_EQ(owner.boxes[0].text.find(L"definitions were taken"), std::wstring::npos);
    }
}

// Only one whole CREATE TABLE statement that names its own table is taken; a text that would
// run more is not, whatever the model's schema was made to hold. (A text SQLite cannot load
// as the entry's definition at all, one of another name or CREATE TABLE ... AS SELECT, makes
// the model unreadable.)
TEST(ModelDefinitions, AreTakenOnlyAsOneCreateTableOfTheirOwnName) {
    // problem and taken are separate results: None with taken false means the model was read but
    // its records definition was passed over, while NotReadable rejects the model as a whole.
    struct Case {
        const char* records;  // how the model defines KORVANEL_RECORDS
        ModelProblem problem;
        bool taken;
    };
    // The second case checks that a quoted name in mixed case still counts as the table's own,
    // since SQLite compares table names without regard to case. The third carries a DELETE behind
    // the CREATE TABLE, which would run if the text were executed as it stands.
    const Case cases[] = {
        {"CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, TITLE TEXT)", ModelProblem::None,
         true},
        {"CREATE TABLE \"Korvanel_Records\"(ID INTEGER PRIMARY KEY, TITLE TEXT)",
         ModelProblem::None, true},
        {"CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY); DELETE FROM KORVANEL_CATEGORIES",
         ModelProblem::None, false},
        {"CREATE TABLE KORVANEL_NOTES (ID INTEGER PRIMARY KEY)", ModelProblem::NotReadable, false},
        {"CREATE TABLE KORVANEL_RECORDS AS SELECT 1 AS ID", ModelProblem::NotReadable, false},
    };
    testing_support::TestShell shell;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.records);
        const std::wstring model = shell / L"model.kvx";
        std::filesystem::remove(model);
        {
            // The inner block ends the connection before the model is read, so the reader opens a
            // finished file with the altered schema.
            Database db(model);
            // With writable_schema on, the UPDATE replaces the stored text without executing or
            // checking it, which is how definitions get in that CREATE TABLE would not store. The
            // case text is pasted between single quotes, so it must not contain one itself.
            db.Exec("CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT);"
                    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, TITLE TEXT);"
                    "PRAGMA writable_schema = ON;"
                    "UPDATE sqlite_schema SET sql = '" + std::string(testCase.records) +
                    "' WHERE name = 'KORVANEL_RECORDS';");
        }
        std::vector<ModelDefinition> definitions;
        ModelProblem problem = ReadModelDefinitions(shell.shell(), L"model.kvx", definitions);
        ASSERT_EQ(problem, testCase.problem);
        if (problem != ModelProblem::None) {
            continue;
        }
        bool recordsTaken = false;
        for (const ModelDefinition& definition : definitions) {
            // Names are compared in capitals here, so the quoted mixed-case definition has to be
            // reported under the catalogue's spelling.
            recordsTaken = recordsTaken || definition.table == "KORVANEL_RECORDS";
            // The model does not define this table, so an entry for it could only be invented.
            EXPECT_NE(definition.table, "KORVANEL_ATTACHMENTS");
        }
        EXPECT_EQ(recordsTaken, testCase.taken);
        // Passing over one definition must not cost the others: with the records refused, the
        // categories alone remain.
        EXPECT_EQ(definitions.size(), testCase.taken ? 2u : 1u) << "the categories are taken";
    }
}

// Free pages told without the header: a file of each page size, with a range of rows deleted.
TEST(FreedPages, AreToldFromThePagesWhenTheHeaderIsLost) {
    for (int pageSize : {1024, 4096, 16384}) {
        SCOPED_TRACE(pageSize);
        TempFolder folder;
        const std::wstring path = folder / L"paged.kvx";
        long long freePages = 0;
        std::vector<std::string> livePages;
        {
            Database db(path);
            // The page size has to be set before the first table is created, as it is fixed from
            // then on. The DELETE removes 3001 rows of about 200 bytes, roughly 600,000 bytes,
            // which is more than 30 pages even at 16384 bytes each and so clears the limit of 20
            // below.
            db.Exec("PRAGMA page_size = " + std::to_string(pageSize) +
                    "; CREATE TABLE T (ID INTEGER PRIMARY KEY, BODY TEXT);"
                    " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<6000)"
                    " INSERT INTO T SELECT i, printf('%.200c', 'a') FROM n;"
                    " DELETE FROM T WHERE ID BETWEEN 1000 AND 4000;");
            // Both facts are read while the header is still there, as SQLite can no longer open
            // the file once it is zeroed. dbstat lists the pages the table really uses, interior
            // ones included.
            freePages = db.Scalar("PRAGMA freelist_count");
            livePages = db.Column("SELECT pageno FROM dbstat WHERE name = 'T'");
        }
        ASSERT_GT(freePages, 20);

        EXPECT_EQ(ScanFreedPages(path).result, FreedPageScan::Result::HeaderIntact);
        std::string bytes = ReadFileBytes(path);
        // Clears exactly page 1, including the field that states the page size. The scan therefore
        // has to work out the size from the remaining pages before it can tell where each one
        // starts.
        std::fill_n(bytes.begin(), pageSize, '\0');
        WriteFileBytes(path, bytes);
        FreedPageScan scan = ScanFreedPages(path);
        ASSERT_EQ(scan.result, FreedPageScan::Result::Found);
        EXPECT_EQ(scan.pageSize, pageSize);
        EXPECT_EQ(static_cast<long long>(scan.pages.size()), freePages);
        for (const std::string& live : livePages) {
            // binary_search needs scan.pages in ascending order, so that is part of what the scan
            // must deliver. The equal count above and the absence of live pages here work
            // together: neither a missed free page nor a live one taken for free gets past both.
            EXPECT_FALSE(std::binary_search(scan.pages.begin(), scan.pages.end(), std::stoll(live)))
                << "page " << live << " holds live rows";
        }
    }
    TempFolder folder;
    const std::wstring noise = folder / L"noise.kvx";
    // Bytes without a header or any page structure have to give Unknown, which keeps "cannot tell"
    // apart from a Found result with an empty list.
    WriteFileBytes(noise, std::string(65536, '\x5A'));
    EXPECT_EQ(ScanFreedPages(noise).result, FreedPageScan::Result::Unknown);
}

}  // namespace
