#include "CompanionTrial.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "repair/base/CollectionSchema.h"
#include "repair/base/DatabaseFiles.h"
#include "repair/base/FileErrors.h"
#include "repair/shell/ShellQuery.h"

namespace {

constexpr wchar_t kTrialName[] = L"companion-trial.kvx";

// The trial's files, gone with it however it ends.
class TrialFiles {
public:
    explicit TrialFiles(std::wstring path) : path_(std::move(path)) { DeleteDatabaseFiles(path_); }
    ~TrialFiles() { DeleteDatabaseFiles(path_); }
    TrialFiles(const TrialFiles&) = delete;
    TrialFiles& operator=(const TrialFiles&) = delete;

private:
    std::wstring path_;
};

Outcome CannotCopy() {
    const DWORD error = ::GetLastError();
    return Outcome::Fail(IsDiskFull(error) ? Failure::TempDiskFull : Failure::CannotStart,
                         IsDiskFull(error) ? L"" : L"the copy of the collection could not be made");
}

// What SQLite reads of a trial copy: whether it passes its quick check, and which of the
// collection's tables it defines. A copy whose schema cannot be read passes nothing and defines
// nothing.
struct TrialReading {
    bool healthy = false;
    std::set<std::string> collectionTables;
};

TrialReading ReadTrial(const Shell& shell) {
    TrialReading reading;
    QueryResult result = Query(shell, kTrialName,
                               "SELECT 'check', * FROM pragma_quick_check;\n"
                               "SELECT 'table', upper(name) FROM sqlite_schema WHERE type = 'table';\n",
                               Access::Writable, kMappedReading);
    const std::vector<std::vector<std::string>> check = TaggedRows(result, "check");
    reading.healthy = result.Succeeded() && check.size() == 1 && check.front() == std::vector<std::string>{"ok"};
    for (const std::vector<std::string>& table : TaggedRows(result, "table")) {
        if (table.size() == 1 && std::find(kCollectionTables.begin(), kCollectionTables.end(),
                                           table.front()) != kCollectionTables.end()) {
            reading.collectionTables.insert(table.front());
        }
    }
    return reading;
}

// Whether the collection is worse with the companion (suffix) than without it: it passes its
// check only without it, or a table of the collection is gone with it. No statement removes a
// table from page 1 and leaves its pages behind; a transaction cut short cannot either, since
// rolling it back restores what was there.
Outcome WorseWith(const Shell& shell, const RunFolder& folder, const CollectionSnapshot& snapshot,
                  const wchar_t* suffix, bool& worse) {
    const std::wstring trial = folder.PathOf(kTrialName);
    TrialFiles trialFiles(trial);
    if (!::CopyFileW(snapshot.Path().c_str(), trial.c_str(), TRUE)) {
        return CannotCopy();
    }
    const TrialReading alone = ReadTrial(shell);
    // Opening the copy may have left files of its own beside it; the companion takes their place.
    DeleteDatabaseFiles(trial);
    if (!::CopyFileW(snapshot.Path().c_str(), trial.c_str(), TRUE) ||
        !::CopyFileW((snapshot.Path() + suffix).c_str(), (trial + suffix).c_str(), TRUE)) {
        return CannotCopy();
    }
    const TrialReading with = ReadTrial(shell);
    worse = alone.healthy && !with.healthy;
    for (const std::string& table : alone.collectionTables) {
        worse = worse || with.collectionTables.count(table) == 0;
    }
    return Outcome::Ok();
}

Outcome NotSetAside() {
    return Outcome::Fail(Failure::CannotStart, L"the copy of the collection could not be made");
}

}  // namespace

Outcome SettleCompanionsInDoubt(const Shell& shell, const RunFolder& folder,
                                CollectionSnapshot& snapshot) {
    if (snapshot.Journal() == JournalFit::InDoubt) {
        bool worse = false;
        if (Outcome tried = WorseWith(shell, folder, snapshot, L"-journal", worse); !tried) {
            return tried;
        }
        if (worse ? !snapshot.SetAsideJournal() : (snapshot.KeepJournal(), false)) {
            return NotSetAside();
        }
    }
    if (snapshot.Wal() == WalFit::InDoubt) {
        bool worse = false;
        if (Outcome tried = WorseWith(shell, folder, snapshot, L"-wal", worse); !tried) {
            return tried;
        }
        if (worse ? !snapshot.SetAsideWal() : (snapshot.KeepWal(), false)) {
            return NotSetAside();
        }
    }
    return Outcome::Ok();
}
