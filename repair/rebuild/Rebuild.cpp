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

// The two shells' standard handles: the export reads nothing and writes into the rebuild's
// input (through the relay); both say their errors apart.
struct StreamPipes {
    Pipe exportOutput, exportErrors, rebuildInput, rebuildOutput, rebuildErrors;
    winkit::Handle nullInput;

    bool Create() {
        nullInput = winkit::Handle(::CreateFileW(L"NUL", GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        return nullInput.IsOpen() && exportOutput.Create(kStreamPipeSize) &&
               rebuildInput.Create(kStreamPipeSize) && exportErrors.Create(0) &&
               rebuildOutput.Create(0) && rebuildErrors.Create(0);
    }
};

// Starts a shell on the given ends of pipes and closes them here: each child must hold the only
// copies of its own ends, or a pipe could never reach its end while the other child lives.
bool StartOnEnds(const Shell& shell, ChildProcess& child, const std::wstring& arguments,
                 winkit::Handle& input, winkit::Handle& output, winkit::Handle& errors) {
    const bool started = child.Start(shell.job(), shell.ToolPath(), arguments,
                                     shell.RunFolderPath(),
                                     ChildStdio{input.Get(), output.Get(), errors.Get()});
    input.Close();
    output.Close();
    errors.Close();
    return started;
}

// How the relay from the export into the rebuild ended.
struct RelayEnd {
    bool flowing = false;  // the export's output reached its end and the rebuild took it all
    bool stopped = false;  // progress asked to stop
};

RelayEnd RelayExport(HANDLE exportOutput, RebuildInput& input, const StreamProgress& progress) {
    RelayEnd end;
    end.flowing = input.Begin();
    std::vector<char> buffer(kStreamReadSize);
    while (end.flowing) {
        DWORD bytesRead = 0;
        BOOL ok = ::ReadFile(exportOutput, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &bytesRead, nullptr);
        if (bytesRead > 0) {
            end.flowing = input.AppendExport(buffer.data(), bytesRead);
        }
        if (end.flowing && progress && !progress()) {
            end.stopped = true;
            end.flowing = false;
        }
        if (!ok) {
            break;
        }
    }
    return end;
}

// What both shells' ends and words come to; a cancel and a harmful statement come first.
struct StreamEnd {
    bool stopped = false;
    bool rebuildTookInput = false;
    DWORD exportExitCode = 0;
    std::string exportErrors;
    bool endMarkerSeen = false;
    DWORD rebuildExitCode = 0;
};

Outcome StreamVerdict(const StreamEnd& end, const RebuildErrorCheck& errors) {
    if (end.stopped) {
        return Outcome::Fail(Failure::Cancelled);
    }
    if (errors.HarmfulSeen()) {
        return Outcome::Fail(Failure::RebuildFailed, ShellMessage(errors.FirstHarmful()));
    }
    if (end.rebuildTookInput && end.exportExitCode != 0) {
        ShellRun exported{true, end.exportExitCode, ERROR_SUCCESS, end.exportErrors};
        return Outcome::Fail(Failure::ExportFailed, exported.FirstError());
    }
    if (!end.endMarkerSeen || end.rebuildExitCode > 1 ||
        (end.rebuildExitCode == 1 && errors.ToleratedCount() == 0)) {
        return Outcome::Fail(Failure::RebuildFailed, kRebuildStoppedEarlyDetail);
    }
    return Outcome::Ok();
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
    StreamPipes pipes;
    if (token.empty() || (kind == ExportKind::Recover && pinTable.size() <= 8) || !pipes.Create()) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(::GetLastError()));
    }

    // The rebuild first, so that it waits for its input.
    ChildProcess rebuild;
    if (!StartOnEnds(shell, rebuild, RebuildArguments(header, pinTable, resultPath),
                     pipes.rebuildInput.read, pipes.rebuildOutput.write,
                     pipes.rebuildErrors.write)) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(rebuild.StartError()));
    }
    RebuildErrorCheck errors(kind);
    EndMarkerWatch endMarker(EndMarkerAnswer(token));
    PipeDrain rebuildErrorDrain(std::move(pipes.rebuildErrors.read), errors.Sink());
    PipeDrain rebuildOutputDrain(std::move(pipes.rebuildOutput.read), endMarker.Sink());

    ChildProcess exporter;
    ErrorText exportErrorText;
    if (!StartOnEnds(shell, exporter, exportArguments, pipes.nullInput, pipes.exportOutput.write,
                     pipes.exportErrors.write)) {
        pipes.rebuildInput.write.Close();
        rebuild.Terminate();
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(exporter.StartError()));
    }
    PipeDrain exportErrorDrain(std::move(pipes.exportErrors.read), exportErrorText.Sink());

    // The relay: what the export writes, cleaned, into the rebuild, until the export ends or
    // the rebuild can no longer take it (it ended, or it already said something harmful).
    bool rebuildTakesInput = true;
    RebuildInput input([&](const char* bytes, std::size_t size) {
        if (observer) {
            observer(bytes, size);
        }
        rebuildTakesInput = rebuildTakesInput && !errors.HarmfulSeen() &&
                            winkit::WriteAll(pipes.rebuildInput.write.Get(), bytes, size);
        return rebuildTakesInput;
    });
    const RelayEnd relay = RelayExport(pipes.exportOutput.read.Get(), input, progress);
    if (relay.stopped) {
        // Nothing the rebuild made is wanted: neither shell may go on.
        rebuild.Terminate();
    }
    if (!relay.flowing) {
        // Nobody reads the export any more; it must not wait for ever on a full pipe.
        exporter.Terminate();
    }
    pipes.exportOutput.read.Close();
    StreamEnd end;
    end.stopped = relay.stopped;
    end.exportExitCode = exporter.Wait();
    exportErrorDrain.Wait();
    if (relay.flowing && end.exportExitCode == 0) {
        errors.SetBodyEnd(input.LastBodyLine());
        std::string closing = pinTable.empty() ? "" : "DROP TABLE " + pinTable + ";\r\n";
        (void)input.Finish(closing + EndMarkerStatement(token));
    }
    // The end of its input: the rebuild finishes what it has and ends.
    pipes.rebuildInput.write.Close();
    end.rebuildExitCode = rebuild.Wait();
    rebuildErrorDrain.Wait();
    rebuildOutputDrain.Wait();
    errors.Finish();
    end.rebuildTookInput = rebuildTakesInput;
    end.exportErrors = exportErrorText.Take();
    end.endMarkerSeen = endMarker.Seen();
    return StreamVerdict(end, errors);
}
