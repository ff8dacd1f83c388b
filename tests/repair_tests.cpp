// The whole repair, end to end: real collections made here, the shell written from this
// program's own tool image, and a stand-in owner that records the message boxes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "repair/RepairCollectionFile.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

// The quote function writes each value as an SQL literal, so NULL, the number 1 and the text '1'
// come out as NULL, 1 and '1' and cannot pass for one another. It also keeps a NULL column from
// turning the whole joined row into NULL, which group_concat would skip. Each query answers with
// one string for its table, so a lost, added or changed row shows in a single comparison.
const char* const kContentQueries[] = {
    "SELECT group_concat(quote(ID)||quote(SUBID)||quote(TITLE)||quote(NOTES)||quote(STATUS)||"
    "quote(UPC)||quote(CATEGORYID), '|') FROM KORVANEL_RECORDS",
    "SELECT group_concat(quote(ID)||quote(NAME)||quote(PARENTID), '|') FROM KORVANEL_CATEGORIES",
    "SELECT group_concat(quote(ID)||quote(RECORDID)||quote(TYPE)||quote(DATA), '|') "
    "FROM KORVANEL_ATTACHMENTS",
};

// A user folder holding the collection, and a private temporary directory for the repair, so
// that what a repair leaves behind in either can be seen.
class Repair : public ::testing::Test {
protected:
    // tempDirectory_ takes its path from tempFolder_, so the folder has to exist first. The
    // backslash at the end is the form GetTempPathW gives a path in.
    Repair() : userFolder_(L"kvx user"), tempFolder_(L"kvx temp"),
               tempDirectory_(tempFolder_.Path().wstring() + L"\\") {}

    std::wstring UserPath(const std::wstring& name) const { return userFolder_ / name; }
    // Tests compare the whole list, so a journal, log or unfinished file left beside the result
    // fails them as surely as a missing result does.
    std::vector<std::wstring> UserFiles() const { return ListFolder(userFolder_.Path()); }
    std::vector<std::wstring> TempFiles() const { return ListFolder(tempFolder_.Path()); }

    // The whole text of a success box, with the counts in the order CreateCollection takes them.
    // Tests compare it for equality, so an unexpected note after the counts fails them; a test
    // that expects a note appends it after a line break.
    static std::wstring ResultText(const std::wstring& fixedPath, int records, int categories,
                                   int attachments) {
        return L"The collection file has been reconstructed, and saved as:\r\n" + fixedPath +
               L"\r\n\r\nRecovered: " + std::to_wstring(records) + L" records, " +
               std::to_wstring(categories) + L" categories, " + std::to_wstring(attachments) +
               L" attachments.";
    }

    // The one box of a repair that built nothing: the error naming the input, and after an
    // empty line the reason, where there is one.
    static void ExpectNotReconstructed(const RecordingOwner& owner, const std::wstring& input,
                                       const std::wstring& reason = L"") {
        // A failed ASSERT leaves only this helper, which must return void for it. It keeps
        // boxes[0] from being read out of an empty list, while the calling test goes on to its own
        // checks.
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_EQ(owner.boxes[0].caption, L"Error");
        // Without a reason the text must end at the input's path, with no line breaks after it.
        EXPECT_EQ(owner.boxes[0].text,
                  L"The collection file could not be reconstructed from:\r\n" + input +
                      (reason.empty() ? L"" : L"\r\n\r\n" + reason));
    }

    // The order of these three matters: members are initialised as declared, whatever the
    // constructor's list says, and destroyed in reverse. tempDirectory_ must therefore stay below
    // tempFolder_, whose path it is built from and which has to outlive it.
    TempFolder userFolder_;
    TempFolder tempFolder_;
    ScopedTempDirectory tempDirectory_;
};

TEST_F(Repair, HealthyCollectionIsRebuiltWithEveryRowAndTheFiveIndexes) {
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 300, 25, 40);
    // Taken before the repair, so that the comparison at the end covers everything the repair did.
    std::string inputBytes = ReadFileBytes(input);

    RecordingOwner owner(input);
    // Zero does not mean a result was made: the tests for an empty path and an unusable temporary
    // directory expect it too. The box is what tells success from failure.
    EXPECT_EQ(RepairCollectionFile(owner), 0);

    std::wstring fixed = UserPath(L"coll_fixed.kvx");
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Result");
    EXPECT_EQ(owner.boxes[0].text, ResultText(fixed, 300, 25, 40));

    Database original(input);
    Database rebuilt(fixed);
    for (const char* query : kContentQueries) {
        EXPECT_EQ(rebuilt.Column(query), original.Column(query)) << query;
    }
    // group_concat joins rows as they arrive, so the sorting is done in the inner query. The
    // joined string must match exactly: a missing, renamed or additional index fails here, an
    // automatic one of SQLite's included.
    EXPECT_EQ(rebuilt.Column("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                             "WHERE type='index' ORDER BY name)"),
              std::vector<std::string>{"ATTACHMENTINDEX1,ATTACHMENTINDEX2,CATEGORYINDEX1,"
                                       "RECORDSINDEX1,RECORDSINDEX2"});
    EXPECT_EQ(rebuilt.Scalar("PRAGMA page_size"), 8192);
    // integrity_check answers with the one row "ok" or with rows describing problems, so the whole
    // column is compared rather than its first value.
    EXPECT_EQ(rebuilt.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    EXPECT_EQ(ReadFileBytes(input), inputBytes) << "the collection file is only read";
    EXPECT_EQ(UserFiles(), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(TempFiles().empty()) << "the shell must be deleted";
}

TEST_F(Repair, EarlierFixedFileIsReplacedAndOtherFilesStayAsTheyAre) {
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 50, 5, 5);
    {
        // A real database with a table the collection lacks: if the rebuild added to the earlier
        // file instead of replacing it, STALE would still be there. The block closes the
        // connection before the repair has to replace the file.
        Database stale(UserPath(L"coll_fixed.kvx"));
        stale.Exec("CREATE TABLE STALE(a); INSERT INTO STALE VALUES (1);");
    }
    // The name the script of older versions had; the repair no longer writes beside the input.
    WriteFileBytes(UserPath(L"coll_fixing.tmp"), "DROP TABLE KORVANEL_RECORDS;");

    RecordingOwner owner(input);
    RepairCollectionFile(owner);

    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text, ResultText(UserPath(L"coll_fixed.kvx"), 50, 5, 5));
    Database rebuilt(UserPath(L"coll_fixed.kvx"));
    EXPECT_FALSE(rebuilt.HasTable("STALE"));
    // The script planted above drops this very table, so the count also shows that it was not run.
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 50);
    EXPECT_EQ(ReadFileBytes(UserPath(L"coll_fixing.tmp")), "DROP TABLE KORVANEL_RECORDS;");
    EXPECT_EQ(UserFiles(),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx", L"coll_fixing.tmp"}));
}

TEST_F(Repair, ViewsTriggersFullTextAndRTreeTablesRebuildInSafeMode) {
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 20, 3, 2);
    {
        Database db(input);
        // The trigger is created after CreateCollection has put in its 20 records, so LOG is empty
        // in the input. It has to be empty in the result as well, until a record is added there.
        db.Exec(
            "CREATE VIEW RATED AS SELECT ID FROM KORVANEL_RECORDS WHERE RATING > 3;"
            "CREATE TABLE LOG(msg TEXT);"
            "CREATE TRIGGER RECORD_ADDED AFTER INSERT ON KORVANEL_RECORDS"
            " BEGIN INSERT INTO LOG VALUES ('added ' || new.ID); END;"
            "CREATE VIRTUAL TABLE NOTES USING fts5(body);"
            "INSERT INTO NOTES VALUES ('first edition'), ('signed copy');"
            "CREATE VIRTUAL TABLE SHELVES USING rtree(id, x0, x1, y0, y1);"
            "INSERT INTO SHELVES VALUES (1, 0, 1, 0, 2);");
    }
    RecordingOwner owner(input);
    RepairCollectionFile(owner);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Result");

    Database rebuilt(UserPath(L"coll_fixed.kvx"));
    // How many records rate above 3 is CreateCollection's affair, so the expected count is asked
    // of the input and not written here.
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM RATED"),
              Database(input).Scalar("SELECT count(*) FROM RATED"));
    // MATCH is answered from the full-text index, so this finds the row only if the index came
    // back along with the text.
    EXPECT_EQ(rebuilt.Column("SELECT body FROM NOTES WHERE NOTES MATCH 'signed'"),
              std::vector<std::string>{"signed copy"});
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM SHELVES WHERE x0 <= 0.5 AND x1 >= 0.5"), 1);
    // Had the trigger existed while the rows were put back, LOG would hold 20 lines, one for each
    // record.
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM LOG"), 0) << "triggers come after the rows";
    // The other half of the check: the trigger is there and fires, and its line is the only one in
    // LOG.
    rebuilt.Exec("INSERT INTO KORVANEL_RECORDS (ID) VALUES (9999);");
    EXPECT_EQ(rebuilt.Column("SELECT msg FROM LOG"), std::vector<std::string>{"added 9999"});
}

// The folder's name has a dot and the file's name has none. Cutting "my.folder/coll" at its last
// dot would leave "my" and make the result my_fixed.kvx, one folder too high; that is the name
// planted below as somebody else's file. The slash must count as a separator for the same reason.
TEST_F(Repair, ARelativePathWithSlashesRepairsBesideTheInputAndNowhereElse) {
    const std::filesystem::path folder = userFolder_.Path() / L"my.folder";
    std::filesystem::create_directory(folder);
    CreateCollection(folder / L"coll", 300, 10, 20);
    WriteFileBytes(folder / L"coll_fixed.kvx", "an earlier result");
    WriteFileBytes(UserPath(L"my_fixed.kvx"), "somebody else's file");
    const std::string inputBytes = ReadFileBytes(folder / L"coll");

    // The current directory belongs to the whole process, so it is kept here and put back straight
    // after the repair, ahead of the checks: a failing ASSERT would otherwise leave later tests in
    // this folder, and Windows does not remove a folder that is some process's current directory.
    wchar_t previous[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(userFolder_.Path().c_str()));
    RecordingOwner owner(L"my.folder/coll");
    RepairCollectionFile(owner);
    ::SetCurrentDirectoryW(previous);

    const std::wstring fixed = (folder / L"coll_fixed.kvx").wstring();
    ASSERT_EQ(owner.boxes.size(), 1u);
    // The path typed was relative, yet the box has to name the result by its full path.
    EXPECT_EQ(owner.boxes[0].text, ResultText(fixed, 300, 10, 20));
    EXPECT_EQ(Database(fixed).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 300);
    EXPECT_EQ(ReadFileBytes(UserPath(L"my_fixed.kvx")), "somebody else's file");
    EXPECT_EQ(ReadFileBytes(folder / L"coll"), inputBytes);
    EXPECT_EQ(ListFolder(folder), (std::vector<std::wstring>{L"coll", L"coll_fixed.kvx"}));
    EXPECT_TRUE(TempFiles().empty());
}

// Schema texts that, replayed verbatim, would reach outside the rebuilt file or end the
// rebuild early. SQLite reads only a text's first statement, so the collection opens as usual;
// the rest never runs, and the table keeps its rows under its own definition.
struct HostileCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores only.
    const char* name;
    std::string tailTemplate;  // "MARKER" stands for a path outside the fixed file
};

// The tails begin with a line break because the SQLite shell takes a dot command only at the start
// of a line. Cases with MARKER would leave a file outside the result; the others would end the
// rebuild early or remove rows, which the counts, the indexes and the kept row are there to show.
const HostileCase kHostileCases[] = {
    {"ShellCommand", "\n.shell echo owned > \"MARKER\"\n"},
    {"SystemCommand", "\n.system echo owned > \"MARKER\"\n"},
    {"WriteFileFunction", "\nSELECT writefile('MARKER', 'owned')"},
    {"AttachAnotherDatabase", "\nATTACH 'MARKER' AS other; CREATE TABLE other.t(a)"},
    {"OutputRedirect", "\n.output 'MARKER'\nSELECT 'owned'"},
    {"EndsTheTransaction", "\nCOMMIT"},
    {"EndsTheShell", "\nCOMMIT;\n.exit 0\n"},
    {"DeletesRows", "\nDELETE FROM KORVANEL_RECORDS WHERE ID > 3"},
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as
// HostileCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const HostileCase& testCase, std::ostream* out) { *out << testCase.name; }

// Repair is already a Test, so only the parameter interface is added; TestWithParam would bring in
// a second Test base.
class HostileCollection : public Repair, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCollection, NothingBeyondTheDefinitionRunsAndTheBoxSaysSo) {
    std::wstring input = UserPath(L"coll.kvx");
    std::filesystem::path marker = userFolder_.Path() / L"marker.txt";
    CreateCollection(input, 10, 2, 1);
    {
        Database db(input);
        std::string tail = GetParam().tailTemplate;
        std::string markerText = marker.u8string();
        // Each round searches from the start again, so the loop ends only because the path put in
        // does not itself contain MARKER. The search minds case, and marker.txt is in small
        // letters.
        for (std::string::size_type at; (at = tail.find("MARKER")) != std::string::npos;) {
            tail.replace(at, 6, markerText);
        }
        std::string quotedTail;
        // The tail goes inside a quoted SQL literal below, where a single quote is written twice:
        // 'owned' becomes ''owned''. SQLite stores it with single quotes again.
        for (char c : tail) {
            quotedTail += c == '\'' ? std::string("''") : std::string(1, c);
        }
        // The table is made and filled in the ordinary way first, and only its stored text is
        // changed afterwards, so its row stays reachable. For EndsTheTransaction the text becomes
        // "CREATE TABLE EVIL(a);", a line break and "COMMIT".
        db.Exec("CREATE TABLE EVIL(a); INSERT INTO EVIL VALUES ('kept'); PRAGMA writable_schema=ON;"
                "UPDATE sqlite_schema SET sql = 'CREATE TABLE EVIL(a);" + quotedTail +
                "' WHERE name = 'EVIL'; PRAGMA writable_schema=OFF;");
    }
    // A new connection, since only one that reads the schema afresh parses the changed text.
    ASSERT_EQ(Database(input).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 10)
        << "the crafted collection must still open";
    std::string inputBytes = ReadFileBytes(input);

    RecordingOwner owner(input);
    RepairCollectionFile(owner);

    EXPECT_FALSE(std::filesystem::exists(marker));
    std::wstring fixed = UserPath(L"coll_fixed.kvx");
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text,
              ResultText(fixed, 10, 2, 1) +
                  L"\r\nThe table EVIL kept only its definition: its stored text held more "
                  L"statements, which were not run.");
    Database rebuilt(fixed);
    // The stored text has to end before the first semicolon: neither the tail nor the semicolon
    // may come along.
    EXPECT_EQ(rebuilt.Column("SELECT sql FROM sqlite_schema WHERE name = 'EVIL'"),
              std::vector<std::string>{"CREATE TABLE EVIL(a)"});
    EXPECT_EQ(rebuilt.Column("SELECT a FROM EVIL"), std::vector<std::string>{"kept"});
    EXPECT_EQ(rebuilt.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%INDEX%'"), 5);
    EXPECT_EQ(ReadFileBytes(input), inputBytes);
    EXPECT_EQ(UserFiles(), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(TempFiles().empty());
}

// A stored text cut back to its definition is cut where the definition ends, whatever
// characters come before: SQLite counts characters there, not bytes.
TEST_F(Repair, ADefinitionIsCutWhereItEndsWhateverItsCharacters) {
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 10, 2, 1);
    // In characters this definition is 30 long, in UTF-8 bytes 34: two of its letters take two
    // bytes each and the euro sign three. A byte position used as a character count would cut four
    // characters too late and keep "; DE" of the tail.
    const std::string definition = "CREATE TABLE \"\xC3\x84rger \xE2\x82\xAC\"(\xC3\xB6 TEXT)";
    Database(input).Exec(definition + "; INSERT INTO \"\xC3\x84rger \xE2\x82\xAC\" VALUES ('kept');"
                         " PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = sql ||"
                         " '; DELETE FROM KORVANEL_RECORDS' WHERE name = '\xC3\x84rger \xE2\x82\xAC';");

    RecordingOwner owner(input);
    RepairCollectionFile(owner);
    ASSERT_EQ(owner.boxes.size(), 1u);
    Database rebuilt(UserPath(L"coll_fixed.kvx"));
    // The pattern leaves out the name's first letter, so the query itself stays plain ASCII, while
    // the expected text is compared byte for byte.
    EXPECT_EQ(rebuilt.Column("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name LIKE '%rger%'"),
              std::vector<std::string>{definition});
    EXPECT_EQ(rebuilt.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 10);
}

// The generator ends each test's name with the case's own name, such as ShellCommand, in place of
// a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, HostileCollection, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repair, FileThatIsNoCollectionIsReportedAsNotReconstructed) {
    struct Case {
        const wchar_t* name;
        std::string content;
        std::wstring reason;
    };
    // The two need separate reasons. SQLite opens a file of no bytes as a valid empty database, so
    // that one has to be told apart by its size, while the 31 bytes of text are shorter than a
    // database's 100-byte header.
    const Case cases[] = {
        {L"text.kvx", "this is not a database at all\r\n",
         L"The file is not a database: none of it reads as a database's pages, so it cannot be "
         L"a collection file."},
        {L"empty.kvx", "", L"The collection file is empty: it holds no data at all."},
    };
    for (const Case& testCase : cases) {
        std::wstring input = UserPath(testCase.name);
        WriteFileBytes(input, testCase.content);
        RecordingOwner owner(input);
        RepairCollectionFile(owner);
        ExpectNotReconstructed(owner, input, testCase.reason);
        EXPECT_EQ(ReadFileBytes(input), testCase.content);
        // With the input gone the folder must be empty, so whatever is still listed was left by
        // the repair. It also gives the next case a clean start.
        std::filesystem::remove(input);
        EXPECT_TRUE(UserFiles().empty()) << "no fixed file or script may stay behind";
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(Repair, MissingFileIsReportedAndNotCreated) {
    // A path typed into the file dialog need not exist; opening it must not create it.
    std::wstring input = UserPath(L"typed but missing.kvx");
    RecordingOwner owner(input);
    RepairCollectionFile(owner);
    ExpectNotReconstructed(owner, input, L"The collection file does not exist.");
    EXPECT_TRUE(UserFiles().empty());
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Repair, ApostrophesStayInTheNamesAndNothingElseIsTouched) {
    // it's.kvx beside the repair of an unrelated its.kvx, which must stay as it is.
    std::wstring itIs = UserPath(L"it's.kvx");
    CreateCollection(itIs, 7, 1, 1);
    // This is the name the result would get if the apostrophe were dropped from it's.kvx.
    WriteFileBytes(UserPath(L"its_fixed.kvx"), "the repair of another collection");
    RecordingOwner first(itIs);
    RepairCollectionFile(first);
    ASSERT_EQ(first.boxes.size(), 1u);
    EXPECT_EQ(first.boxes[0].text, ResultText(UserPath(L"it's_fixed.kvx"), 7, 1, 1));
    EXPECT_EQ(ReadFileBytes(UserPath(L"its_fixed.kvx")), "the repair of another collection");

    // Bob's\coll.kvx, with and without a folder Bobs\ the user never chose.
    for (bool bobsExists : {false, true}) {
        // Both rounds are needed: with the apostrophe lost from the path, a missing Bobs would
        // make the repair fail, but an existing one would quietly receive the result. Each round
        // has a user folder of its own, so the list of userFolder_ at the end is not affected.
        TempFolder user(L"kvx bob");
        std::filesystem::path bobs = user.Path() / L"Bob's";
        std::filesystem::create_directory(bobs);
        if (bobsExists) {
            std::filesystem::create_directory(user.Path() / L"Bobs");
        }
        SCOPED_TRACE(bobsExists ? "with a folder Bobs" : "without a folder Bobs");
        std::wstring input = (bobs / L"coll.kvx").wstring();
        CreateCollection(input, 5, 1, 1);
        RecordingOwner owner(input);
        RepairCollectionFile(owner);
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_EQ(owner.boxes[0].text, ResultText((bobs / L"coll_fixed.kvx").wstring(), 5, 1, 1));
        EXPECT_EQ(ListFolder(bobs), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
        if (bobsExists) {
            EXPECT_TRUE(ListFolder(user.Path() / L"Bobs").empty());
        }
    }
    EXPECT_EQ(UserFiles(), (std::vector<std::wstring>{L"it's.kvx", L"it's_fixed.kvx",
                                                       L"its_fixed.kvx"}));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Repair, EmptyPathFieldAsksForAFileAndTouchesNothing) {
    RecordingOwner owner(L"");
    EXPECT_EQ(RepairCollectionFile(owner), 0);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Error");
    EXPECT_EQ(owner.boxes[0].text, L"Please choose the collection file to repair first.");
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Repair, UnusableTemporaryDirectoryShowsOnlyTheErrorBox) {
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 5, 1, 1);
    // GetTempPathW answers with the size it would need when the path does not fit 260 units.
    ScopedTempDirectory tooLong(tempFolder_.Path().wstring() + L"\\" + std::wstring(300, L'x'));

    RecordingOwner owner(input);
    EXPECT_EQ(RepairCollectionFile(owner), 0);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].caption, L"Error");
    EXPECT_EQ(owner.boxes[0].text, L"Korvanel failed to obtain a usable temporary directory.");
    // The temporary directory is settled before the owner is asked for a path, so this error comes
    // first whatever the path field holds.
    EXPECT_EQ(owner.pathReads, 0);
    EXPECT_EQ(UserFiles(), std::vector<std::wstring>{L"coll.kvx"});
    EXPECT_TRUE(TempFiles().empty());
}

}  // namespace

namespace {

// The -wal a crash of another database left, put beside a collection: SQLite would take its
// pages for the collection's newest ones, so it is set aside and the box says so. A file that is
// no log at all SQLite passes over, and the collection comes back.
TEST_F(Repair, AWalBesideTheCollectionThatIsNotItsOwnIsSetAsideOrPassedOver) {
    const std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 500, 10, 20);
    const std::wstring other = UserPath(L"other.db");
    // Declared outside the block because the log has to be read inside it and used after it.
    std::string otherWal;
    {
        Database db(other);
        // The page size comes first, as SQLite does not change it once a database is in WAL mode.
        // The rows take about 400 KB, some 50 pages, well below the 1000 at which SQLite by
        // default moves a log into its database, so they stay in the log.
        db.Exec("PRAGMA page_size=8192; PRAGMA journal_mode=WAL; CREATE TABLE T (A);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                " INSERT INTO T SELECT randomblob(200) FROM n;");
        // Read while the connection is open: when the last connection closes, SQLite writes the
        // log into the database and deletes it.
        otherWal = ReadFileBytes(other + L"-wal");
    }
    std::filesystem::remove(other);
    // A log's header takes 32 bytes, so only a longer file holds any frames.
    ASSERT_GT(otherWal.size(), 32u);

    WriteFileBytes(input + L"-wal", otherWal);
    RecordingOwner foreign(input);
    RepairCollectionFile(foreign);
    ASSERT_EQ(foreign.boxes.size(), 1u);
    const std::wstring counts = ResultText(UserPath(L"coll_fixed.kvx"), 500, 10, 20);
    // The counts are the collection's own, which shows that none of the other database's pages
    // took their place; the note follows them on a line of its own.
    EXPECT_EQ(foreign.boxes[0].text,
              counts + L"\r\nThe file " + input +
                  L"-wal is the log of another database; it was set aside, and the collection file"
                  L" was repaired without it.");
    EXPECT_EQ(ReadFileBytes(input + L"-wal"), otherWal) << "the user's files stay";
    // Otherwise the second repair could be judged by the first one's result.
    std::filesystem::remove(UserPath(L"coll_fixed.kvx"));

    // Longer than a log's header but without the number a log starts with, so SQLite ignores it.
    // Nothing is set aside, and the box carries the counts with no note.
    const std::string noLog(5000, 'w');
    WriteFileBytes(input + L"-wal", noLog);
    RecordingOwner passedOver(input);
    RepairCollectionFile(passedOver);
    ASSERT_EQ(passedOver.boxes.size(), 1u);
    EXPECT_EQ(passedOver.boxes[0].text, ResultText(UserPath(L"coll_fixed.kvx"), 500, 10, 20));
    EXPECT_EQ(ReadFileBytes(input + L"-wal"), noLog);
}

}  // namespace
