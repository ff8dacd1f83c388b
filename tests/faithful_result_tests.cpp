// A result box over a faithful copy only: what lies beside an earlier result, header fields,
// text byte for byte, definitions that carry statements of their own, UTF-16 collections.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "repair/RepairCollection.h"
#include "repair/RepairCollectionFile.h"
#include "repair/RepairRun.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"
#include "winkit/Handle.h"

using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::FirstPageOf;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;
using testing_support::ZeroPage;

namespace {

// A healthy collection takes the route from its pages unless the text route is asked for.
enum class Path { Healthy, HealthyByText, Damaged };
// Tests that loop over this reuse the same file names in one fixture, so each round has to clear
// away the input of the round before.
const Path kEveryPath[] = {Path::Healthy, Path::HealthyByText, Path::Damaged};

const char* NameOf(Path path) {
    return path == Path::Healthy ? "healthy" : path == Path::HealthyByText ? "healthy, by text" : "damaged";
}

// Each query folds a whole table into one string, so a single comparison covers every listed
// column of every row. The hex form keeps zero bytes visible and cannot contain the '|' between
// rows; it shows NULL and empty text alike. The index matters to callers: 0 is the records, 1 the
// categories, 2 the attachments.
const char* const kEveryRow[] = {
    "SELECT group_concat(hex(ID)||hex(SUBID)||hex(TITLE)||hex(NOTES)||hex(TAG)||hex(UPC),'|')"
    " FROM (SELECT * FROM KORVANEL_RECORDS ORDER BY ID)",
    "SELECT group_concat(hex(ID)||hex(NAME)||hex(PARENTID),'|')"
    " FROM (SELECT * FROM KORVANEL_CATEGORIES ORDER BY ID)",
    "SELECT group_concat(hex(ID)||hex(RECORDID)||hex(DATA),'|')"
    " FROM (SELECT * FROM KORVANEL_ATTACHMENTS ORDER BY ID)",
};

// Each test gets a user folder for the collection and its result, and a separate temporary folder.
// A test prepares its input there, runs Repair, then reads the recorded box and opens the result
// beside the input.
class FaithfulResult : public ::testing::Test {
protected:
    FaithfulResult() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    std::filesystem::path UserPath(const std::wstring& name) const { return userFolder_ / name; }

    // Damage that leaves page 1 and every definition alone: one leaf of the attachments.
    void Damage(const std::filesystem::path& input) {
        // The page number is looked up before the page is zeroed, while the file can still be read
        // as a database.
        ZeroPage(input, FirstPageOf(input, "KORVANEL_ATTACHMENTS", "leaf"));
    }

    // With expectPages, the route from the copy's pages must have been taken.
    RecordingOwner Repair(const std::filesystem::path& input, Path path = Path::Damaged,
                          bool expectPages = true) {
        RecordingOwner owner(input.wstring());
        NoProgress progress;
        CancelToken neverCancelled;
        RepairRun run(owner, progress, neverCancelled);
        // Only HealthyByText forbids the pages. A damaged copy is still allowed to try them, so
        // the repair itself has to turn that route down.
        run.pagesAllowed = path != Path::HealthyByText;
        RunTheRepair(run, UsableTempDirectory(), input.wstring());
        // The route must match exactly, not just when pages are expected: Damaged has pagesAllowed
        // true and must still end with fromPages false, and so must Healthy when expectPages is
        // false.
        EXPECT_EQ(run.plan.fromPages, path == Path::Healthy && expectPages) << NameOf(path);
        const RepairReport report = run.Report();
        // RunTheRepair leaves its outcome in the run, so the report is put into the owner's boxes
        // here, where the tests read it as boxes[0].
        owner.ShowMessageBox(report.text, report.caption);
        return owner;
    }

    static std::wstring Text(const RecordingOwner& owner) {
        return owner.boxes.empty() ? L"" : owner.boxes[0].text;
    }

    TempFolder userFolder_{L"kvx faithful"};
    TempFolder tempFolder_{L"kvx temp"};
    // Declared after tempFolder_, because members are built in order of declaration and the
    // constructor takes this one's path from tempFolder_.
    ScopedTempDirectory temp_;
};

// The state a crash of the catalogue leaves: the earlier result in WAL mode with newer pages in
// its -wal, or in the middle of a transaction with its -journal beside it.
void LeaveCompanionsOfACrash(const std::filesystem::path& fixed) {
    // Maps each suffix to the bytes of that file, with the empty suffix standing for the database
    // itself.
    std::map<std::wstring, std::string> left;
    {
        Database db(fixed);
        // Fifty blobs of 3000 bytes make about 150,000 bytes, well under SQLite's default
        // automatic checkpoint of 1000 pages, so by default the new pages wait in the -wal.
        db.Exec("PRAGMA journal_mode=WAL; CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY,"
                " DATA BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)"
                " INSERT INTO KORVANEL_ATTACHMENTS SELECT i, randomblob(3000) FROM n;");
        // The files are read while the connection is still open. Closing the last connection
        // normally moves the -wal into the database and deletes both companions, which would leave
        // nothing to copy.
        for (const wchar_t* suffix : {L"", L"-wal", L"-shm"}) {
            left[suffix] = ReadFileBytes(fixed.wstring() + suffix);
        }
    }
    // Written back only once the block above has closed the database, so the three files stand
    // together as they did with the connection open.
    for (const auto& [suffix, bytes] : left) {
        WriteFileBytes(fixed.wstring() + suffix, bytes);
    }
    // The journal is filler, not a real rollback journal: the tests only look at whether the file
    // is still there.
    WriteFileBytes(fixed.wstring() + L"-journal", std::string(4096, 'j'));
}

TEST_F(FaithfulResult, CompanionsOfTheEarlierResultNeverOutliveIt) {
    for (Path path : kEveryPath) {
        const std::filesystem::path input = UserPath(L"coll.kvx");
        const std::filesystem::path fixed = UserPath(L"coll_fixed.kvx");
        std::filesystem::remove(input);
        // LeaveCompanionsOfACrash creates KORVANEL_ATTACHMENTS in this file, which would fail on
        // the result of the round before, as that already holds the table.
        std::filesystem::remove(fixed);
        CreateCollection(input, 2000, 30, 100);
        if (path == Path::Damaged) {
            Damage(input);
        }
        LeaveCompanionsOfACrash(fixed);

        RecordingOwner owner = Repair(input, path);
        ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(Text(owner));
        // Looked for before the result is opened below, since SQLite may itself create or delete
        // files with these names once a connection is open.
        for (const wchar_t* suffix : {L"-wal", L"-shm", L"-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(fixed.wstring() + suffix)) << suffix;
        }
        Database result(fixed);
        EXPECT_EQ(result.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 2000);
        // The damaged path has lost a leaf of the attachments, so their count is only fixed at 100
        // for the two healthy paths. The records were not touched and must number 2000 on every
        // path.
        if (path != Path::Damaged) {
            EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_ATTACHMENTS"), 100);
        }
        EXPECT_EQ(testing_support::ListFolder(userFolder_.Path()),
                  (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    }
}

TEST_F(FaithfulResult, AHeldCompanionStopsTheRepairBeforeItStartsAndNothingChanges) {
    const std::filesystem::path input = UserPath(L"coll.kvx");
    const std::filesystem::path fixed = UserPath(L"coll_fixed.kvx");
    CreateCollection(input, 100, 5, 5);
    LeaveCompanionsOfACrash(fixed);
    const std::string earlier = ReadFileBytes(fixed);
    const std::string wal = ReadFileBytes(fixed.wstring() + L"-wal");
    // The two rounds hold one companion each. In the second the -wal is free and only the -shm is
    // held, so a repair that deleted companions one by one until it met the held one would already
    // have lost the -wal, which the checks after the loop would show.
    for (const wchar_t* suffix : {L"-wal", L"-shm"}) {
        const std::wstring held = fixed.wstring() + suffix;
        // Share mode 0 makes Windows refuse other attempts to open the file for reading, writing
        // or deleting as long as this handle is open.
        winkit::Handle holder(::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.IsOpen());
        // Before it starts: not one step of the repair begins.
        struct Steps : RepairProgress {
            std::vector<RepairStep> seen;
            void StepStarted(RepairStep step) override { seen.push_back(step); }
            void Progressed(double) override {}
            void ProgressUnknown() override {}
        } steps;
        CancelToken cancel;
        RecordingOwner owner(input.wstring());
        // Called directly instead of through the fixture's Repair, because the test needs its own
        // progress object to see whether a step began.
        RepairReport report = RepairCollection(tempFolder_.Path().wstring() + L"\\",
                                               input.wstring(), owner, steps, cancel);
        // The whole text is compared, including the full path of the held companion, so the box
        // must name the file that is really in the way.
        EXPECT_EQ(report.text, L"The collection file could not be reconstructed from:\r\n" +
                                   input.wstring() + L"\r\n\r\nThe earlier repaired file " +
                                   held + L" is in use by another program.");
        EXPECT_TRUE(steps.seen.empty()) << suffix;
    }
    EXPECT_EQ(ReadFileBytes(fixed), earlier);
    EXPECT_EQ(ReadFileBytes(fixed.wstring() + L"-wal"), wal);
    EXPECT_TRUE(std::filesystem::exists(fixed.wstring() + L"-shm"));
    EXPECT_TRUE(std::filesystem::exists(fixed.wstring() + L"-journal"));
}

TEST_F(FaithfulResult, HeaderFieldsComeBackOnBothPaths) {
    for (Path path : kEveryPath) {
        // The three values are SQLite's auto_vacuum modes: 0 none, 1 full, 2 incremental.
        for (int autoVacuum : {0, 1, 2}) {
            const std::filesystem::path input = UserPath(L"coll.kvx");
            std::filesystem::remove(input);
            CreateCollection(input, 1500, 10, 60);
            // The VACUUM is needed because SQLite only applies a switch between no auto_vacuum and
            // the other modes to an existing database when it is rebuilt. The application_id grows
            // with the mode, so it differs from round to round and a result left over from the
            // round before would not pass. The negative user_version checks that the sign
            // survives.
            Database(input).Exec("PRAGMA auto_vacuum=" + std::to_string(autoVacuum) +
                                 "; VACUUM; PRAGMA user_version=-17; PRAGMA application_id=" +
                                 std::to_string(0x4B565831 + autoVacuum) + ";");
            if (path == Path::Damaged) {
                Damage(input);
            }
            RecordingOwner owner = Repair(input, path);
            ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(Text(owner));
            Database result(UserPath(L"coll_fixed.kvx"));
            SCOPED_TRACE(std::to_string(autoVacuum) + " " + NameOf(path));
            EXPECT_EQ(result.Scalar("PRAGMA user_version"), -17);
            EXPECT_EQ(result.Scalar("PRAGMA application_id"), 0x4B565831 + autoVacuum);
            EXPECT_EQ(result.Scalar("PRAGMA auto_vacuum"), autoVacuum);
            EXPECT_EQ(result.Scalar("PRAGMA page_size"), 8192);
            EXPECT_EQ(result.Column("PRAGMA encoding"), std::vector<std::string>{"UTF-8"});
        }
    }
}

// Text with carriage returns in values, definitions and names, and zero bytes inside values; two
// tables whose names differ only by a carriage return.
const char kAwkwardText[] =
    "UPDATE KORVANEL_RECORDS SET NOTES = 'a' || char(13) || 'b' || char(13,13,10) WHERE ID < 50;"
    "UPDATE KORVANEL_RECORDS SET TITLE = CAST(X'6E756C00696E73696465' AS TEXT) WHERE ID % 9 = 0;"
    "CREATE TABLE SHELVES (ID INTEGER PRIMARY KEY, LABEL TEXT DEFAULT 'top\rshelf'"
    " CHECK (LABEL <> 'x\r\ny'));"
    "INSERT INTO SHELVES (ID) VALUES (1), (2);"
    "CREATE TABLE \"BIN\rA\" (X); CREATE TABLE \"BINA\" (X);"
    "INSERT INTO \"BIN\rA\" VALUES ('with'); INSERT INTO \"BINA\" VALUES ('without');"
    "CREATE VIEW LABELS AS SELECT 'one\rtwo' AS L;";

TEST_F(FaithfulResult, CarriageReturnsAndZeroBytesStayInValuesDefinitionsAndNames) {
    for (Path path : kEveryPath) {
        const std::filesystem::path input = UserPath(L"coll.kvx");
        std::filesystem::remove(input);
        CreateCollection(input, 1500, 10, 60);
        // The \r in the CREATE statements reaches SQLite as a raw byte and so becomes part of the
        // stored definition or name, while char(13) puts it only into the value. BIN\rA and BINA
        // would collide if a carriage return were dropped from a name.
        Database(input).Exec(kAwkwardText);
        // Covers the added tables and the view. It is read from the input before any damage, and
        // hex makes the comparison exact to the byte, so a carriage return turned into a line feed
        // would show.
        const std::string schema = "SELECT group_concat(hex(type)||hex(name)||hex(sql), '|') FROM"
                                   " (SELECT * FROM sqlite_schema WHERE type <> 'index'"
                                   " AND name NOT LIKE 'KORVANEL%'"
                                   " ORDER BY name)";
        const std::vector<std::string> schemaBefore = Database(input).Column(schema);
        // Hex also shows what follows a zero byte, where reading the text as a C string would
        // stop.
        const std::string text = "SELECT hex(TITLE) || hex(NOTES) FROM KORVANEL_RECORDS ORDER BY ID";
        const std::vector<std::string> textBefore = Database(input).Column(text);
        // Rows come in order of ID, so with IDs from 1 the index 8 is ID 9, the first one that ID
        // % 9 = 0 picks. This makes sure the zero byte really is in the input before the repair is
        // judged on it.
        ASSERT_NE(textBefore[8].find("6E756C00696E73696465"), std::string::npos);
        if (path == Path::Damaged) {
            Damage(input);
        }
        RecordingOwner owner = Repair(input, path);
        ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(Text(owner));
        Database result(UserPath(L"coll_fixed.kvx"));
        EXPECT_EQ(result.Column(schema), schemaBefore);
        // Holds on the damaged path too, because Damage zeroes a page of the attachments and
        // leaves the records alone.
        EXPECT_EQ(result.Column(text), textBefore);
        EXPECT_EQ(result.Column("SELECT X FROM \"BIN\rA\""), std::vector<std::string>{"with"});
        EXPECT_EQ(result.Column("SELECT X FROM \"BINA\""), std::vector<std::string>{"without"});
        // The rows were inserted with an ID only, so both labels come from the column's default
        // and carry its carriage return.
        EXPECT_EQ(result.Column("SELECT LABEL FROM SHELVES"),
                  (std::vector<std::string>{"top\rshelf", "top\rshelf"}));
        EXPECT_EQ(result.Column("SELECT L FROM LABELS"), std::vector<std::string>{"one\rtwo"});
    }
}

// Texts any program can store with writable_schema: a view and a trigger that carry statements
// of their own, a table whose text goes on after its definition, and a view whose text leaves a
// string open.
void StoreCraftedDefinitions(const std::filesystem::path& input) {
    // The objects are first created with valid text and then rewritten in sqlite_schema, since
    // SQLite would not accept these texts in a CREATE. This connection goes on with the schema it
    // has already parsed. The rows of EXTRA go in before its trigger exists.
    Database(input).Exec(
        "CREATE VIEW CRAFTED AS SELECT 1; CREATE TABLE EXTRA (A); INSERT INTO EXTRA VALUES (1), (2);"
        "CREATE TRIGGER ARMED AFTER INSERT ON EXTRA BEGIN SELECT 1; END;"
        "CREATE VIEW OPEN AS SELECT 1;"
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE VIEW CRAFTED AS SELECT 1; DELETE FROM"
        " KORVANEL_RECORDS WHERE ID > 100; UPDATE KORVANEL_CATEGORIES SET NAME = ''gone'''"
        " WHERE name = 'CRAFTED';"
        "UPDATE sqlite_schema SET sql = sql || '; DELETE FROM KORVANEL_ATTACHMENTS'"
        " WHERE name = 'ARMED';"
        "UPDATE sqlite_schema SET sql = 'CREATE TABLE EXTRA (A);"
        " UPDATE KORVANEL_RECORDS SET TITLE = NULL' WHERE name = 'EXTRA';"
        "UPDATE sqlite_schema SET sql = 'CREATE VIEW OPEN AS SELECT ''x' WHERE name = 'OPEN';"
        "PRAGMA writable_schema=OFF;");
}

TEST_F(FaithfulResult, CraftedDefinitionsNeverRunAndTheBoxNamesThem) {
    for (Path path : kEveryPath) {
        const std::filesystem::path input = UserPath(L"coll.kvx");
        std::filesystem::remove(input);
        CreateCollection(input, 2000, 30, 100);
        std::vector<std::string> before[3];
        for (int i = 0; i < 3; ++i) {
            before[i] = Database(input).Column(kEveryRow[i]);
        }
        // The rows and the page number are read before the definitions are rewritten: afterwards
        // the view OPEN no longer parses, and a new connection would report a malformed schema.
        // ZeroPage later needs only the number.
        const long long leaf = FirstPageOf(input, "KORVANEL_RECORDS", "leaf");
        StoreCraftedDefinitions(input);
        if (path == Path::Damaged) {
            ZeroPage(input, leaf);
        }
        // With expectPages false, even the healthy file must not be rebuilt from its pages, which
        // would carry the crafted definitions along.
        RecordingOwner owner = Repair(input, path, false);
        ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(Text(owner));
        // The three notices are searched as one string, so they must follow each other in this
        // order with nothing in between. OPEN is searched on its own and may stand elsewhere in
        // the box.
        EXPECT_NE(Text(owner).find(L"\r\nThe view CRAFTED was left out: its stored text held more "
                                   L"than its definition, and none of it was run."
                                   L"\r\nThe table EXTRA kept only its definition: its stored "
                                   L"text held more statements, which were not run."
                                   L"\r\nThe trigger ARMED was left out"),
                  std::wstring::npos)
            << ::testing::PrintToString(Text(owner));
        EXPECT_NE(Text(owner).find(L"\r\nThe view OPEN was left out"), std::wstring::npos);

        Database result(UserPath(L"coll_fixed.kvx"));
        SCOPED_TRACE(NameOf(path));
        if (path != Path::Damaged) {
            // Every statement hidden in the definitions would change one of these tables: CRAFTED
            // deletes records and renames categories, ARMED deletes attachments, EXTRA empties the
            // titles. Equal rows show that none of them ran.
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(result.Column(kEveryRow[i]), before[i]) << kEveryRow[i];
            }
        } else {
            EXPECT_EQ(result.Column(kEveryRow[1]), before[1]);
            EXPECT_EQ(result.Column(kEveryRow[2]), before[2]);
            // A lost leaf rules out comparing the records row by row, so the traces of the hidden
            // statements are checked instead. The one in EXTRA would leave every title NULL; the
            // one in CRAFTED would leave no ID above 100, where 1900 of the 2000 records stood.
            EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE TITLE IS NULL"), 0);
            EXPECT_GT(result.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID > 100"), 1000);
        }
        EXPECT_EQ(result.Column("SELECT sql FROM sqlite_schema WHERE name = 'EXTRA'"),
                  std::vector<std::string>{"CREATE TABLE EXTRA (A)"});
        EXPECT_EQ(result.Scalar("SELECT count(*) FROM EXTRA"), 2);
        // CRAFTED and OPEN are the views and ARMED the trigger; all three must be gone.
        EXPECT_EQ(result.Scalar("SELECT count(*) FROM sqlite_schema WHERE type IN ('view', 'trigger')"),
                  0);
    }
}

TEST_F(FaithfulResult, ADamagedUtf16CollectionComesBackAsUtf8WithEveryReadableRow) {
    const std::filesystem::path input = UserPath(L"coll.kvx");
    // SQLite fixes the encoding when the database is first written. Creating and dropping SEED
    // writes it, so CreateCollection then fills a file that is already UTF-16.
    Database(input).Exec("PRAGMA encoding='UTF-16le'; CREATE TABLE SEED (X); DROP TABLE SEED;");
    CreateCollection(input, 2000, 30, 100, testing_support::Indexes::Catalogue);
    ASSERT_EQ(Database(input).Column("PRAGMA encoding"), std::vector<std::string>{"UTF-16le"});
    // Rows back whole hold their titles; rows back in part from the indexes hold the indexed
    // text, which the indexes keep in UTF-16 too.
    const std::string titles = "SELECT ID || ':' || TITLE || ':' || NOTES FROM KORVANEL_RECORDS"
                               " WHERE TITLE IS NOT NULL ORDER BY ID";
    const std::string indexed = "SELECT ID || ':' || STATUS || ':' || TAG || ':' || UPC || ':' ||"
                                " EAN || ':' || ISBN || ':' || STATUSTARGET FROM KORVANEL_RECORDS"
                                " ORDER BY ID";
    const std::vector<std::string> before = Database(input).Column(titles);
    const std::vector<std::string> indexedBefore = Database(input).Column(indexed);
    ZeroPage(input, FirstPageOf(input, "KORVANEL_RECORDS", "leaf"));

    RecordingOwner owner = Repair(input);
    ASSERT_EQ(owner.boxes[0].caption, L"Result") << ::testing::PrintToString(Text(owner));
    Database result(UserPath(L"coll_fixed.kvx"));
    EXPECT_EQ(result.Column("PRAGMA encoding"), std::vector<std::string>{"UTF-8"});
    std::vector<std::string> after = result.Column(titles);
    EXPECT_GT(after.size(), 1900u) << "only the rows of one leaf page are lost";
    // Each row starts with its ID, so a title or note that ended up at another record is caught as
    // well as a changed one.
    for (const std::string& row : after) {
        EXPECT_NE(std::find(before.begin(), before.end(), row), before.end())
            << "a value changed: " << row;
    }
    EXPECT_EQ(result.Column(indexed), indexedBefore)
        << "every record, those back in part too, with its indexed text";
    EXPECT_EQ(result.Scalar("SELECT count(*) FROM KORVANEL_CATEGORIES"), 30);
    EXPECT_EQ(result.Scalar("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%INDEX%'"), 5);
}

}  // namespace
