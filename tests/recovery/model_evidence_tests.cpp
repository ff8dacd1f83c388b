// A model collection's definitions are used only as far as the damaged file's own evidence
// allows: its index entries must hold, for each rowid, the values the placed row has in those
// columns, and its columns must be able to hold the values they receive. A model that the
// file contradicts is not used for that table; every repaired row is held against the
// original.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/EvidenceFixture.h"
#include "support/PageEdit.h"

using namespace testing_support;

namespace {

const char* const kCategories = kCategoriesDefinition;
const char* const kAttachments = kAttachmentsDefinition;
// The same columns in another order: values placed by position land in the wrong ones.
const char kRecordsSwapped[] =
    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, STATUS INTEGER, NOTES TEXT,"
    " TITLE TEXT, SUBID INTEGER, TAG TEXT, UPC TEXT, EAN TEXT, ISBN TEXT, RATING INTEGER,"
    " STATUSTARGET TEXT, STATUSBEGINDATE TEXT, STATUSENDDATE TEXT, CATEGORYID INTEGER)";
const char kCategoriesSwapped[] =
    "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, PARENTID INTEGER, NAME TEXT)";

const char kRecordsDefinitionStart[] =
    "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER,";
const char kCategoriesDefinitionStart[] =
    "CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT,";

std::wstring Refused(const std::wstring& table) {
    return L"The definition of the table " + table +
           L" in the chosen file does not match what this collection's own pages hold, so it was "
           L"not used.";
}
std::wstring Unchecked(const std::wstring& table) {
    return L"The column order of the table " + table +
           L" taken from the chosen file could not be checked against this collection's own "
           L"indexes.";
}

struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
    bool schemaLost;
};

class ModelEvidence : public EvidenceFixture {
protected:
    // A case of a table of damages, afresh: the collection, its original kept, then the damage.
    void Prepare(const Damage& damage) {
        Reset();
        MakeCollection();
        KeepOriginal();
        damage.apply(input_);
    }

    // An empty collection whose tables have the given texts, with the catalogue's indexes
    // wherever their columns exist.
    void MakeModel(const std::string& records, const std::string& categories) {
        std::filesystem::remove(model_);
        Database db(model_);
        db.Exec(records + ";" + categories + ";" + kAttachments + ";");
        for (const char* index :
             {"CREATE INDEX RECORDSINDEX1 ON KORVANEL_RECORDS (SUBID)",
              "CREATE INDEX CATEGORYINDEX1 ON KORVANEL_CATEGORIES (ID)",
              "CREATE INDEX ATTACHMENTINDEX1 ON KORVANEL_ATTACHMENTS (RECORDID)"}) {
            try {
                db.Exec(index);
            } catch (const std::exception&) {
                // that table has no such column in this model
            }
        }
    }

    // Repairs with the model as the answer to the question.
    std::wstring RepairWithModel() {
        RecordingOwner owner(input_.wstring());
        owner.chosenFile = model_;
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.questions.size(), 1u);
        EXPECT_FALSE(owner.boxes.empty());
        return owner.boxes.empty() ? L"" : owner.boxes.back().text;
    }

    bool ResultHas(const std::string& table) {
        return std::filesystem::exists(fixed_) && Database(fixed_).HasTable(table);
    }

    // A table the result holds, held against the original; one it does not hold has nothing
    // misplaced.
    void ExpectNothingMisplaced(const std::string& table) {
        SCOPED_TRACE(table);
        if (!ResultHas(table)) {
            return;
        }
        RowComparison rows = Compare(table);
        EXPECT_EQ(rows.invented, 0);
        EXPECT_EQ(rows.differing, 0) << rows.differingValues << " values in the wrong place";
    }

    std::filesystem::path model_ = originals_.Path() / L"model.kvx";
};

const Damage kDefinitionsLost[] = {
    {"page 1 zeroed", [](const std::filesystem::path& file) { ZeroPage(file, 1); }, true},
    {"the definitions garbled",
     [](const std::filesystem::path& file) {
         GarbleDefinition(file, kRecordsDefinitionStart);
         GarbleDefinition(file, kCategoriesDefinitionStart);
     },
     false},
};

TEST_F(ModelEvidence, AModelWithColumnsInAnotherOrderIsNotUsedForThatTable) {
    for (const Damage& damage : kDefinitionsLost) {
        SCOPED_TRACE(damage.name);
        Prepare(damage);
        MakeModel(kRecordsSwapped, kCategories);

        const std::wstring box = RepairWithModel();
        EXPECT_NE(box.find(Refused(L"KORVANEL_RECORDS")), std::wstring::npos) << box;
        EXPECT_EQ(box.find(Refused(L"KORVANEL_CATEGORIES")), std::wstring::npos) << box;
        EXPECT_FALSE(ResultHas("KORVANEL_RECORDS") &&
                     Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS") > 0);
        for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"}) {
            ExpectNothingMisplaced(table);
        }
        EXPECT_EQ(Compare("KORVANEL_CATEGORIES").whole, 10) << "the model's other table serves";
    }
}

TEST_F(ModelEvidence, AModelWhoseTablesCarryEachOthersDefinitionsIsUsedForNeither) {
    for (const Damage& damage : kDefinitionsLost) {
        SCOPED_TRACE(damage.name);
        Prepare(damage);
        std::string records = kCategories;
        records.replace(records.find("CATEGORIES"), 10, "RECORDS");
        std::string categories = kRecordsDefinition;
        categories.replace(categories.find("RECORDS"), 7, "CATEGORIES");
        MakeModel(records, categories);

        const std::wstring box = RepairWithModel();
        // Without page 1 nothing but the evidence tells the trees apart; with it, the schema's
        // own root pages keep each tree's rows from the other table before any check.
        if (damage.schemaLost) {
            EXPECT_NE(box.find(Refused(L"KORVANEL_RECORDS")), std::wstring::npos) << box;
            EXPECT_NE(box.find(Refused(L"KORVANEL_CATEGORIES")), std::wstring::npos) << box;
        }
        for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES"}) {
            EXPECT_FALSE(ResultHas(table) &&
                         Database(fixed_).Scalar(std::string("SELECT count(*) FROM ") + table) > 0)
                << table;
        }
        EXPECT_EQ(Compare("KORVANEL_ATTACHMENTS").whole, 10);
    }
}

// Where no index of the damaged file can tell, the values a column receives still can: a TEXT
// column never held a number, a numeric one never held text that reads as a number.
TEST_F(ModelEvidence, ColumnsThatCouldNeverHaveHeldTheirValuesRefuseTheModel) {
    MakeCollection();
    KeepOriginal();
    ZeroPage(input_, 1);
    MakeModel(kRecordsDefinition, kCategoriesSwapped);

    const std::wstring box = RepairWithModel();
    EXPECT_NE(box.find(Refused(L"KORVANEL_CATEGORIES")), std::wstring::npos) << box;
    EXPECT_EQ(box.find(Refused(L"KORVANEL_RECORDS")), std::wstring::npos) << box;
    ExpectNothingMisplaced("KORVANEL_CATEGORIES");
    EXPECT_EQ(Compare("KORVANEL_RECORDS").whole, 3000);
}

// With no index to tell, a real number that would land in a TEXT column refuses the model on
// its own: a TEXT column stores a number as text.
TEST_F(ModelEvidence, ARealNumberThatWouldLandInATextColumnRefusesTheModel) {
    CreateCollection(input_, 3000, 10, 10, Indexes::None);
    Database(input_).Exec("UPDATE KORVANEL_RECORDS SET RATING = RATING + 0.5;");
    KeepOriginal();
    ZeroPage(input_, 1);
    MakeModel("CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT,"
              " NOTES TEXT, STATUS INTEGER, RATING INTEGER, UPC TEXT, EAN TEXT, ISBN TEXT, TAG TEXT,"
              " STATUSTARGET TEXT, STATUSBEGINDATE TEXT, STATUSENDDATE TEXT, CATEGORYID INTEGER)",
              kCategories);

    const std::wstring box = RepairWithModel();
    EXPECT_NE(box.find(Refused(L"KORVANEL_RECORDS")), std::wstring::npos) << box;
    ExpectNothingMisplaced("KORVANEL_RECORDS");
}

TEST_F(ModelEvidence, WithoutIndexesToCheckAgainstTheBoxSaysSo) {
    CreateCollection(input_, 3000, 10, 10, Indexes::None);
    KeepOriginal();
    ZeroPage(input_, 1);
    MakeModel(kRecordsDefinition, kCategories);

    const std::wstring box = RepairWithModel();
    for (const wchar_t* table : {L"KORVANEL_RECORDS", L"KORVANEL_CATEGORIES", L"KORVANEL_ATTACHMENTS"}) {
        EXPECT_NE(box.find(Unchecked(table)), std::wstring::npos) << box;
    }
    EXPECT_EQ(Compare("KORVANEL_RECORDS").whole, 3000);
}

TEST_F(ModelEvidence, TheRightModelIsVouchedForAndTheBoxSaysNothingMore) {
    for (const Damage& damage : kDefinitionsLost) {
        SCOPED_TRACE(damage.name);
        Prepare(damage);
        MakeModel(kRecordsDefinition, kCategories);

        const std::wstring box = RepairWithModel();
        EXPECT_EQ(box.find(L"does not match"), std::wstring::npos) << box;
        EXPECT_EQ(box.find(L"could not be checked"), std::wstring::npos) << box;
        EXPECT_EQ(Compare("KORVANEL_RECORDS").whole, 3000);
        EXPECT_EQ(Compare("KORVANEL_CATEGORIES").whole, 10);
        EXPECT_EQ(Compare("KORVANEL_ATTACHMENTS").whole, 10);
    }
}

}  // namespace
