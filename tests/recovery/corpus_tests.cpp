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
    // The order of the three fields is the order of the values in kFloors, which are filled in by
    // position: swapping two fields here would silently hold one table to another's floor.
    long long records, categories, attachments;
};

// Keyed by the corpus case's name. The test looks its case up with at(), which throws when the
// name is absent, so a new case needs a row here before it can pass. A floor of 0 demands nothing
// of that table by itself; the comparisons with the shell's counts still apply.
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
    // The records' definition cannot be read: nothing is guessed, so no records table.
    {"CreateTextGarbled", {0, 120, 600}},
    {"PageOneZeroed", {0, 0, 0}},
    {"OlderRowsRootLost", {14000, 120, 600}},
};

// The sentence the result box adds for collection tables that could not be rebuilt.
std::wstring UnbuiltSentence(const std::vector<std::string>& tables) {
    // An empty list gives an empty string, so the caller can append the result without asking
    // first.
    if (tables.empty()) {
        return L"";
    }
    std::wstring names;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // The first name gets no separator, the last one " and ", those between a comma: three
        // names read "A, B and C", two read "A and B". Testing i == 0 first keeps a single name
        // free of " and ". The names are widened char by char, which is right only for ASCII.
        names += (i == 0 ? L"" : i + 1 == tables.size() ? L" and " : L", ") +
                 std::wstring(tables[i].begin(), tables[i].end());
    }
    return tables.size() == 1
               ? L"\r\nThe table " + names +
                     L" could not be rebuilt: its definition in the damaged file cannot be read."
               : L"\r\nThe tables " + names +
                     L" could not be rebuilt: their definitions in the damaged file cannot be read.";
}

// The parameter is the case's name; it selects the damage, the floors and the name of the test.
class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, RepairBringsBackAtLeastWhatTheShellAloneDoes) {
    CorpusRun run = testing_support::RunCorpusCase(GetParam());
    const Floor& floor = kFloors.at(GetParam());
    // The same floors keyed by table name, so that the loop below can look them up beside the
    // run's counts.
    std::map<std::string, long long> floors = {{"KORVANEL_RECORDS", floor.records},
                                               {"KORVANEL_CATEGORIES", floor.categories},
                                               {"KORVANEL_ATTACHMENTS", floor.attachments}};
    const std::vector<std::string>& unbuilt = run.missingTables;
    for (const std::string& table : kCollectionTables) {
        // Printed ahead of the checks, so the figures of a passing case can be read too.
        std::cout << "  " << GetParam() << " " << table << ": original "
                  << run.corpusCase.original[table] << ", untouched "
                  << run.corpusCase.untouched[table] << ", dump " << run.plainDump[table]
                  << ", recover " << run.shellRecover[table] << ", repair "
                  << run.repaired[table] << ", of them in part " << run.partial[table]
                  << ", counted lost " << run.lost[table] << ", kept in lost_and_found "
                  << run.kept[table] << "\n";
        EXPECT_GE(run.repaired[table], run.shellRecover[table]) << table;
        EXPECT_GE(run.repaired[table], run.plainDump[table]) << table;
        EXPECT_GE(run.repaired[table], floors[table]) << table;
        EXPECT_LE(run.repaired[table], run.corpusCase.original[table]) << table;
        // Rows recovered in part are among the repaired ones but are not whole, so they are taken
        // off, and rows kept apart are added. With 5970 rows untouched, 5980 repaired and 20 of
        // them in part, at least 10 must be kept: 5980 - 20 + 10 = 5970.
        EXPECT_GE(run.repaired[table] - run.partial[table] + run.kept[table],
                  run.corpusCase.untouched[table])
            << table << ": every row the damage did not touch is kept whole, in its table or apart";
        // An upper bound only: of 6000 original rows with 5970 repaired, at most 30 may be
        // reported lost.
        EXPECT_LE(run.repaired[table] + run.lost[table], run.corpusCase.original[table])
            << table << ": no row is counted lost that the intact collection did not have";
    }
    // What the box adds after the counts, as the repair's own figures stand in it.
    const std::pair<std::string, std::wstring> tableWords[] = {
        {"KORVANEL_RECORDS", L"records"},
        {"KORVANEL_CATEGORIES", L"categories"},
        {"KORVANEL_ATTACHMENTS", L"attachments"}};
    // The box is compared as one whole string, so the order counts: tables as in tableWords, and
    // for each table the rows in part before the lost ones. A count of zero adds no line.
    std::wstring lossLines;
    for (const auto& [table, word] : tableWords) {
        if (run.partial[table] > 0) {
            lossLines += L"\r\n" + std::to_wstring(run.partial[table]) + L" " + word +
                         L" were recovered only in part, from the file's indexes.";
        }
        if (run.lost[table] > 0) {
            lossLines += L"\r\n" + std::to_wstring(run.lost[table]) + L" " + word +
                         L" could not be recovered.";
        }
    }
    // Fatal, unlike the checks around it, because the first box is read right after.
    ASSERT_EQ(run.boxes.size(), 1u);
    const std::wstring& text = run.boxes[0].text;
    const std::wstring input = run.corpusCase.file.wstring();
    const std::wstring folder = run.corpusCase.file.parent_path().wstring();
    // Index entries are counted apart from rows: they repeat values of rows.
    const std::wstring entriesLine =
        run.unplacedEntries == 0
            ? L""
            : L"\r\nThe table lost_and_found also holds " + std::to_wstring(run.unplacedEntries) +
                  L" entries of the file's indexes; they repeat values of rows and are no rows"
                  L" themselves.";
    if (unbuilt.size() == kCollectionTables.size()) {
        // No collection table at all: the rows recovery found are kept in a file of their own.
        EXPECT_EQ(run.resultName, L"collection_rescued.kvx");
        EXPECT_EQ(run.boxes[0].caption, L"Error");
        // With no rows the count sentence still stands, with 0 in it, and only the lost_and_found
        // sentence is dropped. Neither the loss lines nor the unbuilt tables are named in this
        // box.
        EXPECT_EQ(text, L"The collection file could not be reconstructed from:\r\n" + input +
                            L"\r\n\r\n" + std::to_wstring(run.unplacedRows) +
                            L" rows could not be tied to the collection's tables; they were saved"
                            L" in:\r\n" + folder + L"\\collection_rescued.kvx" +
                            (run.unplacedRows == 0
                                 ? L""
                                 : L"\r\nThe table lost_and_found holds " +
                                       std::to_wstring(run.unplacedRows) + L" of them.") +
                            entriesLine);
    } else {
        EXPECT_EQ(run.resultName, L"collection_fixed.kvx");
        EXPECT_EQ(run.boxes[0].caption, L"Result");
        // The parentheses matter: without them entriesLine would belong to the second branch alone
        // and vanish whenever there are no unplaced rows.
        std::wstring unplacedLine =
            (run.unplacedRows == 0 ? L""
                                   : L"\r\n" + std::to_wstring(run.unplacedRows) +
                                         L" rows whose table could not be identified were kept in"
                                         L" the table lost_and_found.") +
            entriesLine;
        EXPECT_EQ(text, L"The collection file has been reconstructed, and saved as:\r\n" + folder +
                            L"\\collection_fixed.kvx\r\n\r\nRecovered: " +
                            std::to_wstring(run.repaired["KORVANEL_RECORDS"]) + L" records, " +
                            std::to_wstring(run.repaired["KORVANEL_CATEGORIES"]) +
                            L" categories, " +
                            std::to_wstring(run.repaired["KORVANEL_ATTACHMENTS"]) +
                            L" attachments." + lossLines + UnbuiltSentence(unbuilt) +
                            unplacedLine);
    }
    EXPECT_EQ(run.pageSize, 8192) << "whatever page size the damaged file had";
    EXPECT_EQ(run.encoding, "UTF-8");
    EXPECT_TRUE(run.inputUnchanged) << "the damaged file and its journal files are only read";
    std::vector<std::wstring> others;
    for (const std::wstring& name : run.filesBesideInput) {
        if (name != run.resultName) others.push_back(name);
    }
    // True only when the result's name stands exactly once in the folder's list; if it is absent,
    // both sizes are equal and the check fails.
    EXPECT_EQ(run.filesBesideInput.size(), others.size() + 1)
        << "a result is always made from this corpus, and nothing else";
    EXPECT_TRUE(run.filesLeftInTemp.empty());
}

// The case name becomes the test's name, so it must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, Corpus,
                         ::testing::ValuesIn(testing_support::CorpusCaseNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
