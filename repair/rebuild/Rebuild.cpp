#include "Rebuild.h"

#include <algorithm>
#include <vector>

#include "CollectionSnapshot.h"
#include "repair/base/RepairMessages.h"
#include "repair/shell/ChildProcess.h"
#include "repair/shell/Nonce.h"
#include "repair/shell/Pipe.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/File.h"
#include "winkit/WideString.h"

namespace {

// Large pipes and reads: every read or write of a pipe costs far more than the bytes in it.
constexpr DWORD kStreamPipeSize = 1 << 20;
constexpr std::size_t kStreamReadSize = 1 << 20;

// The new file gets its first page before the input runs (see FirstPageStatements); a
// recovery's input names its own page size, encoding and auto_vacuum, and those must not win.
// The dump recreates virtual tables (full-text, R-tree) by writing the schema table, which the
// shell's defensive default forbids. The collection's triggers exist in the new file but never
// fire while it is built: they would change rows and invent others.
std::wstring RebuildArguments(const HeaderFields& header, const std::string& pinTable,
                              const std::wstring& resultPath) {
    return L"-safe -batch -cmd \"" + winkit::FromUtf8(FirstPageStatements(header, pinTable)) +
           L"\" -cmd \".dbconfig defensive off\" -cmd \".dbconfig enable_trigger off\" \"" +
           resultPath + L"\"";
}

bool CreatePipes(std::initializer_list<std::pair<Pipe*, DWORD>> pipes) {
    for (const auto& [pipe, size] : pipes) {
        if (!pipe->Create(size)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring ExportArguments(ExportKind kind, const std::wstring& copyName) {
    return std::wstring(L"-safe -batch ") + kMappedReading + copyName +
           (kind == ExportKind::Dump ? L" .dump" : L" \".recover --ignore-freelist\"");
}

Outcome ExportAndRebuild(const Shell& shell, ExportKind kind, const std::wstring& copyName,
                         const std::wstring& resultPath, const HeaderFields& header,
                         const ByteWriter& observer, const StreamProgress& progress) {
    return StreamIntoRebuild(shell, ExportArguments(kind, copyName), kind, resultPath, header, observer,
                             progress);
}

Outcome StreamIntoRebuild(const Shell& shell, const std::wstring& exportArguments,
                          ExportKind kind, const std::wstring& resultPath,
                          const HeaderFields& header, const ByteWriter& observer,
                          const StreamProgress& progress) {
    shell.EndSessions();
    const std::string token = winkit::ToUtf8(MakeNonce());
    // Only a recovery names an encoding; a dump's first table gives the file its first page. The
    // table's name is a nonce of its own: the replay can read it, and must learn nothing of the
    // end marker's token from it.
    const std::string pinTable =
        kind == ExportKind::Recover ? "kvx_pin_" + winkit::ToUtf8(MakeNonce()) : "";
    Pipe exportOutput, exportErrors, rebuildInput, rebuildOutput, rebuildErrors;
    winkit::Handle nullInput(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (token.empty() || (kind == ExportKind::Recover && pinTable.size() <= 8) ||
        !nullInput.IsOpen() ||
        !CreatePipes({{&exportOutput, kStreamPipeSize}, {&rebuildInput, kStreamPipeSize},
                      {&exportErrors, 0}, {&rebuildOutput, 0}, {&rebuildErrors, 0}})) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(::GetLastError()));
    }

    // The rebuild first, so that it waits for its input; each child gets only its own ends,
    // or a pipe could never reach its end while the other child lives.
    ChildProcess rebuild;
    bool rebuildStarted = rebuild.Start(
        shell.job(), shell.ToolPath(), RebuildArguments(header, pinTable, resultPath),
        shell.RunFolderPath(),
        ChildStdio{rebuildInput.read.Get(), rebuildOutput.write.Get(), rebuildErrors.write.Get()});
    rebuildInput.read.Close();
    rebuildOutput.write.Close();
    rebuildErrors.write.Close();
    if (!rebuildStarted) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(rebuild.StartError()));
    }
    RebuildErrorCheck errors(kind);
    EndMarkerWatch endMarker(EndMarkerAnswer(token));
    PipeDrain rebuildErrorDrain(std::move(rebuildErrors.read), errors.Sink());
    PipeDrain rebuildOutputDrain(std::move(rebuildOutput.read), endMarker.Sink());

    ChildProcess exporter;
    bool exportStarted = exporter.Start(
        shell.job(), shell.ToolPath(), exportArguments, shell.RunFolderPath(),
        ChildStdio{nullInput.Get(), exportOutput.write.Get(), exportErrors.write.Get()});
    exportOutput.write.Close();
    exportErrors.write.Close();
    ErrorText exportErrorText;
    if (!exportStarted) {
        rebuildInput.write.Close();
        rebuild.Terminate();
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(exporter.StartError()));
    }
    PipeDrain exportErrorDrain(std::move(exportErrors.read), exportErrorText.Sink());

    // The relay: what the export writes, cleaned, into the rebuild, until the export ends or
    // the rebuild can no longer take it (it ended, or it already said something harmful).
    bool rebuildTakesInput = true;
    RebuildInput input([&](const char* bytes, std::size_t size) {
        if (observer) {
            observer(bytes, size);
        }
        rebuildTakesInput = rebuildTakesInput && !errors.HarmfulSeen() &&
                            winkit::WriteAll(rebuildInput.write.Get(), bytes, size);
        return rebuildTakesInput;
    });
    bool flowing = input.Begin();
    bool stopped = false;
    std::vector<char> buffer(kStreamReadSize);
    while (flowing) {
        DWORD bytesRead = 0;
        BOOL ok = ::ReadFile(exportOutput.read.Get(), buffer.data(),
                             static_cast<DWORD>(buffer.size()), &bytesRead, nullptr);
        if (bytesRead > 0) {
            flowing = input.AppendExport(buffer.data(), bytesRead);
        }
        if (flowing && progress && !progress()) {
            stopped = true;
            flowing = false;
        }
        if (!ok) {
            break;
        }
    }
    if (stopped) {
        // Nothing the rebuild made is wanted: neither shell may go on.
        rebuild.Terminate();
    }
    if (!flowing) {
        // Nobody reads the export any more; it must not wait for ever on a full pipe.
        exporter.Terminate();
    }
    exportOutput.read.Close();
    DWORD exportExitCode = exporter.Wait();
    exportErrorDrain.Wait();
    if (flowing && exportExitCode == 0) {
        errors.SetBodyEnd(input.LastBodyLine());
        std::string closing = pinTable.empty() ? "" : "DROP TABLE " + pinTable + ";\r\n";
        (void)input.Finish(closing + EndMarkerStatement(token));
    }
    // The end of its input: the rebuild finishes what it has and ends.
    rebuildInput.write.Close();
    DWORD rebuildExitCode = rebuild.Wait();
    rebuildErrorDrain.Wait();
    rebuildOutputDrain.Wait();
    errors.Finish();

    if (stopped) {
        return Outcome::Fail(Failure::Cancelled);
    }
    if (errors.HarmfulSeen()) {
        return Outcome::Fail(Failure::RebuildFailed, ShellMessage(errors.FirstHarmful()));
    }
    if (rebuildTakesInput && exportExitCode != 0) {
        ShellRun exported{true, exportExitCode, ERROR_SUCCESS, exportErrorText.Take()};
        return Outcome::Fail(Failure::ExportFailed, exported.FirstError());
    }
    if (!endMarker.Seen() || rebuildExitCode > 1 ||
        (rebuildExitCode == 1 && errors.ToleratedCount() == 0)) {
        return Outcome::Fail(Failure::RebuildFailed, kRebuildStoppedEarlyDetail);
    }
    return Outcome::Ok();
}
