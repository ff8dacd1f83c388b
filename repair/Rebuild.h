#pragma once

#include <string>

#include "Outcome.h"
#include "RebuildErrors.h"
#include "shell/Shell.h"

// Exports the private copy of the collection (in the shell's run folder) with .dump or
// .recover, and replays that into the new file at resultPath, in the shell's safe mode. Before
// anything else the new file gets its page size and encoding, so that no page size the export
// names can change them. Succeeds only when the export ended cleanly, the rebuild read its
// input to the end marker, and it reported no error that harms the result.
Outcome ExportAndRebuild(const Shell& shell, ExportKind kind, const std::wstring& resultPath);

// The export's arguments: safe mode, the copy by its plain name, the command.
std::wstring ExportArguments(ExportKind kind);
