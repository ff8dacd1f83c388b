// Damage to the schema itself: a definition that cannot be read, page 1 gone. Whatever rows
// recovery can read are kept, and nothing is guessed.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "repair/RepairCollectionFile.h"
#include "repair/rebuild/SchemaEntries.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::GarbleDefinition;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

// Quotes come off and ASCII letters go to upper case, since SQLite compares table names without
// regard to ASCII case. An empty result means that no table name could be read.
TEST(DefinedTableName, ReadsTheNameAsSQLiteStoresIt) {
    struct Case {
        const char* text;
        const char* name;
    };
    // In the third case the doubled quotes inside the name become single ones before the letters
    // are raised. The bytes of ü and ß stay as they are because only ASCII letters change; that
    // literal is split before "e" because \x9Fe would be read as one escape. In the case with
    // PRIMYRY the damage comes after the name, so the name still counts.
    const Case cases[] = {
        {"CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY)", "KORVANEL_RECORDS"},
        {"CREATE TABLE notes(a, b)", "NOTES"},
        {"CREATE TABLE \"odd \"\"name\"\"\" (a)", "ODD \"NAME\""},
        {"CREATE TABLE [with space] (a)", "WITH SPACE"},
        {"CREATE TABLE `tick` (a)", "TICK"},
        {"CREATE TABLE Gr\xC3\xBC\xC3\x9F" "e(a)", "GR\xC3\xBC\xC3\x9F" "E"},
        {"CREATE TABLE KORVANEL_RECORDS <ID INTEGER PRIMYRY KEY; SUBID", "KORVANEL_RECORDS"},
        // Not the way SQLite stores a table's text: damaged, or not a table at all.
        {"CREATE TA\xABLE KORVANEL_RECORDS (ID)", ""},
        {"create table lower(a)", ""},
        {"CREATE VIRTUAL TABLE v USING fts5(a)", ""},
        {"CREATE TABLE ", ""},
        {"CREATE TABLE \"unclosed (a)", ""},
        {"CREATE TABLE 9lives(a)", ""},
        {"", ""},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(DefinedTableName(testCase.text), testCase.name)
            << ::testing::PrintToString(testCase.text);
    }
}

TEST(UnusableDefinitions, AreThoseWithPagesWhoseTableWasNotRebuilt) {
    const std::vector<SchemaTable> tables = {
        {1, 2, "KORVANEL_CATEGORIES", "KORVANEL_CATEGORIES"},
        {2, 3, "KORVAJEL_RECORDS", "KORVANEL_RECORDS"},  // a damaged name column counts for nothing
        {3, 4, "NOTES", ""},                             // a text nobody can read
        {4, 0, "SEARCH", ""},                            // a virtual table has no pages
    };
    // Names are held as the hexadecimal digits of their bytes, two to a character (4E is N), so a
    // plain-text name would match nothing here.
    std::set<std::string> rebuilt = {"4B4F5256414E454C5F43415445474F52494553",  // CATEGORIES
                                     "4E4F544553"};                              // NOTES
    // Row 1 drops out because its name is in the set, row 4 because its root page is 0. Row 2
    // stays because KORVANEL_RECORDS is not in the set. Row 3 stays although NOTES is in the set:
    // only the name read from the definition is looked up, and that one is empty.
    std::vector<SchemaTable> unusable = UnusableDefinitions(tables, rebuilt);
    // Fatal, because the next lines index the vector.
    ASSERT_EQ(unusable.size(), 2u);
    EXPECT_EQ(unusable[0].rowid, 2);
    EXPECT_EQ(unusable[1].rowid, 3);
}

// The collection and the temporary directory get separate folders, so a test can tell a file left
// beside the user's collection from one left in the working area.
class SchemaDamage : public ::testing::Test {
protected:
    SchemaDamage() : temp_(tempFolder_.Path().wstring() + L"\\") {}

    // Returns the box as "caption|text", so one comparison covers both. The count is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value; the empty case
    // therefore still needs its own answer.
    std::wstring Repair(const std::wstring& input) {
        RecordingOwner owner(input);
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.boxes.size(), 1u);
        return owner.boxes.empty() ? L"" : owner.boxes[0].caption + L"|" + owner.boxes[0].text;
    }

    TempFolder userFolder_{L"kvx schema"};
    TempFolder tempFolder_{L"kvx temp"};
    // Must stay below tempFolder_: members are built in order of declaration, and the constructor
    // reads that folder's path for this one. It is also destroyed first, while the folder still
    // exists.
    ScopedTempDirectory temp_;
};

TEST_F(SchemaDamage, ATableOutsideTheCollectionWithAnUnreadableDefinitionKeepsItsRowsApart) {
    std::wstring input = userFolder_ / L"coll.kvx";
    CreateCollection(input, 300, 10, 20);
    Database(input).Exec(
        "CREATE TABLE NOTES (NOTE_ID INTEGER PRIMARY KEY, BODY TEXT, PINNED INTEGER, AUTHOR TEXT,"
        " TOPIC TEXT, WRITTEN TEXT, MOOD TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)"
        " INSERT INTO NOTES SELECT i, 'note ' || i, 0, 'me', 'books', '2024', 'fine' FROM n;");
    GarbleDefinition(input, "CREATE TABLE NOTES (NOTE_ID INTEGER PRIMARY KEY, BODY TEXT,");
    // Read after the definition is garbled, so the later comparison is with the file as the repair
    // met it.
    std::string inputBytes = ReadFileBytes(input);

    std::wstring fixed = userFolder_ / L"coll_fixed.kvx";
    EXPECT_EQ(Repair(input),
              L"Result|The collection file has been reconstructed, and saved as:\r\n" + fixed +
                  L"\r\n\r\nRecovered: 300 records, 10 categories, 20 attachments.\r\n50 rows whose "
                  L"table could not be identified were kept in the table lost_and_found.");
    Database result(fixed);
    EXPECT_FALSE(result.HasTable("NOTES")) << "nothing is guessed";
    // Fields count from c0, so c1 is BODY, the second column. NOTE_ID is the rowid and is found in
    // id, which gives the order. The inner query sorts and limits before group_concat joins the
    // values.
    EXPECT_EQ(result.Column("SELECT group_concat(c1, ',') FROM (SELECT c1 FROM lost_and_found"
                            " WHERE c1 LIKE 'note %' ORDER BY id LIMIT 3)"),
              std::vector<std::string>{"note 1,note 2,note 3"});
    EXPECT_EQ(ReadFileBytes(input), inputBytes);
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

TEST_F(SchemaDamage, PageOneLostKeepsTheRowsInARescueFileReplacedOnlyWhenComplete) {
    std::wstring input = userFolder_ / L"coll.kvx";
    std::wstring rescued = userFolder_ / L"coll_rescued.kvx";
    // With the catalogue's indexes: their entries land in lost_and_found too, and are no rows.
    CreateCollection(input, 300, 10, 20, testing_support::Indexes::Catalogue);
    {
        // Zeroes the first 4096 bytes, one page at SQLite's default page size, and with them the
        // file header and the root of the schema table. The file keeps its length, so the other
        // pages stay where they were.
        std::string bytes = ReadFileBytes(input);
        std::fill_n(bytes.begin(), 4096, '\0');
        WriteFileBytes(input, bytes);
    }
    // The folder listings below expect this journal to be still there after both repairs.
    WriteFileBytes(input + L"-journal", "");
    const std::string inputBytes = ReadFileBytes(input);
    const std::string earlier = "an earlier rescue";
    WriteFileBytes(rescued, earlier);

    // The earlier rescue file cannot be replaced: it stays, and so does the collection.
    ASSERT_TRUE(::SetFileAttributesW(rescued.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Repair(input), L"Error|The collection file could not be reconstructed from:\r\n" +
                                 input + L"\r\n\r\nThe earlier repaired file " + rescued +
                                 L" is read-only.");
    ASSERT_TRUE(::SetFileAttributesW(rescued.c_str(), FILE_ATTRIBUTE_NORMAL)) << "now it can go";
    // The first repair must leave the earlier rescue whole, and the listing shows that it left no
    // half-written file beside it.
    EXPECT_EQ(ReadFileBytes(rescued), earlier);
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll.kvx-journal", L"coll_rescued.kvx"}));

    // The same input again, now with a rescue file that can be replaced. The caption is still
    // Error although rows were saved, because no collection was rebuilt.
    std::wstring box = Repair(input);
    Database result(rescued);
    // A table row has its rowid in id, while an index entry has none, so NULL tells the two apart.
    // Both counts go into the expected text below, which ties the numbers in the box to what the
    // file really holds.
    const long long rows = result.Scalar("SELECT count(*) FROM lost_and_found WHERE id IS NOT NULL");
    const long long entries = result.Scalar("SELECT count(*) FROM lost_and_found WHERE id IS NULL");
    EXPECT_EQ(rows, 330) << "300 records, 10 categories and 20 attachments";
    EXPECT_GT(entries, 0) << "the case needs index entries";
    EXPECT_EQ(box, L"Error|The collection file could not be reconstructed from:\r\n" + input +
                       L"\r\n\r\n" + std::to_wstring(rows) +
                       L" rows could not be tied to the collection's tables; they were saved "
                       L"in:\r\n" + rescued + L"\r\nThe table lost_and_found holds " +
                       std::to_wstring(rows) + L" of them.\r\nThe table lost_and_found also holds " +
                       std::to_wstring(entries) +
                       L" entries of the file's indexes; they repeat values of rows and are no "
                       L"rows themselves.");
    // The number of fields picks out the records: 300 of the 330 rows have 14, and the 30
    // categories and attachments do not.
    EXPECT_EQ(result.Scalar("SELECT count(*) FROM lost_and_found WHERE id IS NOT NULL AND"
                            " nfield = 14"),
              300)
        << "every record is there, as recovery found it";
    EXPECT_FALSE(result.HasTable("KORVANEL_RECORDS")) << "nothing is guessed";
    EXPECT_EQ(ReadFileBytes(input), inputBytes);
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll.kvx-journal", L"coll_rescued.kvx"}))
        << "no fixed file";
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

TEST_F(SchemaDamage, AFileWithNothingToRecoverWritesNoFile) {
    // A collection that never got a row: without page 1 recovery finds nothing to keep.
    std::wstring input = userFolder_ / L"coll.kvx";
    // Each table still gets a root page of its own, so pages remain after page 1 is zeroed, but
    // they hold no rows.
    Database(input).Exec(
        "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER);"
        "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, TITLE TEXT);"
        "CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, DATA BLOB);");
    {
        std::string bytes = ReadFileBytes(input);
        std::fill_n(bytes.begin(), 4096, '\0');
        WriteFileBytes(input, bytes);
    }
    EXPECT_EQ(Repair(input), L"Error|The collection file could not be reconstructed from:\r\n" +
                                 input +
                                 L"\r\n\r\nIts first page, which holds the definitions of its "
                                 L"tables, is lost, and no rows could be found on its other pages.");
    // Neither a fixed nor a rescued file may appear, since either would be empty of rows.
    EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{L"coll.kvx"});
}

}  // namespace
