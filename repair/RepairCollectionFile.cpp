#include "RepairCollectionFile.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "CollectionSnapshot.h"
#include "RebuildScript.h"
#include "RepairMessages.h"
#include "RepairPaths.h"
#include "repair/recovery/Freelist.h"
#include "repair/recovery/LostAndFound.h"
#include "repair/shell/BinRes.h"
#include "repair/shell/Nonce.h"
#include "repair/shell/ShellQuery.h"
#include "repair/shell/ToolRunner.h"
#include "winkit/WideString.h"

namespace {

constexpr DWORD kPathBufferSize = 260;
constexpr wchar_t kToolFileName[] = L"sqlite3.exe";
constexpr int kToolResourceId = 201;

const std::vector<std::string> kCollectionTables = {
    "KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"};
// Where recovery puts rows whose table it could not tell.
const char kLostAndFound[] = "lost_and_found";

// The temporary directory with its trailing backslash, or empty when the platform gives none
// that fits the path buffer.
std::wstring UsableTempDirectory() {
    wchar_t buffer[kPathBufferSize] = {};
    DWORD length = ::GetTempPathW(kPathBufferSize, buffer);
    if (length == 0 || length > kPathBufferSize) {
        return {};
    }
    return std::wstring(buffer, length);
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

enum class Export { Dumped, Recovered, Failed };

// A healthy collection is dumped; a damaged one is recovered page by page, which also finds the
// rows that a dump silently skips behind a damaged page.
Export ExportIntoScript(const std::wstring& toolPath, const std::wstring& snapshotPath,
                        const RepairPaths& paths) {
    RebuildScriptWriter script;
    if (!script.Begin(paths.scriptPath)) {
        return Export::Failed;
    }
    Export way = PassesQuickCheck(toolPath, snapshotPath) ? Export::Dumped : Export::Recovered;
    RunAndStream(toolPath,
                 way == Export::Dumped ? DumpArguments(snapshotPath) : RecoverArguments(snapshotPath),
                 [&script](const char* bytes, std::size_t size) { script.AppendDump(bytes, size); });
    return script.Finish() ? way : Export::Failed;
}

void RebuildFromScript(const std::wstring& toolPath, const RepairPaths& paths) {
    std::wstring nonce = MakeNonce();
    if (nonce.empty()) {
        // Without a secret nonce the script could not be read in safe mode; rather no rebuild.
        return;
    }
    RunAndCapture(toolPath, RebuildArguments(paths.fixedPath, paths.scriptPath, nonce));
}

void ReportOutcome(RepairOwner& owner, const std::wstring& toolPath, const RepairPaths& paths) {
    std::map<std::string, long long> counts;
    if (FileExists(paths.fixedPath)) {
        std::vector<std::string> tables = kCollectionTables;
        tables.push_back(kLostAndFound);
        counts = CountRows(toolPath, paths.fixedPath, tables);
    }
    long long unplaced = counts[kLostAndFound];
    counts.erase(kLostAndFound);
    if (counts.empty()) {
        // Whatever the shell left there holds nothing of the collection; do not leave it, or the
        // journal of a rebuild that stopped half way, around looking like a repaired file.
        for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"}) {
            ::DeleteFileW((paths.fixedPath + suffix).c_str());
        }
        owner.ShowMessageBox(winkit::FormatWide(kNotReconstructedFormat, paths.inputPath.c_str()),
                             kErrorCaption);
        return;
    }
    std::wstring text = winkit::FormatWide(kReconstructedFormat, paths.fixedPath.c_str()) +
                        winkit::FormatWide(kRecoveredCountsFormat,
                                           static_cast<int>(counts["KORVANEL_RECORDS"]),
                                           static_cast<int>(counts["KORVANEL_CATEGORIES"]),
                                           static_cast<int>(counts["KORVANEL_ATTACHMENTS"]));
    if (unplaced > 0) {
        text += winkit::FormatWide(kUnplacedRowsFormat, static_cast<int>(unplaced));
    }
    owner.ShowMessageBox(text, kResultCaption);
}

}  // namespace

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

    BinRes::WriteResourceToFile(L"BIN", kToolResourceId, kToolFileName, tempDirectory);
    std::wstring toolPath = tempDirectory + kToolFileName;
    RepairPaths paths = DeriveRepairPaths(inputPath);

    ::DeleteFileW(paths.fixedPath.c_str());
    CollectionSnapshot snapshot;
    if (snapshot.Create(tempDirectory, paths.inputPath)) {
        Export way = ExportIntoScript(toolPath, snapshot.DatabasePath(), paths);
        std::map<std::string, long long> rootPages;
        Placement placement = Placement::Withheld;
        if (way == Export::Recovered) {
            rootPages = ReadRootPages(toolPath, snapshot.DatabasePath());
            // Otherwise rows of deleted records may be among the lost ones; better they stay
            // there than come back as if they had never been deleted.
            if (FreelistCanBeFollowed(toolPath, snapshot.DatabasePath())) {
                placement = Placement::Allowed;
            }
        }
        snapshot.Remove();
        if (way != Export::Failed) {
            RebuildFromScript(toolPath, paths);
        }
        if (way == Export::Recovered) {
            SettleLostRows(toolPath, paths.fixedPath, kCollectionTables, rootPages, placement);
        }
    }
    ReportOutcome(owner, toolPath, paths);

    ::DeleteFileW(toolPath.c_str());
    ::DeleteFileW(paths.scriptPath.c_str());
    return 0;
}
