#include "RepairCollectionFile.h"

#include <windows.h>

#include <map>
#include <set>
#include <vector>

#include "AtomicResult.h"
#include "CollectionSchema.h"
#include "CollectionSnapshot.h"
#include "Rebuild.h"
#include "RepairMessages.h"
#include "RepairPaths.h"
#include "ResultCheck.h"
#include "repair/recovery/Freelist.h"
#include "repair/recovery/LostAndFound.h"
#include "repair/recovery/SchemaEntries.h"
#include "repair/shell/Job.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"
#include "repair/shell/ShellQuery.h"
#include "repair/shell/ToolImage.h"

namespace {

constexpr DWORD kPathBufferSize = 260;
constexpr wchar_t kToolFileName[] = L"sqlite3.exe";

// What recovery needs to know of the damaged copy before it is rebuilt.
struct RecoveryFacts {
    std::vector<SchemaTable> schemaTables;
    std::map<std::string, long long> rootPages;
    Placement placement = Placement::Withheld;
};

RecoveryFacts ReadRecoveryFacts(const Shell& shell) {
    RecoveryFacts facts;
    facts.schemaTables = ReadSchemaTables(shell, CollectionSnapshot::DatabaseName());
    facts.rootPages = RootPages(facts.schemaTables);
    // Otherwise rows of deleted records may be among the lost ones; better they stay there
    // than come back as if they had never been deleted.
    if (FreelistCanBeFollowed(shell, CollectionSnapshot::DatabaseName())) {
        facts.placement = Placement::Allowed;
    }
    return facts;
}

// Recovers the copy into a new unfinished result next to the fixed path.
Outcome Rebuild(const Shell& shell, ExportKind kind, const RepairPaths& paths, RunFolder& folder,
                AtomicResult& result) {
    if (Outcome created = result.Create(paths, folder); !created) {
        return created;
    }
    return ExportAndRebuild(shell, kind, result.Path());
}

// Recovery drops every row of a table whose definition it cannot use. When the rebuilt file
// lacks tables the damaged schema defines, those definitions are set aside in the copy and the
// copy is recovered once more: then their rows land in lost_and_found.
Outcome RecoverRowsOfUnusableDefinitions(const Shell& shell, const RecoveryFacts& facts,
                                         const RepairPaths& paths, RunFolder& folder,
                                         AtomicResult& result) {
    std::set<std::string> rebuilt;
    if (Outcome listed = ListTables(shell, result.Path(), rebuilt); !listed) {
        return listed;
    }
    std::vector<SchemaTable> unusable = UnusableDefinitions(facts.schemaTables, rebuilt);
    if (unusable.empty() || !SetAside(shell, CollectionSnapshot::DatabaseName(), unusable)) {
        return Outcome::Ok();
    }
    // Not both at once: the second holds all the first does, and the disk may have room for one.
    result.Discard();
    return Rebuild(shell, ExportKind::Recover, paths, folder, result);
}

// The collection tables a recovered file lacks: the damaged file had them (a collection always
// has all three), but not one definition recovery could use.
std::vector<std::string> UnbuiltTables(const RebuiltContents& contents) {
    std::vector<std::string> unbuilt;
    for (const std::string& table : kCollectionTables) {
        if (contents.counts.count(table) == 0) {
            unbuilt.push_back(table);
        }
    }
    return unbuilt;
}

}  // namespace

std::wstring UsableTempDirectory() {
    wchar_t buffer[kPathBufferSize] = {};
    DWORD length = ::GetTempPathW(kPathBufferSize, buffer);
    if (length == 0 || length > kPathBufferSize) {
        return {};
    }
    return std::wstring(buffer, length);
}

RepairReport RepairCollection(const std::wstring& tempDirectory, const std::wstring& inputPath) {
    RepairPaths paths = DeriveRepairPaths(inputPath);
    auto failed = [&paths](const Outcome& outcome) { return FailureReport(paths.inputPath, outcome); };

    // Declared in this order so that they go in the reverse one: the shells end with the job
    // before the image they run from is released and the folder is removed.
    RunFolder folder;
    ToolImage tool;
    Job job;
    if (Outcome prepared = folder.Create(tempDirectory); !prepared) {
        return failed(prepared);
    }
    if (Outcome written = tool.Write(folder.PathOf(kToolFileName)); !written) {
        return failed(written);
    }
    if (!job.Create()) {
        return failed(Outcome::Fail(Failure::CannotStart, kNoJobDetail));
    }
    Shell shell(tool.Path(), folder.Path(), job);

    if (Outcome replaceable = CheckEarlierResult(paths.fixedPath); !replaceable) {
        return failed(replaceable);
    }
    CollectionSnapshot snapshot;
    if (Outcome copied = snapshot.Create(folder, paths.inputPath); !copied) {
        return failed(copied);
    }
    // A healthy collection is dumped; a damaged one is recovered page by page, which also finds
    // the rows that a dump silently skips behind a damaged page.
    Health health = Health::Damaged;
    if (Outcome checked = CheckHealth(shell, CollectionSnapshot::DatabaseName(), health); !checked) {
        return failed(checked);
    }
    ExportKind kind = health == Health::Healthy ? ExportKind::Dump : ExportKind::Recover;
    RecoveryFacts facts;
    if (kind == ExportKind::Recover) {
        facts = ReadRecoveryFacts(shell);
    }

    AtomicResult result;
    if (Outcome rebuilt = Rebuild(shell, kind, paths, folder, result); !rebuilt) {
        return failed(rebuilt);
    }
    if (kind == ExportKind::Recover) {
        if (Outcome again = RecoverRowsOfUnusableDefinitions(shell, facts, paths, folder, result);
            !again) {
            return failed(again);
        }
    }
    snapshot.Remove();

    bool settlingFailed = false;
    if (kind == ExportKind::Recover) {
        settlingFailed = SettleLostRows(shell, result.Path(), kCollectionTables, facts.rootPages,
                                        facts.placement) == Settlement::Failed;
    }
    RebuiltContents contents;
    Outcome checked = CheckRebuiltFile(shell, result.Path(), contents);
    if (checked.failure() == Failure::NothingRecovered && kind == ExportKind::Recover &&
        contents.lostRows > 0) {
        // Nothing is guessed about tables the file no longer defines: the rows are kept as
        // recovery found them, apart from the collection.
        if (Outcome committed = result.Commit(paths.rescuedPath); !committed) {
            return failed(committed);
        }
        return RescueReport(paths.inputPath, contents.lostRows, paths.rescuedPath);
    }
    if (!checked) {
        return failed(checked);
    }
    if (Outcome committed = result.Commit(paths.fixedPath); !committed) {
        return failed(committed);
    }
    return SuccessReport(paths.fixedPath, contents,
                         kind == ExportKind::Recover ? UnbuiltTables(contents)
                                                     : std::vector<std::string>{},
                         settlingFailed);
}

int RepairCollectionFile(RepairOwner& owner) {
    std::wstring tempDirectory = UsableTempDirectory();
    if (tempDirectory.empty()) {
        owner.ShowMessageBox(kNoTempDirectoryText, kErrorCaption);
        return 0;
    }
    std::wstring inputPath = owner.ReadPathField();
    if (inputPath.empty()) {
        owner.ShowMessageBox(kNoPathChosenText, kErrorCaption);
        return 0;
    }
    RepairReport report = RepairCollection(tempDirectory, inputPath);
    owner.ShowMessageBox(report.text, report.caption);
    return 0;
}
