#include "Rebuild.h"

#include "CollectionSnapshot.h"
#include "RebuildScript.h"
#include "RepairMessages.h"
#include "shell/Nonce.h"
#include "shell/ShellQuery.h"
#include "shell/ToolRunner.h"
#include "winkit/File.h"
#include "winkit/WideString.h"

namespace {

constexpr wchar_t kScriptName[] = L"rebuild.sql";

// Fixes the new file's page size and encoding by writing its first page before the input
// runs: once a database has a page, the PRAGMAs of a recovery's output cannot change either.
constexpr wchar_t kFirstPage[] =
    L"\"PRAGMA page_size=8192; PRAGMA encoding='UTF-8'; PRAGMA user_version=0;\"";

std::wstring RebuildArguments(const std::wstring& resultPath, const std::wstring& nonce) {
    // The dump recreates virtual tables (full-text, R-tree) by writing the schema table, which
    // the shell's defensive default forbids. The nonce lets exactly the one .read through safe
    // mode; the script's first statement is always our own PRAGMA, so nothing of the collection
    // runs in that gap.
    return L"-safe -batch -nonce " + nonce + L" \"" + resultPath + L"\" " + kFirstPage +
           L" \".dbconfig defensive off\" \".nonce " + nonce + L"\" \".read " + kScriptName +
           L"\"";
}

}  // namespace

std::wstring ExportArguments(ExportKind kind) {
    return std::wstring(L"-safe -batch ") + kMappedReading + CollectionSnapshot::DatabaseName() +
           (kind == ExportKind::Dump ? L" .dump" : L" \".recover --ignore-freelist\"");
}

Outcome ExportAndRebuild(const Shell& shell, ExportKind kind, const std::wstring& resultPath) {
    std::wstring nonce = MakeNonce();
    if (nonce.empty()) {
        return Outcome::Fail(Failure::CannotStart, kNoJobDetail);
    }
    winkit::File script;
    if (!script.CreateForWriting(shell.RunFolderPath() + L"\\" + kScriptName)) {
        return Outcome::Fail(Failure::TempDiskFull);
    }
    bool written = true;
    RebuildInput input([&](const char* bytes, std::size_t size) {
        written = written && script.Write(bytes, size);
        return written;
    });
    (void)input.Begin();
    ShellRun exported = shell.Run(ExportArguments(kind), "", [&](const char* bytes, std::size_t size) {
        (void)input.AppendExport(bytes, size);
    });
    if (!exported.started) {
        return Outcome::Fail(Failure::CannotStart, kNoJobDetail);
    }
    if (exported.exitCode != 0) {
        return Outcome::Fail(Failure::ExportFailed, exported.FirstError());
    }
    (void)input.Finish(EndMarkerStatement(winkit::ToUtf8(nonce)));
    if (!script.Close() || !written) {
        return Outcome::Fail(Failure::TempDiskFull);
    }

    RebuildErrorCheck errors(kind);
    errors.SetBodyEnd(input.LastBodyLine());
    EndMarkerWatch endMarker(EndMarkerAnswer(winkit::ToUtf8(nonce)));
    ToolRun rebuilt = RunTool(shell.job(), shell.ToolPath(), RebuildArguments(resultPath, nonce),
                              shell.RunFolderPath(),
                              ToolIo{nullptr, endMarker.Sink(), errors.Sink()});
    errors.Finish();
    if (!rebuilt.started) {
        return Outcome::Fail(Failure::CannotStart, kNoJobDetail);
    }
    if (errors.HarmfulSeen()) {
        return Outcome::Fail(Failure::RebuildFailed, ShellMessage(errors.FirstHarmful()));
    }
    if (!endMarker.Seen() || rebuilt.exitCode > 1 ||
        (rebuilt.exitCode == 1 && errors.ToleratedCount() == 0)) {
        return Outcome::Fail(Failure::RebuildFailed, kRebuildStoppedEarlyDetail);
    }
    return Outcome::Ok();
}
