/*
 * Runs one corpus case through the shell baselines and the whole repair, and gathers the results
 * in a CorpusRun. The baselines work on copies, so the repair meets the input as MakeCorpusCase
 * left it. A snapshot of the input folder is taken just before the repair and compared at the end,
 * once the result files are removed. In between, the counts come from the first message box, from
 * the result database, and from the difference between the repair's result and a plain recovery.
 */
#include "CorpusRun.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "Database.h"
#include "ScopedTempDirectory.h"
#include "TempFolder.h"
#include "repair/shell/BinRes.h"
#include "repair/RepairCollectionFile.h"

namespace testing_support {

namespace {

// The width of each collection table's rows in the corpus, which tells the rows apart.
const std::map<std::string, int> kCollectionWidths = {
    {"KORVANEL_RECORDS", 14}, {"KORVANEL_CATEGORIES", 3}, {"KORVANEL_ATTACHMENTS", 5}};

// Keyed by name with the whole content as value, so comparing two snapshots shows added and
// missing files as well as changed bytes.
std::map<std::wstring, std::string> FilesWithBytes(const std::filesystem::path& folder) {
    std::map<std::wstring, std::string> files;
    for (const std::wstring& name : ListFolder(folder)) {
        files[name] = ReadFileBytes(folder / name);
    }
    return files;
}

}  // namespace

CorpusRun RunCorpusCase(const std::string& name) {
    TempFolder userFolder(L"kvx corpus");
    TempFolder workFolder(L"kvx baseline");
    TempFolder tempFolder(L"kvx temp");

    CorpusRun run;
    run.corpusCase = MakeCorpusCase(name, userFolder.Path());

    if (!BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", workFolder.Path().wstring())) {
        throw std::runtime_error("the shell could not be written for the baselines");
    }
    std::wstring shell = workFolder / L"sqlite3.exe";
    {
        // ShellBaseline uses the same file names on each call, so every baseline gets a folder of
        // its own.
        TempFolder dumpFolder(L"kvx dump");
        run.plainDump = ShellBaseline(shell, run.corpusCase, L".dump", dumpFolder.Path());
    }
    {
        TempFolder recoverFolder(L"kvx recover");
        run.shellRecover = ShellBaseline(shell, run.corpusCase, L".recover", recoverFolder.Path());
    }

    TableCounts ownRecovery;
    {
        // What the repair's own recovery gives before lost rows are settled.
        TempFolder recoverFolder(L"kvx recover");
        // The inner quotes make the command and its option one argument for the shell.
        ownRecovery = ShellBaseline(shell, run.corpusCase, L"\".recover --ignore-freelist\"",
                                    recoverFolder.Path());
    }

    std::map<std::wstring, std::string> before = FilesWithBytes(userFolder.Path());
    {
        ScopedTempDirectory tempDirectory(tempFolder.Path().wstring() + L"\\");
        RecordingOwner owner(run.corpusCase.file.wstring());
        RepairCollectionFile(owner);
        // Copied out before the owner goes out of scope at the end of this block.
        run.boxes = owner.boxes;
    }
    const std::pair<std::string, std::wstring> tableWords[] = {
        {"KORVANEL_RECORDS", L"records"},
        {"KORVANEL_CATEGORIES", L"categories"},
        {"KORVANEL_ATTACHMENTS", L"attachments"}};
    for (const auto& [table, word] : tableWords) {
        // Without a box the text is empty and nothing matches. It is held in a variable because
        // the match results point into it.
        const std::wstring text = run.boxes.empty() ? L"" : run.boxes.front().text;
        std::wsmatch found;
        // The number has to start a line: a line saying 12 records were recovered only in part
        // gives 12 for KORVANEL_RECORDS. A table without such a line gets no entry here.
        if (std::regex_search(text, found, std::wregex(L"\\r\\n(\\d+) " + word +
                                                       L" were recovered only in part"))) {
            run.partial[table] = std::stoll(found[1].str());
        }
        if (std::regex_search(text, found,
                              std::wregex(L"\\r\\n(\\d+) " + word + L" could not be recovered"))) {
            run.lost[table] = std::stoll(found[1].str());
        }
    }
    std::filesystem::path fixed = userFolder.Path() / L"collection_fixed.kvx";
    // Counts collection_fixed.kvx only; when there is just a rescued file, every collection table
    // stays at 0.
    run.repaired = CountCollectionRows(fixed);
    for (const wchar_t* name : {L"collection_fixed.kvx", L"collection_rescued.kvx"}) {
        std::filesystem::path result = userFolder.Path() / name;
        if (!std::filesystem::exists(result)) {
            continue;
        }
        run.resultName = name;
        Database db(result);
        for (const std::string& table : kCollectionTables) {
            if (!db.HasTable(table)) {
                run.missingTables.push_back(table);
            }
        }
        run.pageSize = db.Scalar("PRAGMA page_size");
        run.encoding = db.Column("PRAGMA encoding").front();
        if (db.HasTable("lost_and_found")) {
            run.unplaced = db.Scalar("SELECT count(*) FROM lost_and_found");
            // In the lost_and_found table of .recover, index entries have no rowid and so a NULL
            // id. With 10 rows in all and 4 of them NULL, 6 are table rows.
            run.unplacedEntries = db.Scalar("SELECT count(*) FROM lost_and_found WHERE id IS NULL");
            run.unplacedRows = run.unplaced - run.unplacedEntries;
            for (const auto& [table, width] : kCollectionWidths) {
                // Matches on the exact field count, so a row of 12 fields is counted for no table
                // and the sum can be smaller than unplacedRows.
                run.kept[table] = db.Scalar(
                    "SELECT count(*) FROM lost_and_found WHERE id IS NOT NULL AND nfield = " +
                    std::to_string(width));
            }
        }
    }
    // If neither recovery left anything in lost_and_found, no row can have been moved out of it,
    // and both derived counts stay 0.
    bool recovered = run.unplaced > 0 || ownRecovery["lost_and_found"] > 0;
    if (recovered) {
        for (const std::string& table : kCollectionTables) {
            // With 6000 rows repaired, 5900 from the plain recovery and 30 rebuilt in part, 70
            // were moved home. If that recovery had 100 lost rows and 20 remain unplaced, 10 count
            // as dropped.
            run.rehomed += run.repaired[table] - ownRecovery[table] - run.partial[table];
        }
        // Rows of definitions set aside reach lost_and_found only through the repair's own
        // second recovery, so this counts what was dropped as far as the plain recovery shows.
        run.droppedIndexEntries =
            std::max(0LL, ownRecovery["lost_and_found"] - run.unplaced - run.rehomed);
    }
    // Listed before the results are deleted below, so that they show up here.
    run.filesBesideInput = ListFolder(userFolder.Path());
    run.filesLeftInTemp = ListFolder(tempFolder.Path());

    for (const wchar_t* name : {L"collection_fixed.kvx", L"collection_rescued.kvx"}) {
        std::filesystem::remove(userFolder.Path() / name);
    }
    // Any further file left beside the input makes this false too, not just a changed input.
    run.inputUnchanged = FilesWithBytes(userFolder.Path()) == before;
    return run;
}

}  // namespace testing_support
