#pragma once

#include <functional>
#include <string>

#include "repair/base/Outcome.h"
#include "HeaderFields.h"
#include "RebuildErrors.h"
#include "RebuildScript.h"
#include "repair/shell/Shell.h"

// Exports the private copy of the collection (in the shell's run folder) with .dump or
// .recover and streams that, as the rebuild input, into a second shell that replays it into
// the new file at resultPath in safe mode. Both run at once; no SQL text is ever written to
// disk. Before anything else the new file gets its page size, encoding and the collection's
// header fields, so that nothing the export names can change them. Succeeds only when the export ended cleanly, the
// rebuild read its input to the end marker, and it reported no error that harms the result.
// observer, if given, sees every byte the rebuild is given; progress, if given, is asked after
// every piece of the stream, and stops it by answering false (the outcome is then Cancelled).
using StreamProgress = std::function<bool()>;
Outcome ExportAndRebuild(const Shell& shell, ExportKind kind, const std::wstring& copyName,
                         const std::wstring& resultPath,
                         const HeaderFields& header, const ByteWriter& observer = nullptr,
                         const StreamProgress& progress = nullptr);

// The same with the export's command-line arguments given, for tests that need an export that
// behaves in a particular way.
Outcome StreamIntoRebuild(const Shell& shell, const std::wstring& exportArguments,
                          ExportKind kind, const std::wstring& resultPath,
                          const HeaderFields& header, const ByteWriter& observer = nullptr,
                          const StreamProgress& progress = nullptr);

// The export's arguments: safe mode, the copy by its plain name, the command.
std::wstring ExportArguments(ExportKind kind, const std::wstring& copyName);
