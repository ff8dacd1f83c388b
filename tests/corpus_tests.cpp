// The corruption corpus: a synthetic collection damaged the ways real files get damaged, each
// repaired and compared with what the shell alone gets back.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "support/CorpusRun.h"

using testing_support::CorpusRun;
using testing_support::kCollectionTables;

namespace {

// Rows per table that the repair must bring back at the least (records, categories,
// attachments): what the shell's .recover replayed by hand brought back when the corpus was
// made, and for an orphaned subtree every row it still holds.
struct Floor {
    long long records, categories, attachments;
};

const std::map<std::string, Floor> kFloors = {
    {"OneZeroedPage", {5970, 120, 600}},
    {"FiveZeroedPages", {5880, 120, 583}},
    {"GarbledRuns", {6000, 120, 600}},
    {"InteriorPageZeroed", {6000, 120, 600}},
    {"Truncated70", {4847, 120, 0}},
    {"HeaderZeroed", {6000, 120, 600}},
    {"SchemaDamaged", {0, 120, 0}},
    {"HotJournal", {6000, 120, 600}},
    {"WalFile", {6500, 120, 600}},
};

// Cases whose damage hits the text of a table's definition. Recovery cannot create such a
// table, and its rows cannot be placed without guessing what the table looked like.
const std::set<std::string> kDefinitionsDamaged = {"SchemaDamaged"};

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, RepairBringsBackAtLeastWhatTheShellAloneDoes) {
    CorpusRun run = testing_support::RunCorpusCase(GetParam());
    const Floor& floor = kFloors.at(GetParam());
    std::map<std::string, long long> floors = {{"KORVANEL_RECORDS", floor.records},
                                               {"KORVANEL_CATEGORIES", floor.categories},
                                               {"KORVANEL_ATTACHMENTS", floor.attachments}};
    for (const std::string& table : kCollectionTables) {
        std::cout << "  " << GetParam() << " " << table << ": original "
                  << run.corpusCase.original[table] << ", untouched "
                  << run.corpusCase.untouched[table] << ", dump " << run.plainDump[table]
                  << ", recover " << run.shellRecover[table] << ", repair "
                  << run.repaired[table] << "\n";
        EXPECT_GE(run.repaired[table], run.shellRecover[table]) << table;
        EXPECT_GE(run.repaired[table], run.plainDump[table]) << table;
        EXPECT_GE(run.repaired[table], floors[table]) << table;
        EXPECT_LE(run.repaired[table], run.corpusCase.original[table]) << table;
        if (kDefinitionsDamaged.count(GetParam()) == 0) {
            EXPECT_GE(run.repaired[table], run.corpusCase.untouched[table])
                << table << ": rows the damage did not touch are all still in the file";
        }
    }
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, L"Result");
    std::wstring unplacedLine = L"\r\n" + std::to_wstring(run.unplaced) +
                                L" rows whose table could not be identified were kept in the table "
                                L"lost_and_found.";
    bool mentionsUnplaced = run.boxes[0].text.find(unplacedLine) != std::wstring::npos;
    EXPECT_EQ(mentionsUnplaced, run.unplaced > 0) << ::testing::PrintToString(run.boxes[0].text);
    EXPECT_EQ(run.pageSize, 8192) << "whatever page size the damaged file had";
    EXPECT_EQ(run.encoding, "UTF-8");
    EXPECT_TRUE(run.inputUnchanged) << "the damaged file and its journal files are only read";
    std::vector<std::wstring> expectedFiles;
    for (const std::wstring& name : run.filesBesideInput) {
        if (name != L"collection_fixed.kvx") expectedFiles.push_back(name);
    }
    EXPECT_EQ(run.filesBesideInput.size(), expectedFiles.size() + 1)
        << "a fixed file is always made from this corpus";
    EXPECT_TRUE(run.filesLeftInTemp.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Corpus,
                         ::testing::ValuesIn(testing_support::CorpusCaseNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
